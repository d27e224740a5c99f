// The sharing consent, asked in the save panel before its first password goes to the team:
// the warning, a preview of this workspace's passwords that become shared at once, and
// "Continue" only once the risk is accepted.
import { useEffect, useState } from "react";
import { invoke } from "../../bridge/index";
import { ConfirmDialog } from "../../ui/ConfirmDialog";

interface PreviewItem {
  site: string;
  username: string;
}

export const SHARE_CONSENT_NOTE =
  'Please Note: Sharing credentials is secure in terms of sending and storing, but your team members can quite easily reveal them (for example if a website has a "reveal" button on the password field). Only share passwords if you would have had to using another method anyway, and only on the understanding that they won\'t be kept secret from a motivated team member.';

export function sharePreviewHeading(items: PreviewItem[] | null): string {
  if (items === null) return "Unlock your vault to see which passwords become shared.";
  if (items.length === 0) return "No passwords are saved to this Workspace yet. New ones will be shared.";
  if (items.length === 1) return "This password becomes shared with the team right now:";
  return `These ${items.length} passwords become shared with the team right now:`;
}

export function ShareConsent({ workspaceId, open, onClose, onAccepted }: {
  workspaceId: string;
  open: boolean;
  onClose: () => void;
  onAccepted: () => void;
}) {
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [items, setItems] = useState<PreviewItem[] | null | undefined>(undefined);
  useEffect(() => {
    if (!open) return;
    setTicked(false);
    setItems(undefined);
    let live = true;
    invoke<unknown>("pwshare_shared_preview", { workspaceId }).then(
      (v) => live && setItems(Array.isArray(v) ? v.filter((x) => x && typeof x.site === "string" && typeof x.username === "string") : null),
      () => live && setItems(null),
    );
    return () => { live = false; };
  }, [open, workspaceId]);
  const accept = () => {
    setBusy(true);
    invoke("pwshare_ack_consent").then(
      () => { setBusy(false); onAccepted(); },
      () => setBusy(false),
    );
  };
  return (
    <ConfirmDialog open={open} onOpenChange={(o) => !o && onClose()} title="Sharing passwords with your team"
      confirmLabel="Continue" busyLabel="…" busy={busy} confirmDisabled={!ticked || busy} onConfirm={accept} cancelLabel="Cancel">
      {items !== undefined && <p>{sharePreviewHeading(items)}</p>}
      {items && items.length > 0 && (
        <ul className="pwsave-preview">
          {items.map((i, n) => (
            <li key={n}><span>{i.site}</span> <span className="pwsave-muted">{i.username}</span></li>
          ))}
        </ul>
      )}
      <p>{SHARE_CONSENT_NOTE}</p>
      <label>
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} /> I understand and accept the risks
      </label>
    </ConfirmDialog>
  );
}
