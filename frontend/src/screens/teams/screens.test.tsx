// The computer's zone is pinned so weeks and local dates are the same on every machine.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/London";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { railEntries } from "../../app/HomeRail";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { shownTools } from "../chrome/tools";
import { stubResizeObserver } from "../../app/testBackend";
import { weekStarts } from "../../model/teams/availability";
import { bookingArgs, BookSlotForm } from "./BookSlotForm";
import { loadCapacity } from "./CapacityScreen";
import type { MembershipRecord } from "../../model/teams/logic";
import { TeamScreen, TransferDialog } from "./TeamScreen";
import TeamsSection, { periodHours, teamPeriodHours, teamRows } from "./TeamsSection";
import { CapacityScreen } from "./CapacityScreen";
import { forgetMembershipsStore } from "../../model/teams/memberships";
import { openTeam } from "../../model/teams/openTeam";
import { WorkingHoursDialog } from "./WorkingHoursDialog";

type Handler = (args: Record<string, unknown>) => unknown;

function fake(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const be: Backend = {
    has: (n) => n in handlers,
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return (await h(args)) as T;
    },
  };
  return { be, calls, of: (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]) };
}

const ws = (id: string, over: Partial<Workspace> = {}): Workspace =>
  ({ id, parentId: null, name: id.toUpperCase(), colour: "#534AB7", logo: null, homepageUrl: "", companyUrl: null, searchEngine: "", priority: false, archivedAt: null, lastOpened: null, timeTodaySeconds: 0, createdAt: null, ...over }) as Workspace;
const ms = (workspaceId: string, role: string, memberCount: number, pendingCount = 0, parentId: string | null = null): MembershipRecord => ({ workspaceId, role, memberCount, pendingCount, parentId });

beforeEach(stubResizeObserver);
afterEach(cleanup);

describe("the list of teams", () => {
  it("shows owned shared workspaces; offers the others; leaves out archived and others' teams", () => {
    const all = [ws("a"), ws("b"), ws("c"), ws("d", { archivedAt: "2026-01-01" }), ws("e")];
    const { teams, choices } = teamRows([ms("a", "owner", 1), ms("b", "owner", 1, 1), ms("c", "owner", 3), ms("d", "owner", 4), ms("e", "admin", 5), ms("gone", "owner", 2)], all);
    expect(teams.map((m) => m.workspaceId)).toEqual(["b", "c"]);
    expect(choices.map((m) => m.workspaceId)).toEqual(["a"]);
  });
});

describe("this period's hours of a team", () => {
  const entry = (chargeable: boolean, durationSeconds: number) => ({ chargeable, durationSeconds });
  it.each<[string, { chargeable: boolean; durationSeconds: number }[], number, number]>([
    ["none", [], 0, 0],
    ["each kind rounded to whole hours on its own", [entry(true, 5400), entry(true, 1800), entry(false, 1799)], 2, 0],
    ["half an hour rounds up", [entry(false, 1800)], 0, 1],
    ["many small entries add up before rounding", Array.from({ length: 10 }, () => entry(true, 1080)), 3, 0],
  ])("%s", (_, entries, chargeable, nonCharge) => {
    expect(periodHours(entries)).toEqual({ chargeable, nonCharge });
  });

  it("reads the entries of the workspace's current billing period", async () => {
    const now = new Date(2026, 2, 20, 12);
    const f = fake({
      get_billing_settings: () => ({ periodStart: "day-15" }),
      list_time_entries: () => [
        { id: "a", chargeable: true, durationSeconds: 7200 },
        { id: "b", chargeable: false, durationSeconds: 3600 },
      ],
    });
    expect(await teamPeriodHours(f.be, "w", now)).toEqual({ chargeable: 2, nonCharge: 1 });
    const [args] = f.of("list_time_entries");
    expect(args.workspaceId).toBe("w");
    expect(new Date((args.startUnix as number) * 1000)).toEqual(new Date(2026, 2, 15));
    expect(new Date((args.endUnix as number) * 1000)).toEqual(new Date(2026, 3, 15));
  });

  it("counts failed reads as the default period and no entries", async () => {
    const now = new Date(2026, 2, 20, 12);
    const f = fake({ get_billing_settings: () => Promise.reject("offline"), list_time_entries: () => Promise.reject("offline") });
    expect(await teamPeriodHours(f.be, "w", now)).toEqual({ chargeable: 0, nonCharge: 0 });
    const [args] = f.of("list_time_entries");
    expect(new Date((args.startUnix as number) * 1000)).toEqual(new Date(2026, 2, 1));
  });
});

describe("main window rail and toolbar buttons", () => {
  const has = (names: string[]) => (n: string) => names.includes(n);
  it.each<[string, string[], MembershipRecord[], string[]]>([
    ["without team commands only Workspaces", [], [ms("a", "owner", 3)], ["workspaces"]],
    ["teams without a team run", ["team_memberships", "team_roster", "team_freebusy"], [ms("a", "member", 3), ms("b", "owner", 1)], ["workspaces", "teams"]],
    ["capacity for an admin of a team", ["team_memberships", "team_roster", "team_freebusy"], [ms("a", "admin", 2)], ["workspaces", "teams", "capacity"]],
    ["files after the teams", ["team_memberships", "team_roster", "cfm_list", "cfm_ensure_root"], [], ["workspaces", "teams", "files"]],
    ["files alone still shows the rail", ["cfm_list", "cfm_ensure_root"], [], ["workspaces", "files"]],
    ["capacity after the fixed entries", ["team_memberships", "team_roster", "team_freebusy", "cfm_list", "cfm_ensure_root", "vault_status"], [ms("a", "owner", 2)], ["workspaces", "teams", "files", "passwords", "capacity"]],
  ])("%s", (_, names, memberships, keys) => {
    expect(railEntries({ has: has(names), memberships }).map((e) => e.key)).toEqual(keys);
  });

  it("keeps every fixed entry in its place when a team forms or ends, a role or the default workspace changes", () => {
    const all = (n: string) => !n.startsWith("none");
    const worlds: Array<[MembershipRecord[], string | null]> = [
      [[], null],
      [[ms("a", "owner", 2)], "a"],
      [[ms("a", "member", 2)], "a"],
      [[ms("a", "owner", 1)], null],
    ];
    const fixed = worlds.map(([memberships, defaultWorkspace]) =>
      railEntries({ has: all, memberships, defaultWorkspace }).filter((e) => !e.comesAndGoes).map((e, i) => `${i}:${e.key}`),
    );
    for (const f of fixed) expect(f).toEqual(fixed[0]);
    // And those come after them.
    for (const [memberships, defaultWorkspace] of worlds) {
      const keys = railEntries({ has: all, memberships, defaultWorkspace }).map((e) => Boolean(e.comesAndGoes));
      expect(keys).toEqual([...keys].sort((x, y) => Number(x) - Number(y)));
    }
  });

  it("moves no other entry when a team forms or ends", () => {
    const all = (n: string) => !n.startsWith("none");
    const rows = (memberships: MembershipRecord[]) =>
      new Map(railEntries({ has: all, memberships, defaultWorkspace: "a" }).map((e, i) => [e.key, i]));
    // Alone, the team formed, and ended with or without the owner's record left.
    for (const [before, after] of [
      [[ms("a", "owner", 1)], [ms("a", "owner", 2)]],
      [[], [ms("a", "owner", 3)]],
      [[ms("a", "admin", 2), ms("b", "owner", 1)], [ms("a", "admin", 2), ms("b", "owner", 2)]],
    ] as Array<[MembershipRecord[], MembershipRecord[]]>) {
      const was = rows(before);
      const now = rows(after);
      expect(now.has("capacity")).toBe(true);
      for (const [key, row] of was) if (key !== "capacity") expect([key, now.get(key)]).toEqual([key, row]);
      for (const [key, row] of now) if (key !== "capacity") expect([key, was.get(key)]).toEqual([key, row]);
    }
  });

  it.each<[string, string[], Record<string, boolean>, string | undefined, string[]]>([
    ["both for an owner", ["team_roster", "team_freebusy"], {}, "owner", ["team", "capacity"]],
    ["team only for a member", ["team_roster", "team_freebusy"], {}, "member", ["team"]],
    ["team only for an unshared workspace", ["team_roster", "team_freebusy"], {}, undefined, ["team"]],
    ["an area switched off hides its button", ["team_roster", "team_freebusy"], { team: false }, "admin", ["capacity"]],
    ["none without the commands", [], {}, "owner", []],
    ["files beside the team tools", ["team_roster", "cfm_list", "cfm_ensure_root"], {}, "member", ["team", "files"]],
    ["files switched off", ["cfm_list", "cfm_ensure_root"], { files: false }, undefined, []],
  ])("tool buttons: %s", (_, names, areas, role, keys) => {
    expect(shownTools({ has: has(names), areas, role, permissions: null }).map((b) => b.key)).toEqual(keys);
  });
});

describe("capacity loading", () => {
  const weeks = weekStarts(Date.parse("2026-01-14T12:00:00Z") / 1000, "Europe/London");
  const member = (accountId: string, name: string) => ({ accountId, email: `${accountId}@x.io`, name, role: "member", permissions: null, budgetHours: null, budgetCostMinor: null });
  const person = (accountId: string) => ({ accountId, busy: [], availability: { tz: "UTC", workStart: "09:00", workEnd: "17:00", workDays: [1, 2, 3, 4, 5] } });
  const rosterOf: Record<string, unknown> = {
    p: { canManage: true, myRole: "owner", activeMembers: [member("me", "Me"), member("a", "Ann")], pending: [], inactive: [] },
    s: { canManage: true, myRole: "admin", activeMembers: [member("me", "Me"), member("z", "Zed")], pending: [], inactive: [] },
    q: { canManage: true, myRole: "admin", activeMembers: [member("a", "Ann"), member("b", "Bea")], pending: [], inactive: [] },
  };
  const handlers = (broken: string[] = []): Record<string, Handler> => ({
    team_memberships: () => [ms("p", "owner", 2), ms("s", "admin", 2, 0, "p"), ms("q", "admin", 3), ms("m", "member", 4), ms("x", "owner", 1)],
    list_workspaces: () => [ws("p"), ws("s", { parentId: "p" }), ws("q", { name: "" }), ws("m"), ws("x")],
    team_roster: (a) => (broken.includes(a.workspaceId as string) ? Promise.reject("offline") : rosterOf[a.workspaceId as string]),
    team_freebusy: (a) => ({ people: (a.accountIds as string[]).map(person) }),
    member_roles_list: (a) => (a.workspaceId === "q" ? [{ accountId: "a", role: "Designer" }] : Promise.reject("no table")),
  });

  it("shows the teams run, a sub-team through its parent, each person once with every team", async () => {
    const f = fake(handlers());
    const got = await loadCapacity(f.be, { kind: "all" }, weeks);
    expect(got.teams).toEqual(["p", "q"]);
    expect(got.rows.map((r) => [r.accountId, r.label, r.teams, r.jobRole])).toEqual([
      ["me", "Me", ["p"], null],
      ["a", "Ann", ["p", "q"], "Designer"],
      ["b", "Bea", ["q"], null],
    ]);
    expect(got.rows[0].cells[1]).toEqual({ capacityH: 40, freeH: 40 });
    expect(f.of("team_freebusy")[0]).toEqual({ workspaceId: "p", accountIds: ["me", "a"], fromUnix: weeks[0], toUnix: weeks[7] + 604800 });
  });

  it("names the teams that failed, and fails as a whole only when all did", async () => {
    expect((await loadCapacity(fake(handlers(["q"])).be, { kind: "all" }, weeks)).failed).toEqual(["a team"]);
    await expect(loadCapacity(fake(handlers(["p", "q"])).be, { kind: "all" }, weeks)).rejects.toBe(
      "Couldn't reach the capacity service - check your connection and try again.",
    );
  });

  it("one team: no active members, no free/busy call", async () => {
    const f = fake({ ...handlers(), team_roster: () => ({ canManage: false, myRole: "member", activeMembers: [], pending: [], inactive: [] }) });
    expect((await loadCapacity(f.be, { kind: "team", workspaceId: "p" }, weeks)).rows).toEqual([]);
    expect(f.of("team_freebusy")).toEqual([]);
  });
});

describe("booking a slot", () => {
  const slot = { startUnix: 1000, endUnix: 2800 };
  it("sends an event with the attendees and their names", () => {
    expect(bookingArgs({ slot, workspaceId: "w", attendees: [{ accountId: "a", label: "Ann" }, { accountId: "b", label: "Ann" }] }, "  ")).toEqual({
      workspaceId: "w",
      type: "event",
      title: "Meeting",
      startUnix: 1000,
      endUnix: 2800,
      allDay: false,
      tz: "Europe/London",
      notes: "Required: Ann",
      attendees: ["a", "b"],
    });
    expect(bookingArgs({ slot, workspaceId: "w", attendees: [] }, "Sync")).toMatchObject({ title: "Sync", notes: null, attendees: null });
  });

  it("a failed booking shows its text and can be sent again; a partial booking warns", async () => {
    let n = 0;
    const f = fake({ create_entry: () => (++n === 1 ? Promise.reject("Error: Calendar is read-only.") : null) });
    const booked = vi.fn();
    render(<BookSlotForm be={f.be} slot={slot} attendees={[{ accountId: "a", label: "<b>Ann</b>" }]} workspaceId="w" teamName="Acme" partial onBooked={booked} onClose={() => {}} />);
    expect(screen.getByText(/Not everyone picked shares that team/)).toBeTruthy();
    expect(screen.getByText("With: <b>Ann</b>")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Book it" }));
    await screen.findByText("Calendar is read-only.");
    fireEvent.click(screen.getByRole("button", { name: "Book it" }));
    await waitFor(() => expect(booked).toHaveBeenCalledTimes(1));
    // The calendar takes the entry as its "input"; the opener hears the title it was given.
    expect(f.of("create_entry")[1]).toMatchObject({ input: { workspaceId: "w", type: "event", title: "Meeting", attendees: ["a"] } });
    expect(booked).toHaveBeenCalledWith({ id: "", title: "Meeting" });
  });
});

describe("working hours", () => {
  it.each<[string, Handler, string, string]>([
    ["a default record takes the computer's zone", () => ({ availability: { tz: "UTC", workStart: "08:00", workEnd: "16:00", workDays: [1], x: 1 }, isDefault: true }), "Europe/London", "08:00"],
    ["a stored record keeps its zone", () => ({ availability: { tz: "Asia/Tokyo", workStart: "10:00", workEnd: "18:00", workDays: [1] }, isDefault: false }), "Asia/Tokyo", "10:00"],
    ["a failed read starts from the defaults", () => Promise.reject("offline"), "Europe/London", "09:00"],
  ])("%s", async (_, get, tz, start) => {
    const f = fake({ get_my_availability: get, set_my_availability: () => ({}) });
    const close = vi.fn();
    render(<WorkingHoursDialog be={f.be} onClose={close} />);
    await waitFor(() => expect((screen.getByLabelText("Timezone") as HTMLInputElement).value).toBe(tz));
    expect((screen.getByLabelText("Start") as HTMLInputElement).value).toBe(start);
    fireEvent.click(screen.getByRole("button", { name: "Sat" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(close).toHaveBeenCalled());
    const sent = f.of("set_my_availability")[0].availability as Record<string, unknown>;
    expect(sent.tz).toBe(tz);
    expect((sent.workDays as number[]).includes(6)).toBe(true);
  });

  it("a failed save stays open with the text", async () => {
    const f = fake({ get_my_availability: () => Promise.reject("x"), set_my_availability: () => Promise.reject("Couldn't save availability (422 Unprocessable Entity)") });
    const close = vi.fn();
    render(<WorkingHoursDialog be={f.be} onClose={close} />);
    await screen.findByLabelText("Timezone");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Couldn't save availability (422 Unprocessable Entity)");
    expect(close).not.toHaveBeenCalled();
  });
});

describe("team screen controls", () => {
  const roster = {
    canManage: true,
    myRole: "owner",
    activeMembers: [{ accountId: "o", email: "o@x.io", name: "Olive", role: "owner", permissions: null, budgetHours: null, budgetCostMinor: null }],
    pending: [],
    inactive: [],
  };

  it("auto-share on shares the live sub-workspaces in order and goes on past a failure", async () => {
    const f = fake({
      team_roster: () => roster,
      workspace_auto_share: () => false,
      set_workspace_auto_share: () => null,
      list_workspaces: () => [ws("s1", { parentId: "w" }), ws("s2", { parentId: "w", archivedAt: "2026" }), ws("other"), ws("s3", { parentId: "w" })],
      team_share_sub_cmd: (a) => (a.subId === "s1" ? Promise.reject("Only the workspace owner or an admin can do that.") : null),
    });
    render(<TeamScreen be={f.be} workspaceId="w" name="Acme" colour="" />);
    const sw = await screen.findByRole("switch");
    fireEvent.click(sw);
    await waitFor(() => expect(f.of("team_share_sub_cmd")).toHaveLength(2));
    expect(f.of("team_share_sub_cmd").map((a) => a.subId)).toEqual(["s1", "s3"]);
    expect(f.of("set_workspace_auto_share")).toEqual([{ id: "w", enabled: true }]);
    await screen.findByText("Only the workspace owner or an admin can do that.");
    await waitFor(() => expect((sw as HTMLInputElement).disabled).toBe(false));
    expect((sw as HTMLInputElement).checked).toBe(true);
  });

  it("a refused auto-share flag returns the switch", async () => {
    const f = fake({ team_roster: () => roster, workspace_auto_share: () => true, set_workspace_auto_share: () => Promise.reject("Error: database is locked") });
    render(<TeamScreen be={f.be} workspaceId="w" name="Acme" colour="" />);
    const sw = (await screen.findByRole("switch")) as HTMLInputElement;
    fireEvent.click(sw);
    await screen.findByText("database is locked");
    expect(sw.checked).toBe(true);
  });

  it("the transfer dialog lists the members other than the owner", () => {
    const pick = vi.fn();
    const { rerender } = render(<TransferDialog open members={[]} onClose={() => {}} onPick={pick} />);
    expect(screen.getByText("No other members yet — invite someone first.")).toBeTruthy();
    rerender(<TransferDialog open members={[{ accountId: "a", email: "a@x.io", name: null, role: "admin", permissions: null, budgetHours: null, budgetCostMinor: null }]} onClose={() => {}} onPick={pick} />);
    fireEvent.click(within(screen.getByTestId("transfer-dialog")).getByRole("button", { name: /a@x\.io/ }));
    expect(pick).toHaveBeenCalledWith(expect.objectContaining({ accountId: "a" }));
  });
});

describe("Teams section and capacity screen", () => {
  it.each<[string, Handler, RegExp]>([
    ["an ended session", () => Promise.reject("HTTP status client error (401 Unauthorized) for url (x)"), /Your session has expired.*Please sign in again/],
    ["another failure, shown as it came", () => Promise.reject("Error: boom"), /Couldn't load your teams: Error: boom/],
    ["no teams", () => [ms("a", "owner", 1)], /No teams yet - click New team to share a workspace\./],
  ])("the list with %s", async (_, memberships, text) => {
    forgetMembershipsStore();
    const f = fake({ team_memberships: memberships, list_workspaces: () => [ws("a")] });
    render(<TeamsSection be={f.be} />);
    await waitFor(() => expect(screen.getByTestId("teams-list").textContent).toMatch(text));
  });

  it("New team opens the chosen workspace's team screen with the invitation dialog", async () => {
    forgetMembershipsStore();
    const f = fake({
      team_memberships: () => [ms("a", "owner", 1), ms("b", "owner", 2, 1)],
      list_workspaces: () => [ws("a", { name: "Alpha" }), ws("b", { name: "Beta" })],
      team_roster: () => ({ canManage: true, myRole: "owner", activeMembers: [], pending: [], inactive: [] }),
      team_invite: () => ({}),
    });
    render(<TeamsSection be={f.be} />);
    const row = await screen.findByTestId("team-row");
    expect(row.textContent).toContain("Beta");
    expect(row.textContent).toContain("2 members · 1 pending");
    // Without time commands the hours read none.
    await waitFor(() => expect(within(row).getByTestId("team-chargeable").textContent).toBe("0 hrs"));
    expect(within(row).getByTestId("team-non-charge").textContent).toBe("0 hrs");
    fireEvent.click(screen.getByRole("button", { name: "New team" }));
    fireEvent.click(within(await screen.findByTestId("new-team-dialog")).getByRole("button", { name: "Alpha" }));
    await screen.findByTestId("invite-dialog");
    expect(screen.getByRole("heading", { name: "Alpha", hidden: true })).toBeTruthy();
    await waitFor(() => expect(f.of("team_roster")).toContainEqual({ workspaceId: "a" }));
  });

  it("a team screen asked for from a card before the section loaded shows the workspace's name and sends it with a reinvite", async () => {
    forgetMembershipsStore();
    const f = fake({
      team_memberships: () => [ms("b", "owner", 1, 1)],
      list_workspaces: () => [ws("b", { name: "Beta" })],
      team_roster: () => ({ canManage: true, myRole: "owner", activeMembers: [], pending: [{ id: "p1", email: "p@x.io", role: "member", permissions: null }], inactive: [] }),
      team_invite: () => ({}),
    });
    openTeam("b");
    render(<TeamsSection be={f.be} />);
    expect(await screen.findByRole("heading", { name: "Beta" })).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Reinvite" }));
    await waitFor(() => expect(f.of("team_invite")).toEqual([expect.objectContaining({ workspaceId: "b", email: "p@x.io", workspaceName: "Beta" })]));
  });

  it("one team: cells per week, a person's week on click, nothing bookable without create_entry", async () => {
    const f = fake({
      sync_session: () => ({ accountId: "me", email: "me@x.io" }),
      team_roster: () => ({ canManage: true, myRole: "owner", activeMembers: [{ accountId: "me", email: "me@x.io", name: "<i>Me</i>", role: "owner" }], pending: [], inactive: [] }),
      team_freebusy: () => ({ people: [{ accountId: "me", busy: [], availability: { tz: "UTC", workStart: "09:00", workEnd: "17:00", workDays: [1, 2, 3, 4, 5] } }] }),
    });
    render(<CapacityScreen be={f.be} mode={{ kind: "team", workspaceId: "w" }} />);
    const row = await screen.findByTestId("capacity-row");
    expect(row.textContent).toContain("<i>Me</i> (you)");
    const cells = within(row).getAllByRole("button").filter((b) => b.className.includes("capacity-cell"));
    expect(cells.map((c) => c.textContent).slice(1)).toEqual(Array(7).fill("40h"));
    fireEvent.click(cells[1]);
    const week = await screen.findByTestId("person-week");
    expect(within(week).getAllByRole("button").filter((b) => b.className.includes("is-free")).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.queryByRole("button", { name: "My working hours" })).toBeNull();
  });
});
