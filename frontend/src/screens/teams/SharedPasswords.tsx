// The team screen's "Shared passwords" block for the team vault's owner: each teammate who
// may share and where they stand, with the review of a changed security key.
import { useCallback, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { keyChangedText, readPwshareStatus, SHARE_STATE_TEXT, type PwshareStatus, type ShareMember } from "../../model/vault/sharing";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { failText, usePolledLoad } from "./common";

export function SharedPasswords({ be, workspaceId }: { be: Backend; workspaceId: string }) {
  const [status, setStatus] = useState<PwshareStatus | null>(null);
  const [review, setReview] = useState<ShareMember | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const gen = useRef(0);
  const load = useCallback(() => {
    if (!be.has("pwshare_status")) return;
    const n = ++gen.current;
    be.invoke<unknown>("pwshare_status", { workspaceId }).then(
      (s) => n === gen.current && setStatus(readPwshareStatus(s)),
      () => {},
    );
  }, [be, workspaceId]);
  usePolledLoad(load);

  const confirm = () => {
    if (!review) return;
    setBusy(true);
    setError(null);
    be.invoke("pwshare_confirm_member_key", { accountId: review.accountId }).then(
      () => {
        setBusy(false);
        setReview(null);
        load();
      },
      (e) => {
        setBusy(false);
        setError(failText(e));
      },
    );
  };

  if (!status || !status.iOwnIt) return null;
  const shown = status.members.filter((m) => m.state !== "off");
  if (!status.vaultExists && shown.length === 0) return null;
  return (
    <section aria-label="Shared passwords" className="team-shared-passwords">
      <h2 className="group-title">Shared passwords · {status.sharedEntries}</h2>
      <ul className="team-share-list">
        {shown.map((m) => (
          <li key={m.accountId}>
            <span className="team-share-name">{m.label}</span>{" "}
            {m.state === "blocked" ? (
              <>
                <span className="team-badge">Security key changed</span>{" "}
                <Button onClick={() => setReview(m)}>Review</Button>
              </>
            ) : (
              <span className="team-muted">{SHARE_STATE_TEXT[m.state as keyof typeof SHARE_STATE_TEXT]}</span>
            )}
          </li>
        ))}
      </ul>
      <p className="team-muted">
        Shared passwords can be filled by these people - and, with effort, read. Turning someone's sharing off revokes their access and lists the sites worth
        changing.
      </p>
      <ConfirmDialog
        open={review !== null}
        onOpenChange={(open) => {
          if (!open) {
            setReview(null);
            setError(null);
          }
        }}
        title="Security key changed"
        confirmLabel="They reset their vault - confirm"
        busy={busy}
        onConfirm={confirm}
      >
        <p>{review ? keyChangedText(review.label) : ""}</p>
        {error && <p role="alert">{error}</p>}
      </ConfirmDialog>
    </section>
  );
}
