import { useState } from "react";
import { hasCommand } from "../../bridge/available";
import { invoke } from "../../bridge/index";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { errorText, useNotify } from "../../ui/Notice";
import { liveBackend } from "../../bridge/backend";
import { restoreSubFlow, type SubRestoreChoice } from "../../model/workspaces/flows";
import { parentState, type ArchivedRosterMember } from "../../model/workspaces/logic";
import { plainName } from "../../ui/Name";

export interface RestoreSubDialogProps {
  sub: Workspace | null;
  all: readonly Workspace[];
  onClose(): void;
  // The sub-workspace is back; `roster` is its own stored list, if any.
  onRestored(sub: Workspace, roster: ArchivedRosterMember[] | null): Promise<void> | void;
  // "Restore both": the sub-workspace is back and its parent's own restore should run.
  onRestoreParent(parent: Workspace): Promise<void> | void;
}

export function RestoreSubDialog({ sub, all, onClose, onRestored, onRestoreParent }: RestoreSubDialogProps) {
  const [busy, setBusy] = useState(false);
  const notify = useNotify();
  if (!sub) return null;
  const parent = all.find((w) => w.id === sub.parentId) ?? null;
  const state = parentState(sub, all);
  const canNest = hasCommand("nest_workspace");

  const choose = async (choice: SubRestoreChoice) => {
    setBusy(true);
    try {
      const roster = await restoreSubFlow(liveBackend, sub.id, choice);
      onClose();
      await onRestored(sub, roster);
    } catch (e) {
      notify(errorText(e));
      onClose();
    } finally {
      setBusy(false);
    }
  };

  const both = async () => {
    if (!parent) return;
    setBusy(true);
    try {
      await invoke("unarchive_workspace", { id: sub.id });
      onClose();
      await onRestoreParent(parent);
    } catch (e) {
      notify(errorText(e));
      onClose();
    } finally {
      setBusy(false);
    }
  };

  const p = parent?.name ?? "";
  const common = { open: true, onOpenChange: (o: boolean) => !o && onClose(), title: `Restore ${sub.name}?`, busy, busyLabel: "Restoring…", testId: "restore-sub" };

  if (state === "live") {
    return (
      <ConfirmDialog {...common} confirmLabel={`Restore into ${p}`} onConfirm={() => void choose("into")}>
        <p>{plainName(`It comes back as a sub-workspace of ${p}, exactly where it was. Its time and money roll up into ${p} again.`)}</p>
      </ConfirmDialog>
    );
  }
  if (state === "archived") {
    return (
      <ConfirmDialog
        {...common}
        confirmLabel="Restore both"
        onConfirm={() => void both()}
        extraActions={
          canNest && (
            <Button disabled={busy} onClick={() => void choose("topLevel")}>
              Restore this one as top-level
            </Button>
          )
        }
      >
        <p>{plainName(`Its parent, ${p}, is archived too. Restore both together, or bring back just this one as a top-level workspace on the Home screen - its time and money then stop rolling up into ${p}.`)}</p>
      </ConfirmDialog>
    );
  }
  return (
    <ConfirmDialog {...common} confirmLabel="Restore as a workspace" onConfirm={canNest ? () => void choose("topLevel") : undefined}>
      <p>The workspace it belonged to has been deleted, so there is nothing to sit under any more: it comes back as a top-level workspace on the Home screen. Its own tabs, time and files are all still here.</p>
    </ConfirmDialog>
  );
}
