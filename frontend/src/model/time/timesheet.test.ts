// The dialog's days and clocks are local: the cases below are read in London, whose clocks
// go forward on 30 March 2025 and back on 26 October 2025.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/London";
import { describe, expect, it } from "vitest";
import { billedSeconds, moneyForTime, type TimeEntry } from "./billing";
import { INVALID_TIME, PICK_CATEGORY, billedTimeText, checkEntry, summaryFigures, editEntryForm, endsNextDay, mergeRefusal, newEntryForm, personLabel, readEntries, readRoster, timesheetWorkspaces, type EntryForm } from "./timesheet";

const t = (day: number, h: number) => Math.floor(new Date(2025, 2, day, h).getTime() / 1000);
const e = (over: Partial<TimeEntry>): TimeEntry => ({
  id: "a", account: null, categoryId: "c", categoryName: "Design", chargeable: true, startedAtUnix: t(10, 9), durationSeconds: 600,
  projectId: null, note: null, invoiceId: null, closed: true, ...over,
});

describe("merge reasons", () => {
  const b = e({ id: "b", startedAtUnix: t(10, 11) });
  it.each([
    ["one entry", [e({})], "pick two or more entries"],
    ["another workspace", [e({}), { ...b, workspaceId: "other" }], "different Workspaces"],
    ["another day", [e({}), { ...b, startedAtUnix: t(11, 9) }], "different days"],
    ["another category", [e({}), { ...b, categoryId: "d" }], "different categories"],
    ["another person", [e({}), { ...b, account: "acc-2" }], "different people"],
    ["another project", [e({}), { ...b, projectId: "p" }], "different projects"],
    ["an invoiced one", [e({}), { ...b, invoiceId: "inv" }], "one is already on an invoice"],
    ["a running one", [e({}), { ...b, closed: false }], "one is still running"],
    ["a good pair", [e({}), b], null],
    ["own account against none", [e({ account: "me" }), b], null],
  ])("%s", (_n, sel, reason) => {
    expect(mergeRefusal(sel as TimeEntry[], "me", "ws")).toBe(reason);
  });
});

describe("time-entry dialog", () => {
  const now = new Date(2025, 2, 10, 15, 0);
  const nowUnix = Math.floor(now.getTime() / 1000);
  const base = (over: Partial<EntryForm>): EntryForm => ({ ...newEntryForm(now, "c"), ...over });

  it("starts as the 30 minutes ending now", () => {
    const c = checkEntry(base({}), nowUnix);
    expect(c).toMatchObject({ ok: true, startedAtUnix: nowUnix - 1800, durationSeconds: 1800, note: null, projectId: null, future: false });
  });

  it.each([
    ["end equal to start", { start: "10:00", end: "10:00" }, INVALID_TIME],
    ["a bad clock", { start: "25:00" }, INVALID_TIME],
    ["zero duration", { mode: "duration" as const, hours: "0", minutes: "0" }, INVALID_TIME],
    ["text as duration", { mode: "dayOnly" as const, hours: "x", minutes: "5" }, INVALID_TIME],
    ["no category", { categoryId: "" }, PICK_CATEGORY],
  ])("refuses %s", (_n, over, error) => {
    expect(checkEntry(base(over), nowUnix)).toEqual({ ok: false, error });
  });

  it.each([
    ["at midnight", "2025-03-10T00:00:00Z", true],
    ["ten past midnight", "2025-03-10T00:10:00Z", true],
    ["at 00:29", "2025-03-10T00:29:00Z", true],
    ["at noon", "2025-03-10T12:00:00Z", false],
    ["at 23:55", "2025-03-10T23:55:00Z", false],
    ["on New Year's Eve at 23:55", "2025-12-31T23:55:00Z", false],
    ["ten past midnight on New Year's Day", "2026-01-01T00:10:00Z", true],
    ["just after the clocks go forward", "2025-03-30T01:10:00Z", false],
    ["in the first pass of the hour the clocks go back", "2025-10-26T00:20:00Z", false],
    ["in the second pass of that hour", "2025-10-26T01:10:00Z", false],
  ])("saves its own default %s as the half hour ending then", (_n, iso, nextDay) => {
    const at = new Date(iso);
    const f = newEntryForm(at, "c");
    const unix = at.getTime() / 1000;
    expect(checkEntry(f, unix)).toMatchObject({ ok: true, startedAtUnix: unix - 1800, durationSeconds: 1800, future: false });
    expect(endsNextDay(f)).toBe(nextDay);
  });

  it.each([
    ["past midnight", { day: "2025-03-09", start: "22:00", end: "01:30" }, t(9, 22), 3.5 * 3600, true],
    ["an end clock before the start", { day: "2025-03-10", start: "10:00", end: "09:00" }, t(10, 10), 23 * 3600, true],
    ["a night the clocks go forward in", { day: "2025-03-29", start: "23:00", end: "03:00" }, t(29, 23), 3 * 3600, true],
    ["a night the clocks go back in", { day: "2025-10-25", start: "23:00", end: "03:00" }, Date.UTC(2025, 9, 25, 22) / 1000, 5 * 3600, true],
    ["the same day", { day: "2025-03-10", start: "09:00", end: "17:15" }, t(10, 9), 8.25 * 3600, false],
  ])("reads a range %s", (_n, over, start, duration, nextDay) => {
    const f = base(over);
    expect(checkEntry(f, nowUnix)).toMatchObject({ ok: true, startedAtUnix: start, durationSeconds: duration });
    expect(endsNextDay(f)).toBe(nextDay);
  });

  it("edits an entry past midnight back to the same times", () => {
    const entry = e({ startedAtUnix: t(9, 23) + 20 * 60, durationSeconds: 95 * 60 });
    const f = editEntryForm(entry);
    expect(f).toMatchObject({ day: "2025-03-09", start: "23:20", end: "00:55" });
    expect(checkEntry(f, nowUnix)).toMatchObject({ ok: true, startedAtUnix: entry.startedAtUnix, durationSeconds: 95 * 60 });
  });

  it("reads the three ways and asks about the future", () => {
    const d = checkEntry(base({ mode: "dayOnly", day: "2025-03-09", hours: "1", minutes: "15", note: "  call " }), nowUnix);
    expect(d).toMatchObject({ ok: true, startedAtUnix: t(9, 12), durationSeconds: 4500, note: "call" });
    const s = checkEntry(base({ mode: "duration", start: "08:30", hours: "0", minutes: "45" }), nowUnix);
    expect(s).toMatchObject({ ok: true, durationSeconds: 2700 });
    expect(checkEntry(base({ day: "2025-03-11", start: "09:00", end: "10:00" }), nowUnix)).toMatchObject({ ok: true, future: true });
  });

  // "1h 30" for today at 15:00, against what the user has already logged today.
  it.each([
    ["nothing logged", [], t(10, 15) - 5400],
    ["an entry that ended before", [e({ startedAtUnix: t(10, 9), durationSeconds: 3600 })], t(10, 15) - 5400],
    ["the running entry, started 14:40", [e({ startedAtUnix: t(10, 14) + 2400, durationSeconds: 1200, closed: false })], t(10, 14) + 2400 - 5400],
    ["two overlapping, the later counts", [e({ startedAtUnix: t(10, 13), durationSeconds: 3600 }), e({ startedAtUnix: t(10, 14) + 1800, durationSeconds: 1800 })], t(10, 14) + 1800 - 5400],
  ])("places a duration for today with %s so it ends by now, not in the future", (_n, own, start) => {
    const c = checkEntry(base({ mode: "dayOnly", day: "2025-03-10", hours: "1", minutes: "30" }), nowUnix, own as TimeEntry[]);
    expect(c).toMatchObject({ ok: true, startedAtUnix: start, durationSeconds: 5400, future: false });
  });
});

it("labels people and reads rows leniently", () => {
  const roster = [{ accountId: "a1", name: "Ana", active: true }, { accountId: "a2", email: "bo@x.test" }, { accountId: "a3", name: "Gone", active: false }];
  expect(["me", null, "a1", "a2", "a3", "zz"].map((a) => personLabel(a, "me", roster))).toEqual(["You", "You", "Ana", "bo@x.test", "Teammate", "Teammate"]);
  // The team roster's own reply names a teammate's time; an entry of someone it does not
  // list stays "Teammate".
  const reply = {
    canManage: false,
    myRole: "member",
    activeMembers: [
      { accountId: "o1", role: "owner", name: "Ada Owner", email: "ada@x.test" },
      { accountId: "m2", role: "member", name: "", email: "bo@x.test" },
      { role: "member", email: "no-id@x.test" },
    ],
    pending: [],
    inactive: [{ accountId: "gone", email: "gone@x.test", kind: "removed" }],
  };
  const team = readRoster(reply);
  expect(team.map((m) => m.accountId)).toEqual(["o1", "m2"]);
  expect(["o1", "m2", "gone", "me"].map((a) => personLabel(a, "me", team))).toEqual(["Ada Owner", "bo@x.test", "Teammate", "You"]);
  expect(readRoster(null)).toEqual([]);
  expect(readRoster({ error: "roster http 403" })).toEqual([]);
  const rows = readEntries([{ id: "x", durationSeconds: -5, closed: false }, { nope: 1 }, { id: "y", crashRecovered: true }, { id: "z", crashRecovered: "yes" }]);
  expect(rows).toHaveLength(3);
  expect(rows[0]).toMatchObject({ durationSeconds: 0, closed: false, categoryName: "Uncategorised", crashRecovered: false });
  // Only the backend's own mark marks an entry as kept after an unexpected end.
  expect(rows.map((r) => r.crashRecovered)).toEqual([false, true, false]);
});

describe("the timesheet's workspaces", () => {
  it("offers the lost workspaces with own time after those here, marked, and none twice", () => {
    const here = [{ id: "a", name: "Acme" }];
    const left = [
      { workspaceId: "gone", name: "Old Team", leftAt: 5, seconds: 90 },
      { workspaceId: "a", name: "Acme", leftAt: 1, seconds: 10 },
      { workspaceId: "blank", name: "" },
      { name: "no id" },
      null,
    ];
    expect(timesheetWorkspaces(here, left)).toEqual([
      { id: "a", name: "Acme" },
      { id: "gone", name: "Old Team (no longer in this workspace)", left: true },
      { id: "blank", name: "A workspace (no longer in this workspace)", left: true },
    ]);
    expect(timesheetWorkspaces(here, undefined)).toEqual(here);
  });
});

describe("the summary's figures", () => {
  // A task's row of the summary with its entries' durations (the entries' rows beside it).
  const task = (id: string, durations: number[], billedSeconds: number, chargeable = true) => ({ row: { categoryId: id, chargeable, billedSeconds }, durations });
  it.each([
    // Worked time reads in whole minutes (where hours read 1.73 beside them), each figure
    // counted from its own seconds, complete minutes only: 6120 s and 100 s are 1h 42m and 1m,
    // and together 6220 s, 1h 43m.
    ["the rows of a morning", [task("a", [6120], 6120), task("b", [100], 120)], ["1h 42m", "1m"], ["1h 42m", "2m"], "1h 43m", "1h 44m"],
    // 90 s reads 1m each, and the three 270 s, 4m: the total is the time, as home's card and
    // the toolbar read it. Billed minutes add up exactly.
    ["tasks that round apart", [task("a", [90], 120), task("b", [90], 120), task("c", [90], 120)], ["1m", "1m", "1m"], ["2m", "2m", "2m"], "4m", "6m"],
    // Entries of 89, 29 and 149 s read as their task's 267 s: 4m.
    ["one task's entries that round apart", [task("a", [89, 29, 149], 300)], ["4m"], ["5m"], "4m", "5m"],
    ["a task that is not chargeable", [task("a", [3600], 3600), task("b", [1800], 1800, false)], ["1h 0m", "30m"], ["1h 0m", ""], "1h 30m", "1h 0m"],
    ["nothing recorded", [], [], [], "0m", "0m"],
  ])("%s", (_n, tasks, worked, billed, workedTotal, billedTotal) => {
    const entries = tasks.flatMap((t) => t.durations.map((durationSeconds) => ({ categoryId: t.row.categoryId, durationSeconds })));
    const f = summaryFigures(tasks.map((t) => t.row), entries);
    expect(f.rows.map((r) => r.worked)).toEqual(worked);
    expect(f.rows.map((r) => r.billed)).toEqual(billed);
    expect(f.worked).toBe(workedTotal);
    expect(f.billed).toBe(billedTotal);
  });

  // Billed time reads at its price: its minutes at the hourly rate are the amount beside it
  // (2 minutes beside £2.67 at £80/h, where hours to two decimals would read 0.03).
  it.each([1, 6, 15, 30, 60, 240, 480])("billed in %s-minute increments, the time shown is the time priced", (increment) => {
    for (const mode of ["start", "end"] as const)
      for (const seconds of [1, 59, 60, 61, 119, 120, 361, 5954, 7199, 30000]) {
        const billed = billedSeconds([seconds], increment, mode);
        const m = /^(?:(\d+)h )?(\d+)m$/.exec(billedTimeText(billed))!;
        const minutes = Number(m[1] ?? 0) * 60 + Number(m[2]);
        expect(moneyForTime(8000, minutes * 60), `${seconds} s, ${mode}`).toBe(moneyForTime(8000, billed));
      }
  });
});
