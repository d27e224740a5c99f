// The consent asked before a step that starts sharing passwords (the team screen's mode and
// access choices, the save-password view's switch), with a preview of the workspace's
// passwords that become shared at once. What it says is what the step does: where the
// workspace shares only the passwords the owner approves, none of the saved ones moves, and
// the consent says so rather than listing them.
import { useEffect, useState } from "react";
import type { Backend } from "../bridge/commands";
import { Name } from "./Name";
import { ConfirmDialog } from "./ConfirmDialog";

interface PreviewItem {
  site: string;
  username: string;
}

export const CONSENT_NOTE =
  'Please Note: Sharing credentials is secure in terms of sending and storing, but your team members can quite easily reveal them (for example if a website has a "reveal" button on the password field). Only share passwords if you would have had to using another method anyway, and only on the understanding that they won\'t be kept secret from a motivated team member.';

export const APPROVED_ONLY_TEXT = "No saved password becomes shared now. This Workspace shares only the passwords you approve, one by one.";

export function previewHeading(items: PreviewItem[] | null, mode: "all" | "approve" = "all"): string {
  if (mode === "approve") return APPROVED_ONLY_TEXT;
  if (items === null) return "Unlock your vault to see which passwords become shared.";
  if (items.length === 0) return "No passwords are saved to this Workspace yet. New ones will be shared.";
  if (items.length === 1) return "This password becomes shared with the team right now:";
  return `These ${items.length} passwords become shared with the team right now:`;
}

export function ConsentDialog({
  be,
  workspaceId,
  open,
  onClose,
  onAccepted,
  switchesToAll = false,
}: {
  be: Backend;
  workspaceId: string;
  open: boolean;
  onClose: () => void;
  onAccepted: () => void;
  // The step is the switch to sharing every password: the workspace's mode until then says nothing.
  switchesToAll?: boolean;
}) {
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [items, setItems] = useState<PreviewItem[] | null | undefined>(undefined);
  const [mode, setMode] = useState<"all" | "approve">("all");
  useEffect(() => {
    if (!open) return;
    let gone = false;
    setTicked(false);
    setItems(undefined);
    // The mode is read with the preview, and the heading waits for both.
    const kept: Promise<"all" | "approve"> =
      switchesToAll || !be.has("workspace_password_sharing")
        ? Promise.resolve("all")
        : be.invoke<unknown>("workspace_password_sharing", { id: workspaceId }).then(
            (m) => (m === "approve" ? "approve" : "all"),
            () => "all",
          );
    const preview: Promise<PreviewItem[] | null> = be.has("pwshare_shared_preview")
      ? be.invoke<unknown>("pwshare_shared_preview", { workspaceId }).then(
          (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x.site === "string" && typeof x.username === "string") : null),
          () => null,
        )
      : Promise.resolve(null);
    void Promise.all([kept, preview]).then(([m, list]) => {
      if (gone) return;
      setMode(m);
      setItems(list);
    });
    return () => {
      gone = true;
    };
  }, [be, open, workspaceId, switchesToAll]);
  const accept = () => {
    setBusy(true);
    be.invoke("pwshare_ack_consent").then(
      () => {
        setBusy(false);
        onAccepted();
      },
      () => setBusy(false),
    );
  };
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title="Sharing passwords with your team"
      confirmLabel="Continue"
      busyLabel="…"
      busy={busy}
      confirmDisabled={!ticked || busy}
      onConfirm={accept}
      cancelLabel="Cancel"
    >
      {items !== undefined && <p>{previewHeading(items, mode)}</p>}
      {mode === "all" && items && items.length > 0 && (
        <ul className="consent-preview">
          {items.map((i, n) => (
            <li key={n}>
              <Name text={i.site} /> <Name className="consent-muted" text={i.username} />
            </li>
          ))}
        </ul>
      )}
      <p>{CONSENT_NOTE}</p>
      <label>
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} /> I understand and accept the risks
      </label>
    </ConfirmDialog>
  );
}
