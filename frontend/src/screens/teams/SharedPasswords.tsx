// The team screen's "Shared passwords" block for the team vault's owner: each teammate who
// may share and where they stand, with the review of a changed security key.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import type { RosterPending } from "../../model/teams/roster";
import {
  INVITED_STATE_TEXT,
  invitationSharesPasswords,
  keyChangedText,
  NOBODY_SHARING_TEXT,
  readPwshareStatus,
  shareStateText,
  type PwshareStatus,
  type ShareMember,
} from "../../model/vault/sharing";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { failText, usePolledLoad } from "./common";
import { ConsentDialog } from "./ConsentDialog";
import { Name, plainName } from "../../ui/Name";

const MODES = [
  {
    mode: "all" as const,
    label: "All passwords",
    text: "Every password you and your admins save to this Workspace is shared with teammates who have password access. Any one can be kept private from the vault.",
  },
  { mode: "approve" as const, label: "Only passwords I approve", text: "The save bar asks each time whether a password is shared with the team." },
];

export const waitingToMove = (n: number, vaultUnlocked = false): string =>
  vaultUnlocked
    ? `${n} password${n === 1 ? "" : "s"} moving into the team vault…`
    : `${n} password${n === 1 ? "" : "s"} waiting to move into the team vault. Unlock your vault, or wait for the next sync.`;

// `invited`: the roster's open invitations, whose people take part once they join.
export function SharedPasswords({
  be,
  workspaceId,
  canManage,
  invited = [],
}: {
  be: Backend;
  workspaceId: string;
  canManage: boolean;
  invited?: readonly RosterPending[];
}) {
  const [status, setStatus] = useState<PwshareStatus | null>(null);
  const [unlocked, setUnlocked] = useState(false);
  const [review, setReview] = useState<ShareMember | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [consent, setConsent] = useState(false);
  const [modeError, setModeError] = useState<string | null>(null);
  const [modeRead, setModeRead] = useState(false);
  const gen = useRef(0);
  const load = useCallback(() => {
    if (!be.has("pwshare_status")) return;
    const n = ++gen.current;
    // The workspace's own record of its mode is the one the save bar follows; the status's
    // copy stands in only where that command is missing. A failed read leaves no mode, and
    // no choice is offered on a guess.
    const mode: Promise<unknown> = be.has("workspace_password_sharing")
      ? be.invoke<unknown>("workspace_password_sharing", { id: workspaceId }).catch(() => null)
      : Promise.resolve(undefined);
    Promise.all([be.invoke<unknown>("pwshare_status", { workspaceId }), mode]).then(([s, m]) => {
      if (n !== gen.current) return;
      const read = readPwshareStatus(s);
      const kept = m === "all" || m === "approve" ? m : null;
      setModeRead(m === undefined || kept !== null);
      setStatus(read && kept ? { ...read, mode: kept } : read);
    }, () => {});
    if (be.has("vault_status"))
      be.invoke<unknown>("vault_status").then(
        (v) => n === gen.current && setUnlocked(v === "unlocked"),
        () => n === gen.current && setUnlocked(false),
      );
  }, [be, workspaceId]);
  usePolledLoad(load);
  // A pass that ran (here or from the round) changes where the teammates stand: shown at once.
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const offs = ["pwshare-status-changed", "pwshare-cards-changed", "vault-changed"].map((e) => listen(e, () => load()));
    return () => offs.forEach((off) => off());
  }, [load]);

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

  const setMode = (mode: "all" | "approve") => {
    setModeError(null);
    be.invoke("set_workspace_password_sharing", { id: workspaceId, mode }).then(
      () => {
        if (mode === "all" && be.has("pwshare_reconcile_now")) void be.invoke("pwshare_reconcile_now").then(load, load);
        load();
      },
      (e) => {
        setModeError(failText(e));
        load();
      },
    );
  };
  const choose = (mode: "all" | "approve") => {
    if (!status || mode === status.mode) return;
    if (mode === "all" && !status.consentAcked) return setConsent(true);
    setMode(mode);
  };

  if (!status || !status.iOwnIt) return null;
  const shown = status.members.filter((m) => m.state !== "off");
  const joining = invited.filter((p) => invitationSharesPasswords(p.permissions));
  const modeBlock = canManage && modeRead && be.has("set_workspace_password_sharing") && (
    <section aria-label="Password sharing" className="team-share-mode">
      <h2 className="group-title">Password sharing</h2>
      {MODES.map((m) => (
        <label key={m.mode} className="team-row-setting">
          <input type="radio" name={`pwshare-mode-${workspaceId}`} checked={status.mode === m.mode} onChange={() => choose(m.mode)} />
          <span>
            <strong>{m.label}</strong>
            <span className="team-muted">{m.text}</span>
          </span>
        </label>
      ))}
      {status.mode === "all" && status.pendingMigration > 0 && <p className="team-muted">{waitingToMove(status.pendingMigration, unlocked)}</p>}
      {modeError && <p role="alert">{modeError}</p>}
      <ConsentDialog
        be={be}
        workspaceId={workspaceId}
        open={consent}
        switchesToAll
        onClose={() => setConsent(false)}
        onAccepted={() => {
          setConsent(false);
          setMode("all");
        }}
      />
    </section>
  );
  if (!status.vaultExists && shown.length === 0) return modeBlock || null;
  return (
    <>
    {modeBlock}
    <section aria-label="Shared passwords" className="team-shared-passwords">
      <h2 className="group-title">Shared passwords · {status.sharedEntries}</h2>
      <ul className="team-share-list">
        {shown.map((m) => (
          <li key={m.accountId}>
            <Name className="team-share-name" text={m.label} />{" "}
            {m.state === "blocked" ? (
              <>
                <span className="team-badge">Security key changed</span>{" "}
                <Button onClick={() => setReview(m)}>Review</Button>
              </>
            ) : (
              <span className="team-muted">{shareStateText(m, unlocked)}</span>
            )}
          </li>
        ))}
        {joining.map((p) => (
          <li key={`invite-${p.id}`}>
            <span className="team-share-name">
              <Name text={p.email} />
            </span>{" "}
            <span className="team-muted">{INVITED_STATE_TEXT}</span>
          </li>
        ))}
        {shown.length + joining.length === 0 && <li className="team-muted">{NOBODY_SHARING_TEXT}</li>}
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
        <p>{review ? plainName(keyChangedText(review.label)) : ""}</p>
        {error && <p role="alert">{error}</p>}
      </ConfirmDialog>
    </section>
    </>
  );
}
