// Capacity: each person's free working hours in each of the next eight weeks, from the
// teams' free/busy. One team (a workspace's "zorvane://capacity" tab) or every team the
// user runs (the main window's "Team Capacity").
import { useEffect, useMemo, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import {
  bookingTeam, cellLabel, cellTint, computerZone, gaugeColour, readPeople, utilisation, WEEK, weekCell, weekStarts, type CapacityRow, type FreeBusyPerson,
} from "../../model/teams/availability";
import { BestPlacedDialog } from "./BestPlaced";
import { BookSlotForm } from "./BookSlotForm";
import { failText } from "./common";
import { dateText, FindTimeDialog, slotDate, type FreeBusyFetcher } from "./FindTimeDialog";
import { readMemberships } from "../../model/teams/logic";
import { PersonWeekDialog } from "./PersonWeek";
import { readRoster, type RosterMember } from "./TeamScreen";
import { WorkingHoursDialog } from "./WorkingHoursDialog";
import "./teams.css";
import { plainName } from "../../ui/Name";

export type CapacityMode = { kind: "team"; workspaceId: string } | { kind: "all" };

export type { CapacityRow } from "../../model/teams/availability";

interface Loaded {
  rows: CapacityRow[];
  teams: string[];
  teamNames: Map<string, string>;
  failed: string[];
}

const CAPACITY_DOWN = "Couldn't reach the capacity service - check your connection and try again.";

function rowLabel(m: RosterMember | undefined, p: FreeBusyPerson): string {
  return m?.name || m?.email || p.name || p.email || "?";
}

async function loadTeam(be: Backend, workspaceId: string, span: [number, number]) {
  const roles = new Map<string, string>();
  const rolesRead = be.has("member_roles_list")
    ? be.invoke<unknown>("member_roles_list", { workspaceId }).then(
        (rs) => Array.isArray(rs) && rs.forEach((r) => r && typeof r.accountId === "string" && typeof r.role === "string" && roles.set(r.accountId, r.role)),
        () => {},
      )
    : Promise.resolve();
  const roster = readRoster(await be.invoke<unknown>("team_roster", { workspaceId }));
  const members = roster?.activeMembers ?? [];
  const people = members.length === 0 ? [] : readPeople(await be.invoke("team_freebusy", { workspaceId, accountIds: members.map((m) => m.accountId), fromUnix: span[0], toUnix: span[1] }));
  await rolesRead;
  return { members, people, roles };
}

export async function loadCapacity(be: Backend, mode: CapacityMode, weeks: number[]): Promise<Loaded> {
  const span: [number, number] = [weeks[0], weeks[weeks.length - 1] + WEEK];
  const build = (p: FreeBusyPerson, m: RosterMember | undefined, teams: string[], jobRole: string | null): CapacityRow => ({
    accountId: p.accountId,
    label: rowLabel(m, p),
    person: p,
    teams,
    jobRole,
    cells: weeks.map((w) => weekCell(p, w)),
  });
  if (mode.kind === "team") {
    const { members, people, roles } = await loadTeam(be, mode.workspaceId, span);
    return {
      rows: people.map((p) => build(p, members.find((m) => m.accountId === p.accountId), [mode.workspaceId], roles.get(p.accountId) ?? null)),
      teams: [mode.workspaceId],
      teamNames: new Map(),
      failed: [],
    };
  }
  const [ms, all] = await Promise.all([be.invoke<unknown>("team_memberships"), be.invoke<Workspace[]>("list_workspaces")]);
  const live = new Map((Array.isArray(all) ? all : []).filter((w) => w.archivedAt === null).map((w) => [w.id, w]));
  const runs = readMemberships(ms).filter((m) => (m.role === "owner" || m.role === "admin") && m.memberCount > 1 && live.has(m.workspaceId));
  const ids = new Set(runs.map((m) => m.workspaceId));
  const teams = runs.filter((m) => !(m.parentId && ids.has(m.parentId))).map((m) => m.workspaceId);
  const teamNames = new Map(teams.map((t) => [t, live.get(t)?.name ?? ""]));
  const results = await Promise.all(teams.map((t) => loadTeam(be, t, span).catch(() => null)));
  const failed = teams.filter((_, i) => results[i] === null).map((t) => teamNames.get(t) || "a team");
  if (teams.length > 0 && failed.length === teams.length) throw CAPACITY_DOWN;
  const rows = new Map<string, CapacityRow>();
  results.forEach((r, i) => {
    if (!r) return;
    for (const p of r.people) {
      const had = rows.get(p.accountId);
      if (had) {
        if (!had.teams.includes(teams[i])) had.teams.push(teams[i]);
        had.jobRole ??= r.roles.get(p.accountId) ?? null;
      } else rows.set(p.accountId, build(p, r.members.find((m) => m.accountId === p.accountId), [teams[i]], r.roles.get(p.accountId) ?? null));
    }
  });
  return { rows: [...rows.values()], teams: teams.filter((_, i) => results[i] !== null), teamNames, failed };
}

const TINTS: Record<string, string> = { off: "cap-off", green: "cap-green", amber: "cap-amber", red: "cap-red" };

export function CapacityScreen({ be, mode }: { be: Backend; mode: CapacityMode }) {
  const zone = computerZone();
  const [weeks] = useState(() => weekStarts(Math.floor(Date.now() / 1000), zone));
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [me, setMe] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const [selection, setSelection] = useState<string[]>([]);
  const [roleFilter, setRoleFilter] = useState("");
  const [teamFilter, setTeamFilter] = useState("");
  const [finding, setFinding] = useState<number | null>(null);
  const [week, setWeek] = useState<{ row: CapacityRow; weekStart: number } | null>(null);
  const [booking, setBooking] = useState<{ slot: { startUnix: number; endUnix: number }; ids: string[] } | null>(null);
  const [best, setBest] = useState(false);
  const [hours, setHours] = useState(false);
  const gen = useRef(0);
  const modeKey = mode.kind === "team" ? mode.workspaceId : "";

  useEffect(() => {
    if (be.has("sync_session"))
      be.invoke<{ accountId?: unknown } | null>("sync_session").then((s) => setMe(typeof s?.accountId === "string" ? s.accountId : null), () => {});
  }, [be]);

  useEffect(() => {
    const n = ++gen.current;
    loadCapacity(be, mode, weeks).then(
      (l) => {
        if (n !== gen.current) return;
        setLoaded(l);
        setError(null);
      },
      (e) => n === gen.current && setError(failText(e)),
    );
    // the mode is read through its key
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [be, modeKey, weeks, reloads]);

  const rows = loaded?.rows ?? [];
  const jobRoles = [...new Set(rows.map((r) => r.jobRole).filter((r): r is string => !!r))].sort();
  const shown = rows.filter((r) => (roleFilter === "" || r.jobRole === roleFilter) && (teamFilter === "" || r.teams.includes(teamFilter)));
  const teamName = (t: string) => loaded?.teamNames.get(t) || "a team";
  const canBook = be.has("create_entry");
  const labelOf = (id: string) => rows.find((r) => r.accountId === id)?.label ?? "?";

  const fetcher: FreeBusyFetcher = useMemo(() => {
    if (mode.kind === "team")
      return async (accountIds, fromUnix, toUnix) => readPeople(await be.invoke("team_freebusy", { workspaceId: mode.workspaceId, accountIds, fromUnix, toUnix }));
    return async (accountIds, fromUnix, toUnix) => {
      const groups = new Map<string, string[]>();
      for (const id of accountIds) {
        const first = rows.find((r) => r.accountId === id)?.teams[0];
        if (first) groups.set(first, [...(groups.get(first) ?? []), id]);
      }
      const parts = await Promise.all([...groups].map(async ([workspaceId, ids]) => readPeople(await be.invoke("team_freebusy", { workspaceId, accountIds: ids, fromUnix, toUnix }))));
      return parts.flat();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [be, modeKey, rows]);

  const placeFor = (ids: string[]) => {
    if (mode.kind === "team") return { team: mode.workspaceId, partial: false };
    const others = ids.filter((id) => id !== me);
    const memberTeams = new Map(rows.map((r) => [r.accountId, r.teams]));
    return bookingTeam(others, memberTeams, loaded?.teams ?? []);
  };

  const toggle = (id: string) => setSelection((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
  const today = Math.floor(Date.now() / 1000);

  const openFind = (weekStart: number) => setFinding(weekStart);
  const findFrom = finding === null ? "" : dateText(Math.max(finding, today), zone);
  const findTo = finding === null ? "" : dateText(finding + 6 * 86400 + 3600, zone);

  const bookingPlace = booking ? placeFor(booking.ids) : null;

  return (
    <div className="capacity" data-testid="capacity-screen">
      <header className="team-head">
        <div className="team-head-text">
          <h1 className="team-title">Capacity</h1>
          <p className="team-muted">
            {mode.kind === "team" ? "Free working hours per week · free/busy only · next" : "Everyone across the teams you run · free/busy only · next"} {weeks.length} weeks
          </p>
        </div>
        <span className="spacer" />
        {be.has("get_my_availability") && be.has("set_my_availability") && <Button onClick={() => setHours(true)}>My working hours</Button>}
      </header>
      <p className="field-hint">Click a cell to see that person's week and book a slot - tick two or more people, then click a week, to find a time together.</p>
      {loaded && loaded.failed.length > 0 && <p className="team-note">Couldn't load: {plainName(loaded.failed.join(", "))}</p>}
      {error ? (
        <p className="team-banner" role="alert">
          {error}
        </p>
      ) : !loaded ? (
        <p className="home-status">Loading capacity…</p>
      ) : rows.length === 0 ? (
        <p className="home-status">{mode.kind === "team" ? "No active members to show." : "No teams yet - invite someone to a Workspace and their capacity shows up here."}</p>
      ) : (
        <>
          <div className="home-bar">
            {jobRoles.length > 0 && (
              <select className="input input-sm" aria-label="Job role" value={roleFilter} onChange={(e) => setRoleFilter(e.target.value)}>
                <option value="">All roles</option>
                {jobRoles.map((r) => (
                  <option key={r} value={r}>
                    {plainName(r)}
                  </option>
                ))}
              </select>
            )}
            {mode.kind === "all" && loaded.teams.length > 1 && (
              <select className="input input-sm" aria-label="Team" value={teamFilter} onChange={(e) => setTeamFilter(e.target.value)}>
                <option value="">All teams</option>
                {loaded.teams.map((t) => (
                  <option key={t} value={t}>
                    {plainName(teamName(t))}
                  </option>
                ))}
              </select>
            )}
            <Button onClick={() => setBest(true)}>Who's best placed?</Button>
          </div>
          <table className="team-table capacity-table">
            <thead>
              <tr>
                <th />
                <th>Person</th>
                <th>This wk</th>
                {weeks.map((w) => (
                  <th key={w}>
                    <button type="button" className="capacity-week" title="Find a meeting time this week" onClick={() => openFind(w)}>
                      {new Date(w * 1000).toLocaleDateString("en-GB", { day: "numeric", month: "short", timeZone: zone })}
                    </button>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((r) => {
                const util = Math.round(utilisation(r.cells[0]));
                return (
                  <tr key={r.accountId} data-testid="capacity-row">
                    <td>
                      <input type="checkbox" aria-label={`Select ${plainName(r.label)}`} checked={selection.includes(r.accountId)} onChange={() => toggle(r.accountId)} />
                    </td>
                    <td>
                      <button type="button" className="capacity-name" onClick={() => toggle(r.accountId)}>
                        {plainName(r.label)}
                        {r.accountId === me ? " (you)" : ""}
                      </button>
                      {mode.kind === "all" && (
                        <span className="team-muted capacity-teams">
                          {plainName(r.teams.slice(0, 2).map(teamName).join(", "))}
                          {r.teams.length > 2 ? ` +${r.teams.length - 2}` : ""}
                        </span>
                      )}
                    </td>
                    <td>
                      <span className="capacity-gauge" style={{ borderColor: gaugeColour(util) }}>
                        {util}%
                      </span>
                    </td>
                    {r.cells.map((c, i) => (
                      <td key={weeks[i]}>
                        <button
                          type="button"
                          className={`capacity-cell ${TINTS[cellTint(c)]}`}
                          title={`${slotDate(weeks[i])} - ${c.freeH.toFixed(1)}h free of ${c.capacityH.toFixed(1)}h. ${selection.length >= 2 ? "Click to find a time for the selected people." : "Click to view and book."}`}
                          onClick={() => (selection.length >= 2 ? openFind(weeks[i]) : setWeek({ row: r, weekStart: weeks[i] }))}
                        >
                          {cellLabel(c)}
                        </button>
                      </td>
                    ))}
                  </tr>
                );
              })}
            </tbody>
          </table>
          <p className="team-legend">
            <span className="cap-green" /> plenty free <span className="cap-amber" /> filling up <span className="cap-red" /> fully booked <span className="cap-off" /> off / no hours ·
            Ring = this week's utilisation (booked ÷ capacity)
          </p>
        </>
      )}

      {finding !== null && (
        <FindTimeDialog
          people={shown.map((r) => ({ accountId: r.accountId, label: r.label }))}
          myAccountId={me}
          fetcher={fetcher}
          initialSelection={selection.length >= 2 ? selection : undefined}
          initialFrom={findFrom}
          initialTo={findTo}
          onPick={
            canBook
              ? (slot, ids) => {
                  setFinding(null);
                  setBooking({ slot, ids });
                }
              : null
          }
          onClose={() => setFinding(null)}
        />
      )}
      {week && (
        <PersonWeekDialog
          row={week.row}
          weekStart={week.weekStart}
          canBook={canBook}
          onBook={(slot) => {
            const ids = me && me !== week.row.accountId ? [me, week.row.accountId] : [week.row.accountId];
            setBooking({ slot, ids });
          }}
          onClose={() => setWeek(null)}
        />
      )}
      {booking && bookingPlace?.team && (
        <BookSlotForm
          be={be}
          slot={booking.slot}
          attendees={booking.ids.map((id) => ({ accountId: id, label: labelOf(id) }))}
          workspaceId={bookingPlace.team}
          teamName={mode.kind === "all" ? teamName(bookingPlace.team) : null}
          partial={bookingPlace.partial}
          onBooked={() => {
            setBooking(null);
            setWeek(null);
            setReloads((n) => n + 1);
          }}
          onClose={() => setBooking(null)}
        />
      )}
      {best && (
        <BestPlacedDialog
          be={be}
          rows={shown}
          weeks={weeks}
          now={today}
          canBook={canBook}
          workspaceFor={(id) => placeFor(me && me !== id ? [me, id] : [id]).team}
          onBooked={() => setReloads((n) => n + 1)}
          onClose={() => setBest(false)}
        />
      )}
      {hours && <WorkingHoursDialog be={be} onClose={() => setHours(false)} />}
    </div>
  );
}
