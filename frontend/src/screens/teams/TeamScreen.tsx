// The team screen of one workspace: the roster with its access columns, pending and
// former members, the member editor, invitations, ownership transfer and sub-workspace
// sharing. It reloads every 10 seconds and on focus, keeping the selection by id.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { CREDS_NOTE, DEFAULT_TEAM_COLOUR, failText, passwordSharing, sharingConsentMissing, startSharingPass, usePolledLoad } from "./common";
import { ConsentDialog } from "./ConsentDialog";
import { SharedPasswords } from "./SharedPasswords";
import { InviteDialog } from "./InviteDialog";
import {
  capitalised, defaultMap, displayName, effectiveMap, levelLabel, memberBadge, nameInitials, needsRealRun, readHandOver,
  removeConfirmText, roleLabel, type PermissionMap,
} from "../../model/teams/logic";
import { MemberEditor, type EditTarget } from "./MemberEditor";
import { formerOnly, readRoster, type Roster, type RosterMember } from "../../model/teams/roster";
import "./teams.css";
import { Name, plainName } from "../../ui/Name";

export { readRoster, type Roster, type RosterInactive, type RosterMember, type RosterPending } from "../../model/teams/roster";

type Selection = { kind: "member"; id: string } | { kind: "invite"; id: string } | null;

interface Confirm {
  text: string;
  label: string;
  danger: boolean;
  run(): Promise<void>;
}

export interface TeamScreenProps {
  be: Backend;
  workspaceId: string;
  name: string;
  colour: string;
  onBack?: () => void;
  openInvite?: boolean;
}

export function TeamScreen({ be, workspaceId, name, colour, onBack, openInvite = false }: TeamScreenProps) {
  const [roster, setRoster] = useState<Roster | null>(null);
  const [roles, setRoles] = useState<Map<string, string>>(new Map());
  const [myEmail, setMyEmail] = useState("");
  // The roster's own failure, cleared by its next success; an action's failure stays
  // until the next action, whatever the reloads meanwhile.
  const [rosterError, setRosterError] = useState<string | null>(null);
  const [actionError, setBanner] = useState<string | null>(null);
  const banner = actionError ?? rosterError;
  const [selection, setSelection] = useState<Selection>(null);
  const [inviting, setInviting] = useState(openInvite);
  const [transferring, setTransferring] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [confirmBusy, setConfirmBusy] = useState(false);
  const [autoShare, setAutoShare] = useState<boolean | null>(null);
  const [autoBusy, setAutoBusy] = useState(false);
  const [categories, setCategories] = useState<{ id: string; name: string }[] | null>(null);
  const [all, setAll] = useState<Workspace[]>([]);
  // A save that grants password access, held while the sharing consent is asked.
  const [held, setHeld] = useState<{ role: string; map: PermissionMap } | null>(null);
  const pw = passwordSharing(be);
  const gen = useRef(0);
  // The last answers as text: a reload that brings the same answer changes no state, so a
  // large team is not drawn again every few seconds for nothing.
  const lastRoster = useRef("");
  const lastRoles = useRef("");

  const load = useCallback(() => {
    const n = ++gen.current;
    if (be.has("team_roster"))
      be.invoke<unknown>("team_roster", { workspaceId }).then(
        (r) => {
          if (n !== gen.current) return;
          setRosterError(null);
          const text = JSON.stringify(r);
          if (text === lastRoster.current) return;
          const read = readRoster(r);
          if (read) {
            lastRoster.current = text;
            setRoster(read);
          }
        },
        (e) => n === gen.current && setRosterError(failText(e)),
      );
    if (be.has("member_roles_list"))
      be.invoke<unknown>("member_roles_list", { workspaceId }).then(
        (rs) => {
          if (n !== gen.current || !Array.isArray(rs)) return;
          const text = JSON.stringify(rs);
          if (text === lastRoles.current) return;
          lastRoles.current = text;
          setRoles(new Map(rs.flatMap((x) => (x && typeof x.accountId === "string" && typeof x.role === "string" ? [[x.accountId, x.role] as [string, string]] : []))));
        },
        () => {},
      );
  }, [be, workspaceId]);

  usePolledLoad(load);

  useEffect(() => {
    if (be.has("sync_session"))
      be.invoke<{ email?: unknown } | null>("sync_session").then((s) => setMyEmail(typeof s?.email === "string" ? s.email : ""), () => {});
    if (be.has("workspace_auto_share"))
      be.invoke<unknown>("workspace_auto_share", { id: workspaceId }).then((v) => setAutoShare(v === true), () => {});
    if (be.has("list_categories"))
      be.invoke<unknown>("list_categories", { workspaceId }).then(
        (cs) => setCategories(Array.isArray(cs) ? cs.filter((c) => c && typeof c.id === "string").map((c) => ({ id: c.id, name: String(c.name ?? "") })) : []),
        () => {},
      );
    if (be.has("list_workspaces")) be.invoke<Workspace[]>("list_workspaces").then((ws) => setAll(Array.isArray(ws) ? ws : []), () => {});
  }, [be, workspaceId]);

  const canManage = roster?.canManage === true;
  const members = roster?.activeMembers ?? [];
  const pending = roster?.pending ?? [];
  const inactive = roster ? formerOnly(roster) : [];

  const target: EditTarget | null = useMemo(() => {
    if (!canManage || !selection) return null;
    if (selection.kind === "member") {
      const m = members.find((x) => x.accountId === selection.id);
      if (!m || m.role === "owner") return null;
      return { kind: "member", key: m.accountId, email: m.email, name: m.name, role: m.role, map: effectiveMap(m.role, m.permissions), budgetHours: m.budgetHours, budgetCostMinor: m.budgetCostMinor };
    }
    const p = pending.find((x) => x.id === selection.id);
    if (!p || p.role === "owner") return null;
    return { kind: "invite", key: p.id, email: p.email, name: null, role: p.role, map: effectiveMap(p.role, p.permissions) };
  }, [canManage, selection, members, pending]);

  const act = async (f: () => Promise<unknown>) => {
    setBanner(null);
    try {
      await f();
      return true;
    } catch (e) {
      setBanner(failText(e));
      return false;
    }
  };

  const save = async (role: string, map: PermissionMap) => {
    if (!target) return;
    if (pw && map.shareCreds === true && (await sharingConsentMissing(be, workspaceId))) return setHeld({ role, map });
    saveNow(role, map);
  };
  const saveNow = (role: string, map: PermissionMap) => {
    if (!target) return;
    setSelection(null);
    setBanner(null);
    if (target.kind === "member") {
      setRoster((r) => r && { ...r, activeMembers: r.activeMembers.map((m) => (m.accountId === target.key ? { ...m, role, permissions: map } : m)) });
      be.invoke("team_update_access", { workspaceId, accountId: target.key, role, permissions: map }).then(
        () => {
          startSharingPass(be);
        },
        (e) => {
          setBanner(failText(e));
          load();
        },
      );
    } else {
      void act(() => be.invoke("team_invite", { workspaceId, email: target.email, role, workspaceName: name, permissions: map })).then(load);
    }
  };

  const reinvite = (email: string) => {
    void act(() => be.invoke("team_invite", { workspaceId, email, role: "member", workspaceName: name, permissions: defaultMap("member") })).then(load);
  };

  const withdraw = (t: EditTarget) =>
    setConfirm({
      text: `Withdraw the invitation to ${t.email}?`,
      label: "Withdraw",
      danger: true,
      run: async () => {
        if (await act(() => be.invoke("team_withdraw_invite", { id: t.key }))) setSelection(null);
        load();
      },
    });

  const remove = async (t: EditTarget) => {
    const owner = members.find((m) => m.role === "owner" && m.accountId !== t.key) ?? null;
    const args = { workspaceId, fromAccount: t.key, fromEmail: t.email === "" ? null : t.email, toAccount: owner?.accountId ?? null };
    let handOver = readHandOver(null);
    if (be.has("team_reassign_departing")) {
      try {
        handOver = readHandOver(await be.invoke("team_reassign_departing", { ...args, dryRun: true }));
      } catch (e) {
        setBanner(failText(e));
        return;
      }
    }
    const recipient = !owner || (myEmail !== "" && owner.email === myEmail) ? "you" : displayName(owner);
    setConfirm({
      text: removeConfirmText(displayName(t), name, handOver, recipient),
      label: "Remove",
      danger: true,
      run: async () => {
        const done = await act(async () => {
          if (needsRealRun(handOver) && be.has("team_reassign_departing")) await be.invoke("team_reassign_departing", { ...args, dryRun: false });
          await be.invoke("team_remove_member", { workspaceId, accountId: t.key });
        });
        if (done) {
          setSelection(null);
          startSharingPass(be);
        }
        load();
      },
    });
  };

  const toggleAutoShare = async () => {
    if (autoBusy || autoShare === null) return;
    const next = !autoShare;
    setAutoShare(next);
    setAutoBusy(true);
    try {
      await be.invoke("set_workspace_auto_share", { id: workspaceId, enabled: next });
    } catch (e) {
      setAutoShare(!next);
      setBanner(failText(e));
      setAutoBusy(false);
      return;
    }
    if (next && be.has("team_share_sub_cmd")) {
      const ws = await be.invoke<Workspace[]>("list_workspaces").catch(() => [] as Workspace[]);
      for (const sub of (Array.isArray(ws) ? ws : []).filter((w) => w.parentId === workspaceId && w.archivedAt === null)) {
        await be.invoke("team_share_sub_cmd", { parentId: workspaceId, subId: sub.id }).catch((e) => setBanner(failText(e)));
      }
    }
    setAutoBusy(false);
  };

  const you = (email: string) => myEmail !== "" && email === myEmail;
  const selected = (kind: "member" | "invite", id: string) => selection?.kind === kind && selection.id === id;
  const knownJobRoles = [...new Set([...roles.values()].filter((r) => r !== ""))].sort();

  return (
    <div className="team-screen" data-testid="team-screen">
      <header className="team-head">
        {onBack && (
          <Button variant="ghost" size="sm" onClick={onBack}>
            <span aria-hidden="true">‹ </span>Teams
          </Button>
        )}
        <span className="team-initials" style={{ background: colour || DEFAULT_TEAM_COLOUR }} aria-hidden="true">
          {nameInitials(name)}
        </span>
        <div className="team-head-text">
          <h1 className="team-title">
            <Name text={name} />
          </h1>
          <p className="team-muted">
            {members.length} {members.length === 1 ? "member" : "members"} · {pending.length} pending
          </p>
        </div>
        <span className="spacer" />
        {roster?.myRole === "owner" && be.has("team_transfer") && <Button onClick={() => setTransferring(true)}>Transfer ownership</Button>}
        {canManage && be.has("team_invite") && (
          <Button variant="primary" onClick={() => setInviting(true)}>
            Invite members
          </Button>
        )}
      </header>
      {banner && (
        <p className="team-banner" role="alert">
          {plainName(banner)}
        </p>
      )}

      {canManage && autoShare !== null && be.has("set_workspace_auto_share") && (
        <label className="team-row-setting">
          <input type="checkbox" role="switch" checked={autoShare} disabled={autoBusy} onChange={() => void toggleAutoShare()} />
          <span>
            <strong>Auto-share sub-workspaces</strong>
            <span className="team-muted">
              Every sub-workspace of this Workspace - current and future - is shared with the whole team automatically, with the same roles. Turn it off to share subs one by one.
            </span>
          </span>
        </label>
      )}

      {passwordSharing(be) && <SharedPasswords be={be} workspaceId={workspaceId} canManage={canManage} invited={pending} />}

      <div className="team-body">
        <div className="team-lists">
          <section aria-label="Active members">
            <h2 className="group-title">Active members · {members.length}</h2>
            <table className="team-table">
              <thead>
                <tr>
                  <th>Member</th>
                  <th>Role</th>
                  <th>Files*</th>
                  <th>Calendar*</th>
                  <th>Projects*</th>
                  {pw && <th>Creds</th>}
                </tr>
              </thead>
              <tbody>
                {members.map((m) => {
                  const eff = effectiveMap(m.role, m.permissions);
                  const pick = canManage && m.role !== "owner";
                  return (
                    <tr
                      key={m.accountId}
                      className={[pick ? "is-pickable" : "", selected("member", m.accountId) ? "is-selected" : ""].join(" ").trim()}
                      onClick={pick ? () => setSelection({ kind: "member", id: m.accountId }) : undefined}
                      data-testid="roster-row"
                    >
                      <td>
                        <span className="team-member">
                          <span className="team-badge" aria-hidden="true">
                            {memberBadge(m.name, m.email)}
                          </span>
                          <span className="team-member-text">
                            <span>
                              {plainName(displayName(m))} {you(m.email) && <span className="team-tag">You</span>}
                            </span>
                            {m.name && m.name.trim() !== "" && <Name className="team-muted" text={m.email} />}
                            {roles.get(m.accountId) && <Name className="team-muted" text={roles.get(m.accountId)!} />}
                          </span>
                        </span>
                      </td>
                      <td>{roleLabel(m.role)}</td>
                      <td>{levelLabel(eff.files)}</td>
                      <td>{levelLabel(eff.calendar)}</td>
                      <td>{levelLabel(eff.projects)}</td>
                      {pw && <td aria-label={eff.shareCreds === true ? "Gets shared passwords" : "No shared passwords"}>{eff.shareCreds === true ? "✓" : ""}</td>}
                    </tr>
                  );
                })}
              </tbody>
            </table>
            <p className="field-hint">* captured — not enforced yet.{pw && CREDS_NOTE}</p>
          </section>

          {pending.length + inactive.length > 0 && (
            <section aria-label="Pending and inactive">
              <h2 className="group-title">Pending &amp; inactive · {pending.length + inactive.length}</h2>
              <ul className="team-plain-list">
                {pending.map((p) => (
                  <li
                    key={p.id}
                    className={[canManage ? "is-pickable" : "", selected("invite", p.id) ? "is-selected" : ""].join(" ").trim()}
                    onClick={canManage ? () => setSelection({ kind: "invite", id: p.id }) : undefined}
                    data-testid="pending-row"
                  >
                    <Name text={p.email} />
                    <span className="team-pill">Pending</span>
                    {canManage && be.has("team_invite") && (
                      <Button
                        size="sm"
                        onClick={(e) => {
                          e.stopPropagation();
                          reinvite(p.email);
                        }}
                      >
                        Reinvite
                      </Button>
                    )}
                  </li>
                ))}
                {inactive.map((x, i) => (
                  <li key={`${x.email}-${i}`} data-testid="inactive-row">
                    <Name text={x.email} />
                    <span className="team-pill">{capitalised(String(x.kind ?? ""))}</span>
                    {canManage && be.has("team_invite") && (
                      <Button size="sm" onClick={() => reinvite(x.email)}>
                        Reinvite
                      </Button>
                    )}
                  </li>
                ))}
              </ul>
            </section>
          )}
        </div>

        {target && (
          <MemberEditor
            be={be}
            workspaceId={workspaceId}
            target={target}
            jobRole={roles.get(target.key) ?? ""}
            knownJobRoles={knownJobRoles}
            categories={categories}
            onJobRole={(role) => {
              setRoles((r) => new Map(r).set(target.key, role));
              void be.invoke("member_role_set", { workspaceId, accountId: target.key, role }).catch((e) => setBanner(failText(e)));
            }}
            onSave={(role, map) => void save(role, map)}
            onCancel={() => setSelection(null)}
            onRemove={() => (target.kind === "member" ? void remove(target) : withdraw(target))}
            onBudgetSaved={load}
            onError={setBanner}
          />
        )}
      </div>

      {pw && (
        <ConsentDialog
          be={be}
          workspaceId={workspaceId}
          open={held !== null}
          onClose={() => setHeld(null)}
          onAccepted={() => {
            const h = held;
            setHeld(null);
            if (h) saveNow(h.role, h.map);
          }}
        />
      )}
      {inviting && (
        <InviteDialog be={be} open workspace={{ id: workspaceId, name }} all={all} onClose={() => setInviting(false)} onFinished={load} />
      )}
      <TransferDialog
        open={transferring}
        members={members.filter((m) => m.role !== "owner")}
        onClose={() => setTransferring(false)}
        onPick={(m) =>
          setConfirm({
            text: `Make ${displayName(m)} the owner of "${name}"? You'll become an admin.`,
            label: "Transfer",
            danger: false,
            run: async () => {
              await act(() => be.invoke("team_transfer", { workspaceId, accountId: m.accountId }));
              setTransferring(false);
              load();
            },
          })
        }
      />
      <ConfirmDialog
        open={confirm !== null}
        onOpenChange={(o) => !o && setConfirm(null)}
        title={confirm?.text ?? ""}
        confirmLabel={confirm?.label ?? "Confirm"}
        confirmVariant={confirm?.danger ? "danger" : "primary"}
        busy={confirmBusy}
        onConfirm={() => {
          const c = confirm;
          if (!c) return;
          setConfirmBusy(true);
          void c.run().finally(() => {
            setConfirmBusy(false);
            setConfirm(null);
          });
        }}
        testId="team-confirm"
      />
    </div>
  );
}

export function TransferDialog({ open, members, onClose, onPick }: { open: boolean; members: RosterMember[]; onClose(): void; onPick(m: RosterMember): void }) {
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()} title="Transfer ownership to…" size="sm" testId="transfer-dialog">
      <p className="team-subtitle">You'll become an admin. Only an existing member can be chosen for now.</p>
      {members.length === 0 ? (
        <p className="home-status">No other members yet — invite someone first.</p>
      ) : (
        <ul className="team-plain-list">
          {members.map((m) => (
            <li key={m.accountId}>
              <button type="button" className="team-pick" onClick={() => onPick(m)}>
                <Name text={displayName(m)} />
                <span className="team-muted">{roleLabel(m.role)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
