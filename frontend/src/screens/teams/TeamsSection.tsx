// The main window's Teams section: "Your Teams" (the owned workspaces shared with others)
// and, once one is chosen, its team screen. The choice is kept by workspace id.
import { useEffect, useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { useShell } from "../../model/session/shell";
import { currentPeriodSeconds, parsePeriodRule, readBillingSettings } from "../../model/time/billing";
import { readEntries } from "../../model/time/timesheet";
import { liveBackend } from "../../bridge/backend";
import { DEFAULT_TEAM_COLOUR, usePolledLoad } from "./common";
import { isShared, nameInitials, type MembershipRecord } from "../../model/teams/logic";
import { useMemberships } from "../../model/teams/memberships";
import { onTeamRequest, takeTeamRequest } from "../../model/teams/openTeam";
import { TeamScreen } from "./TeamScreen";
import "./teams.css";
import { counted } from "../../ui/plural";
import { Name, plainName } from "../../ui/Name";

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function teamRows(ms: readonly MembershipRecord[], all: readonly Workspace[]): { teams: MembershipRecord[]; choices: MembershipRecord[] } {
  const live = new Map(all.filter((w) => w.archivedAt === null).map((w) => [w.id, w]));
  const owned = ms.filter((m) => m.role === "owner" && live.has(m.workspaceId));
  return { teams: owned.filter(isShared), choices: owned.filter((m) => !isShared(m)) };
}

export interface TeamHours {
  chargeable: number;
  nonCharge: number;
}

// The whole hours of a period's entries, chargeable and the others apart.
export function periodHours(entries: readonly { chargeable: boolean; durationSeconds: number }[]): TeamHours {
  let charged = 0;
  let other = 0;
  for (const e of entries) {
    if (e.chargeable) charged += e.durationSeconds;
    else other += e.durationSeconds;
  }
  return { chargeable: Math.round(charged / 3600), nonCharge: Math.round(other / 3600) };
}

// A team's hours in its billing period as of `now`. Settings that cannot be read give the
// default period; entries that cannot be read count as none.
export async function teamPeriodHours(be: Backend, workspaceId: string, now: Date): Promise<TeamHours> {
  const settings = be.has("get_billing_settings") ? await be.invoke<unknown>("get_billing_settings", { workspaceId }).catch(() => null) : null;
  const { startUnix, endUnix } = currentPeriodSeconds(now, parsePeriodRule(readBillingSettings(settings).periodStart));
  const raw = be.has("list_time_entries") ? await be.invoke<unknown>("list_time_entries", { workspaceId, startUnix, endUnix }).catch(() => []) : [];
  return periodHours(readEntries(raw));
}

export default function TeamsSection({ be = liveBackend }: { be?: Backend }) {
  const { account } = useShell();
  const store = useMemberships(be, account?.accountId ?? null);
  const [all, setAll] = useState<Workspace[] | null>(null);
  const [open, setOpen] = useState<{ workspaceId: string; invite: boolean } | null>(takeTeamRequest);
  const [starting, setStarting] = useState(false);
  const [hours, setHours] = useState<ReadonlyMap<string, TeamHours>>(new Map());
  const [round, setRound] = useState(0);

  useEffect(
    () =>
      onTeamRequest(() => {
        const r = takeTeamRequest();
        if (r) setOpen(r);
      }),
    [],
  );

  // The workspaces are read also while a team screen shows: one opened from a card before
  // this section first loaded takes its name and colour from them.
  usePolledLoad(() => {
    if (be.has("list_workspaces")) be.invoke<Workspace[]>("list_workspaces").then((ws) => setAll(Array.isArray(ws) ? ws : []), () => {});
    if (open) return;
    void store.refresh();
    setRound((n) => n + 1);
  });

  const { teams, choices } = useMemo(() => teamRows(store.list ?? [], all ?? []), [store.list, all]);
  const teamIds = teams.map((m) => m.workspaceId).join("\n");
  // Each reload of the list reads every team's period hours again.
  useEffect(() => {
    if (open || teamIds === "") return;
    let gone = false;
    const now = new Date();
    void Promise.all(teamIds.split("\n").map(async (id) => [id, await teamPeriodHours(be, id, now)] as const)).then((rows) => {
      if (!gone) setHours(new Map(rows));
    });
    return () => {
      gone = true;
    };
  }, [be, teamIds, round, open]);
  const byId = useMemo(() => new Map((all ?? []).map((w) => [w.id, w])), [all]);

  if (open) {
    const ws = byId.get(open.workspaceId);
    return (
      <TeamScreen
        key={open.workspaceId}
        be={be}
        workspaceId={open.workspaceId}
        name={ws?.name ?? "Team"}
        colour={ws?.colour ?? DEFAULT_TEAM_COLOUR}
        openInvite={open.invite}
        onBack={() => setOpen(null)}
      />
    );
  }

  const now = new Date();
  const loading = store.list === null && store.error === null;
  return (
    <div className="teams-list" data-testid="teams-list">
      <header className="team-head">
        <div className="team-head-text">
          <h1 className="team-title">Your Teams</h1>
          <p className="team-muted">
            Workspaces you own and share with others · This period · {MONTHS[now.getMonth()]} {now.getFullYear()}
          </p>
        </div>
        <span className="spacer" />
        <Button variant="primary" onClick={() => setStarting(true)}>
          New team
        </Button>
      </header>
      {loading ? (
        <p className="home-status">Loading teams…</p>
      ) : store.list === null && store.ended ? (
        <div className="home-status" role="alert">
          <strong>Your session has expired</strong>
          <p>Please sign in again to see and manage your teams.</p>
        </div>
      ) : store.list === null ? (
        <p className="home-status" role="alert">
          Couldn't load your teams: {store.error}
        </p>
      ) : teams.length === 0 ? (
        <p className="home-status">
          No teams yet - click <strong>New team</strong> to share a workspace.
        </p>
      ) : (
        <table className="team-table">
          <thead>
            <tr>
              <th>Team / Workspace</th>
              <th>Members</th>
              <th>Chargeable</th>
              <th>Non-charge</th>
              <th aria-label="Open" />
            </tr>
          </thead>
          <tbody>
            {teams.map((m) => {
              const ws = byId.get(m.workspaceId);
              const wsName = ws?.name || "Workspace";
              const h = hours.get(m.workspaceId);
              const go = () => setOpen({ workspaceId: m.workspaceId, invite: false });
              return (
                <tr key={m.workspaceId} className="is-pickable" onClick={go} data-testid="team-row">
                  <td>
                    <span className="team-member">
                      <span className="team-initials" style={{ background: ws?.colour || DEFAULT_TEAM_COLOUR }} aria-hidden="true">
                        {nameInitials(wsName)}
                      </span>
                      <span className="team-member-text">
                        <Name text={wsName} />
                        <span className="team-muted">
                          {m.memberCount} {m.memberCount === 1 ? "member" : "members"}
                          {m.pendingCount > 0 ? ` · ${m.pendingCount} pending` : ""}
                        </span>
                      </span>
                    </span>
                  </td>
                  <td>{m.memberCount}</td>
                  <td data-testid="team-chargeable">{h ? counted(h.chargeable, "hr") : ""}</td>
                  <td data-testid="team-non-charge">{h ? counted(h.nonCharge, "hr") : ""}</td>
                  <td>
                    <Button size="sm" onClick={(e) => (e.stopPropagation(), go())}>
                      Open
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <Dialog open={starting} onOpenChange={setStarting} title="Start a team from…" size="sm" testId="new-team-dialog">
        <p className="team-subtitle">Pick a workspace you own to share with others.</p>
        {choices.length === 0 ? (
          <p className="home-status">{store.error !== null && !store.answered ? "Couldn't load your workspaces - please sign in again." : "Every workspace you own is already a team."}</p>
        ) : (
          <ul className="team-plain-list">
            {choices.map((m) => (
              <li key={m.workspaceId}>
                <button
                  type="button"
                  className="team-pick"
                  onClick={() => {
                    setStarting(false);
                    setOpen({ workspaceId: m.workspaceId, invite: true });
                  }}
                >
                  {plainName(byId.get(m.workspaceId)?.name || "Workspace")}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Dialog>
    </div>
  );
}
