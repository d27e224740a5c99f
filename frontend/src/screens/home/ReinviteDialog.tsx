import { useState } from "react";
import { hasCommand } from "../../bridge/available";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { errorText, useNotify } from "../../ui/Notice";
import { liveBackend } from "../../bridge/backend";
import { restoreWithRosterFlow } from "../../model/workspaces/flows";
import type { ArchivedRosterMember } from "../../model/workspaces/logic";
import { Name, plainName } from "../../ui/Name";

export interface ReinviteRequest {
  workspace: { id: string; name: string };
  members: ArchivedRosterMember[];
  // A sub-workspace's own list is offered after it was already restored.
  alreadyRestored: boolean;
}

export interface ReinviteDialogProps {
  request: ReinviteRequest | null;
  onClose(): void;
  onDone(): Promise<void> | void;
}

export function ReinviteDialog({ request, onClose, onDone }: ReinviteDialogProps) {
  if (!request) return null;
  return <ReinviteBody key={request.workspace.id} request={request} onClose={onClose} onDone={onDone} />;
}

function ReinviteBody({ request, onClose, onDone }: { request: ReinviteRequest; onClose(): void; onDone(): Promise<void> | void }) {
  const { workspace, members, alreadyRestored } = request;
  const [ticked, setTicked] = useState<boolean[]>(() => members.map(() => true));
  const [busy, setBusy] = useState<"only" | "invite" | null>(null);
  const notify = useNotify();
  const n = ticked.filter(Boolean).length;

  const run = async (mode: "only" | "invite") => {
    setBusy(mode);
    try {
      const invite = mode === "invite" ? members.filter((_, i) => ticked[i]) : [];
      await restoreWithRosterFlow(liveBackend, workspace, invite, alreadyRestored);
      await onDone();
    } catch (e) {
      notify(errorText(e));
    } finally {
      setBusy(null);
      onClose();
    }
  };

  return (
    <ConfirmDialog
      open
      size="md"
      onOpenChange={(o) => !o && onClose()}
      title={`Restore ${workspace.name}?`}
      busy={busy !== null}
      extraActions={
        <Button variant={hasCommand("team_invite") ? "secondary" : "primary"} disabled={busy !== null} onClick={() => void run("only")}>
          Restore workspace only
        </Button>
      }
      confirmLabel={`Restore + invite ${n}`}
      busyLabel={busy === "invite" ? "Restoring…" : undefined}
      confirmDisabled={n === 0}
      onConfirm={hasCommand("team_invite") ? () => void run("invite") : undefined}
      testId="reinvite"
    >
      <p>This was a team workspace. You can restore it just for yourself, or also reinvite its former members - untick anyone who shouldn't come back.</p>
      <ul className="member-list">
        {members.map((m, i) => (
          <li key={m.email}>
            <label className="member-row">
              <input
                type="checkbox"
                checked={ticked[i]}
                onChange={(e) => setTicked((t) => t.map((x, j) => (j === i ? e.target.checked : x)))}
              />
              <span className="member-name">
                <Name text={m.name || m.email} />
                {m.name && (
                  <span className="muted">
                    {" "}
                    <Name text={m.email} />
                  </span>
                )}
              </span>
              <span className="member-role">{plainName(m.role)}</span>
            </label>
          </li>
        ))}
      </ul>
    </ConfirmDialog>
  );
}
