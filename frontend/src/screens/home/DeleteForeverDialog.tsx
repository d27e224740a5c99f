import { useEffect, useState } from "react";
import type { Workspace } from "../../bridge/types";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { errorText } from "../../ui/Notice";
import { liveBackend } from "../../bridge/backend";
import { deleteForeverFlow } from "../../model/workspaces/flows";
import { childrenOf, deleteConfirmed, deleteWarning } from "../../model/workspaces/logic";
import { plainName } from "../../ui/Name";

export interface DeleteForeverDialogProps {
  workspace: Workspace | null;
  all: readonly Workspace[];
  onClose(): void;
  onDeleted(): Promise<void> | void;
}

export function DeleteForeverDialog({ workspace, all, onClose, onDeleted }: DeleteForeverDialogProps) {
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setTyped("");
    setError(null);
  }, [workspace?.id]);

  if (!workspace) return null;
  const subs = childrenOf(all, workspace.id);
  const warning = deleteWarning(subs.map((s) => s.name));

  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteForeverFlow(liveBackend, workspace.id, [workspace.id, ...subs.map((s) => s.id)]);
      await onDeleted();
      setTyped("");
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ConfirmDialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={`Delete ${workspace.name} forever?`}
      confirmLabel="Delete forever"
      busyLabel="Deleting…"
      busy={busy}
      confirmVariant="danger"
      confirmDisabled={!deleteConfirmed(typed, workspace.name)}
      onConfirm={() => void run()}
      testId="delete-forever"
    >
      <p className="warning">
        <strong>{plainName(warning.lead)}</strong>
        {plainName(warning.rest)}
      </p>
      <label className="field">
        <span className="field-label">{`Type ${plainName(workspace.name)} to confirm`}</span>
        <input className="input" placeholder={plainName(workspace.name)} value={typed} autoFocus spellCheck={false} autoComplete="off" onChange={(e) => setTyped(e.target.value)} />
      </label>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </ConfirmDialog>
  );
}
