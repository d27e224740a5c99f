// "Team invitations" in the Alerts bell: the invitations addressed to the user, read when
// the shell shows, every 20 seconds and when calendar invitations change.
import * as DM from "@radix-ui/react-dropdown-menu";
import { useCallback, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { keepIfSame, usePolled } from "../../ui/usePolled";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Name, plainName } from "../../ui/Name";

export const INVITES_POLL_MS = 20_000;

export interface MyInvite {
  id: string;
  workspaceId: string;
  workspaceName: string | null;
  role: string;
  message: string | null;
  invitedByEmail: string | null;
}

function readInvites(v: unknown): MyInvite[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((x) => {
    if (!x || typeof x !== "object") return [];
    const o = x as Record<string, unknown>;
    if (typeof o.id !== "string" || typeof o.workspaceId !== "string") return [];
    const text = (k: string) => (typeof o[k] === "string" ? (o[k] as string) : null);
    return [{ id: o.id, workspaceId: o.workspaceId, workspaceName: text("workspaceName"), role: text("role") ?? "", message: text("message"), invitedByEmail: text("invitedByEmail") }];
  });
}

export interface TeamInvites {
  available: boolean;
  invites: MyInvite[];
  error: string | null;
  // The text of the last failed Accept or Decline, by invitation.
  failed: Record<string, string>;
  busy: string | null;
  accept(id: string): Promise<void>;
  decline(id: string): Promise<void>;
}

export function useTeamInvites(be: Backend, onJoined?: () => void): TeamInvites {
  const available = be.has("team_my_invites");
  const [invites, setInvites] = useState<MyInvite[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [failed, setFailed] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (!available) return;
    try {
      const next = readInvites(await be.invoke<unknown>("team_my_invites"));
      setInvites((prev) => keepIfSame(prev, next));
      setError(null);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
    }
  }, [be, available]);

  usePolled(available, refresh, INVITES_POLL_MS, "calendar-invites-changed");

  const answer = async (id: string, command: string, after?: () => Promise<void>) => {
    setBusy(id);
    setFailed(({ [id]: _, ...rest }) => rest);
    try {
      await be.invoke(command, { id });
      if (after) await after();
      setInvites((xs) => xs.filter((x) => x.id !== id));
    } catch (e) {
      setFailed((f) => ({ ...f, [id]: stripErrorPrefix(asText(e)) }));
    } finally {
      setBusy(null);
    }
  };

  const accept = (id: string) =>
    answer(id, "team_accept_invite", async () => {
      if (be.has("sync_push")) await be.invoke("sync_push").catch(() => {});
      if (be.has("sync_pull")) await be.invoke("sync_pull").catch(() => {});
      onJoined?.();
    });
  const decline = (id: string) => answer(id, "team_decline_invite");

  return { available, invites, error, failed, busy, accept, decline };
}

export function TeamInvitationsSection({ state, otherItems }: { state: TeamInvites; otherItems: boolean }) {
  const { invites, error } = state;
  return (
    <section aria-label="Team invitations" data-testid="team-invitations">
      <DM.Label className="menu-label">Team invitations</DM.Label>
      {error !== null && (
        <p className="alerts-empty" role="status">
          Couldn't check for invitations. {/^not signed in/i.test(error) ? "Sign in again to see them." : "Zorvane will keep trying."}
        </p>
      )}
      {invites.length === 0 && error === null && otherItems && <p className="alerts-empty">No pending invitations.</p>}
      {invites.map((inv) => (
        <div key={inv.id} className="alert-row team-invite" data-testid="team-invite">
          <div className="alert-text">
            <strong>
              <Name text={inv.workspaceName ?? "A workspace"} />
            </strong>
            <span className="alert-date">
              {inv.invitedByEmail !== null ? `${plainName(inv.invitedByEmail)} · ` : ""}joining as {plainName(inv.role)}
            </span>
            {inv.message !== null && <span className="team-invite-message">“{plainName(inv.message)}”</span>}
            {state.failed[inv.id] && (
              <span className="team-error-text" role="alert">
                {state.failed[inv.id]}
              </span>
            )}
          </div>
          <div className="team-invite-actions">
            <button type="button" className="btn btn-primary btn-sm" disabled={state.busy !== null} onClick={() => void state.accept(inv.id)}>
              Accept
            </button>
            <button type="button" className="btn btn-secondary btn-sm" disabled={state.busy !== null} onClick={() => void state.decline(inv.id)}>
              Decline
            </button>
          </div>
        </div>
      ))}
    </section>
  );
}
