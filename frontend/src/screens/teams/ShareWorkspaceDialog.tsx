// "Share workspace": the small member list a workspace card opens for a team the user
// does not own. What it offers follows the user's role: everyone sees the members;
// managers invite, withdraw and remove; the owner also transfers; admins and members may
// leave.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { failText, startSharingPass } from "./common";
import { InviteDialog } from "./InviteDialog";
import { capitalised, displayName, handOverPanelText, hasOwnWork, needsRealRun, readHandOver, shareDialogRole, type HandOver } from "../../model/teams/logic";
import "./teams.css";
import { Name, plainName } from "../../ui/Name";

interface Member {
  accountId: string;
  email: string;
  name: string | null;
  role: string;
}

interface Invite {
  id: string;
  email: string;
  role: string;
}

export interface ShareWorkspaceDialogProps {
  be: Backend;
  workspace: { id: string; name: string; colour?: string };
  all: readonly Workspace[];
  onClose(): void;
  onChanged(): void;
}

export function ShareWorkspaceDialog({ be, workspace, all, onClose, onChanged }: ShareWorkspaceDialogProps) {
  const ws = workspace.id;
  const [members, setMembers] = useState<Member[]>([]);
  const [canManage, setCanManage] = useState(false);
  const [invites, setInvites] = useState<Invite[]>([]);
  const [myEmail, setMyEmail] = useState("");
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [inviting, setInviting] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const [leaveBusy, setLeaveBusy] = useState(false);
  const [handOver, setHandOver] = useState<{ member: Member; counts: HandOver; owner: Member | null; busy: boolean } | null>(null);

  const load = useCallback(async () => {
    try {
      const r = await be.invoke<{ members?: unknown; canManage?: unknown }>("team_list_members", { workspaceId: ws });
      const list = Array.isArray(r?.members) ? (r.members.filter((m) => m && typeof m.accountId === "string" && typeof m.email === "string") as Member[]) : [];
      const manage = r?.canManage === true;
      setMembers(list);
      setCanManage(manage);
      if (manage && be.has("team_workspace_invites")) {
        const inv = await be.invoke<unknown>("team_workspace_invites", { workspaceId: ws }).catch(() => []);
        setInvites(Array.isArray(inv) ? (inv.filter((i) => i && typeof i.id === "string") as Invite[]) : []);
      } else setInvites([]);
    } catch (e) {
      setError(failText(e));
    } finally {
      setLoading(false);
    }
  }, [be, ws]);

  useEffect(() => {
    setLoading(true);
    if (be.has("sync_session"))
      be.invoke<{ email?: unknown } | null>("sync_session").then((s) => setMyEmail(typeof s?.email === "string" ? s.email : ""), () => setMyEmail(""));
    void load();
  }, [be, load]);

  const myRole = shareDialogRole(members, myEmail, canManage);
  const isMe = (m: Member) => myEmail !== "" && m.email === myEmail;
  const owner = members.find((m) => m.role === "owner") ?? null;
  const ownerName = !owner || (myEmail !== "" && owner.email === myEmail) ? "you" : displayName(owner);

  const changed = async () => {
    await load();
    onChanged();
  };

  const run = async (f: () => Promise<unknown>): Promise<boolean> => {
    setError(null);
    try {
      await f();
      return true;
    } catch (e) {
      setError(failText(e));
      return false;
    }
  };

  const removeNow = (m: Member, counts: HandOver) =>
    run(async () => {
      if (needsRealRun(counts) && be.has("team_reassign_departing"))
        await be.invoke("team_reassign_departing", { workspaceId: ws, fromAccount: m.accountId, fromEmail: m.email || null, toAccount: owner?.accountId ?? null, dryRun: false });
      await be.invoke("team_remove_member", { workspaceId: ws, accountId: m.accountId });
      startSharingPass(be);
    });

  const startRemove = async (m: Member) => {
    let counts = readHandOver(null);
    if (be.has("team_reassign_departing")) {
      const ok = await run(async () => {
        counts = readHandOver(
          await be.invoke("team_reassign_departing", { workspaceId: ws, fromAccount: m.accountId, fromEmail: m.email || null, toAccount: owner?.accountId ?? null, dryRun: true }),
        );
      });
      if (!ok) return;
    }
    if (!hasOwnWork(counts)) {
      if (await removeNow(m, counts)) await changed();
      return;
    }
    setHandOver({ member: m, counts, owner, busy: false });
  };

  const confirmHandOver = async () => {
    if (!handOver) return;
    setHandOver({ ...handOver, busy: true });
    if (await removeNow(handOver.member, handOver.counts)) {
      setHandOver(null);
      await changed();
    } else setHandOver((h) => h && { ...h, busy: false });
  };

  const transfer = async (m: Member) => {
    if (await run(() => be.invoke("team_transfer", { workspaceId: ws, accountId: m.accountId }))) await changed();
  };

  const withdraw = async (i: Invite) => {
    if (await run(() => be.invoke("team_withdraw_invite", { id: i.id }))) await load();
  };

  const leave = async () => {
    setLeaveBusy(true);
    const ok = await run(() => be.invoke("team_leave", { workspaceId: ws }));
    setLeaveBusy(false);
    if (ok) {
      setLeaving(false);
      onChanged();
      onClose();
    } else setLeaving(false);
  };

  return (
    <>
      <Dialog open onOpenChange={(o) => !o && onClose()} title="Share workspace" eyebrow={workspace.name} size="sm" testId="share-dialog">
        <h3 className="group-title">Members</h3>
        {handOver && (
          <div className="team-note" role="group" aria-label="Hand over">
            <strong>Remove {plainName(displayName(handOver.member))}?</strong>
            <p>{plainName(handOverPanelText(handOver.counts, ownerName))}</p>
            <div className="team-editor-foot">
              <Button variant="ghost" disabled={handOver.busy} onClick={() => setHandOver(null)}>
                Cancel
              </Button>
              <Button variant="danger" disabled={handOver.busy} onClick={() => void confirmHandOver()}>
                {handOver.busy ? "Removing..." : "Remove and hand over"}
              </Button>
            </div>
          </div>
        )}
        <ul className="team-plain-list share-members">
          {canManage && myEmail !== "" && !members.some(isMe) && (
            <li>
              <Name text={myEmail} />
              <span className="team-muted">owner · you</span>
            </li>
          )}
          {members.map((m) => (
            <li key={m.accountId} className="share-member" data-testid="share-member">
              <span>
                {plainName(displayName(m))}
                {isMe(m) ? " · you" : ""}
              </span>
              <span className="spacer" />
              {canManage && !isMe(m) && m.role !== "owner" && (
                <span className="share-controls">
                  {myRole === "owner" && be.has("team_transfer") && (
                    <Button size="sm" onClick={() => void transfer(m)}>
                      Make owner (transfer)
                    </Button>
                  )}
                  {be.has("team_remove_member") && (
                    <Button size="sm" variant="danger" onClick={() => void startRemove(m)}>
                      Remove from team
                    </Button>
                  )}
                </span>
              )}
              <span className="team-muted">{capitalised(m.role)}</span>
            </li>
          ))}
        </ul>
        {loading && <p className="team-muted">Loading…</p>}
        {canManage && invites.length > 0 && (
          <>
            <h3 className="group-title">Pending invites</h3>
            <ul className="team-plain-list">
              {invites.map((i) => (
                <li key={i.id} data-testid="share-invite">
                  <span>
                    {plainName(i.email)} · {plainName(i.role)}
                  </span>
                  <span className="spacer" />
                  {be.has("team_withdraw_invite") && (
                    <button type="button" className="icon-btn" title="Withdraw invite" aria-label="Withdraw invite" onClick={() => void withdraw(i)}>
                      ×
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </>
        )}
        <div className="team-editor-foot">
          {canManage && be.has("team_invite") && (
            <Button variant="primary" onClick={() => setInviting(true)}>
              Invite members
            </Button>
          )}
          {(myRole === "admin" || myRole === "member") && be.has("team_leave") && (
            <Button variant="danger" onClick={() => setLeaving(true)}>
              Leave team
            </Button>
          )}
        </div>
        {note && (
          <p className="team-note" role="status">
            {note}
          </p>
        )}
        {error && (
          <p className="team-banner" role="alert">
            {error}
          </p>
        )}
      </Dialog>
      {inviting && (
        <InviteDialog
          be={be}
          open
          workspace={{ id: ws, name: workspace.name }}
          all={all}
          onClose={() => setInviting(false)}
          onFinished={() => {
            setNote("Invitations sent - they'll appear under Pending invites until accepted.");
            void changed();
          }}
        />
      )}
      <ConfirmDialog
        open={leaving}
        onOpenChange={(o) => !o && setLeaving(false)}
        title="Leave this team?"
        confirmLabel="Leave"
        busy={leaveBusy}
        busyLabel="…"
        confirmVariant="danger"
        onConfirm={() => void leave()}
      />
    </>
  );
}
