import { useState } from "react";
import { invoke } from "../../bridge/index";
import type { PendingWorkspace } from "../../bridge/types";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { errorText } from "../../ui/Notice";
import { plainName } from "../../ui/Name";

export interface LeavePendingDialogProps {
  pending: PendingWorkspace | null;
  onClose(): void;
  onLeft(id: string): void;
}

export function LeavePendingDialog({ pending, onClose, onLeft }: LeavePendingDialogProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!pending) return null;
  const owner = pending.ownerName || "the workspace owner";

  const leave = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke("dismiss_pending_workspace", { id: pending.id });
      onLeft(pending.id);
      onClose();
    } catch (e) {
      setError(`Couldn't leave just now. ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <ConfirmDialog
      open
      onOpenChange={(o) => {
        if (!o) {
          setError(null);
          onClose();
        }
      }}
      title={`Leave ${pending.name}?`}
      confirmLabel="Leave"
      busyLabel="Leaving…"
      busy={busy}
      confirmVariant="danger"
      onConfirm={() => void leave()}
    >
      <p>{`This removes the placeholder from your Home screen. You're waiting on ${plainName(owner)} to move to V2 - if they ever do, the real workspace will still appear for you. Nothing you've done is lost.`}</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </ConfirmDialog>
  );
}
