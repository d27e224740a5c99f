import { useState } from "react";
import type { Workspace } from "../../bridge/types";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { errorText, useNotify } from "../../ui/Notice";
import { liveBackend } from "../../bridge/backend";
import { archiveFlow, keptMembersText } from "../../model/workspaces/flows";
import { archiveLines } from "../../model/workspaces/logic";
import { plainName } from "../../ui/Name";

export interface ArchiveDialogProps {
  workspace: Workspace | null;
  // The workspace's live sub-workspaces, archived with it.
  subs: readonly Workspace[];
  // Member count of each workspace as the home screen knows it.
  memberCount(id: string): number;
  openIds: readonly string[];
  onClose(): void;
  onArchived(): Promise<void> | void;
}

export function ArchiveDialog({ workspace, subs, memberCount, openIds, onClose, onArchived }: ArchiveDialogProps) {
  const [busy, setBusy] = useState(false);
  const notify = useNotify();
  if (!workspace) return null;
  const family = [workspace, ...subs];
  const counts = new Map(family.map((w) => [w.id, memberCount(w.id)]));
  const maxMembers = Math.max(...counts.values());

  const run = async () => {
    setBusy(true);
    try {
      const kept = await archiveFlow(liveBackend, { id: workspace.id, family: family.map((w) => w.id), memberCounts: counts, openIds });
      const text = keptMembersText(kept);
      if (text) notify(text, 12000);
      await onArchived();
      onClose();
    } catch (e) {
      notify(errorText(e));
      onClose();
    } finally {
      setBusy(false);
    }
  };

  return (
    <ConfirmDialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={`Archive ${workspace.name}?`}
      confirmLabel="Archive"
      busyLabel="Archiving…"
      busy={busy}
      onConfirm={() => void run()}
      testId="archive"
    >
      {archiveLines(subs.map((s) => s.name), maxMembers).map((line) => (
        <p key={line}>{plainName(line)}</p>
      ))}
    </ConfirmDialog>
  );
}
