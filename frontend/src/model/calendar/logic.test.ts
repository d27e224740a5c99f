import { describe, expect, it } from "vitest";
import {
  addDays,
  atTime,
  byDay,
  dayKey,
  doubleBooked,
  draftFromEntry,
  draftToInput,
  dueBanner,
  heat,
  layoutDay,
  newDraft,
  parseRule,
  railTitle,
  repeatSummary,
  ruleOf,
  scopeCall,
  step,
  storedView,
  unixOf,
  visibleWindow,
  windowTitle,
  withStart,
} from "./logic";
import { entry } from "./testEntry";

describe("window math", () => {
  it("shows 42 days from the Monday of the month's first week, Monday weeks, whole months in the list", () => {
    const month = visibleWindow("month", new Date(2024, 1, 14));
    expect(month.days).toHaveLength(42);
    expect(month.startDate).toBe("2024-01-29");
    expect(month.endUnix).toBe(unixOf(new Date(2024, 2, 11)));
    const week = visibleWindow("week", new Date(2024, 2, 10)); // a Sunday
    expect([week.startDate, week.endDate]).toEqual(["2024-03-04", "2024-03-10"]);
    expect(visibleWindow("list", new Date(2024, 1, 3)).days).toHaveLength(29);
    expect(visibleWindow("day", new Date(2024, 1, 3, 15)).startUnix).toBe(unixOf(new Date(2024, 1, 3)));
  });
  it("steps a day, a week or to the neighbouring month's first", () => {
    expect(dayKey(step("month", new Date(2024, 0, 31), 1))).toBe("2024-02-01");
    expect(dayKey(step("list", new Date(2024, 0, 31), -1))).toBe("2023-12-01");
    expect(dayKey(step("week", new Date(2024, 0, 31), 1))).toBe("2024-02-07");
    expect(dayKey(step("day", new Date(2024, 0, 31), 1))).toBe("2024-02-01");
    expect(windowTitle("week", new Date(2024, 2, 6))).toMatch(/4-10, 2024$/);
  });
  it("reads the stored view, month otherwise", () => {
    expect(storedView("week")).toBe("week");
    expect(storedView("year")).toBe("month");
    expect(storedView(null)).toBe("month");
  });
});

describe("placement", () => {
  const at = (d: number, h: number, m = 0) => unixOf(new Date(2024, 2, d, h, m));
  it("puts entries on the days they span, all-day ends exclusive", () => {
    const all = byDay([
      entry({ id: "span", type: "event", allDay: true, startUnix: at(4, 0), endUnix: at(7, 0) }),
      entry({ id: "night", type: "event", startUnix: at(4, 22), endUnix: at(5, 2) }),
      entry({ id: "planned", plannedDate: "2024-03-06" }),
      entry({ id: "due", dueUnix: at(8, 12) }),
    ]);
    const ids = (d: string) => (all.get(d) ?? []).map((e) => e.id);
    expect(ids("2024-03-04")).toEqual(["span", "night"]);
    expect(ids("2024-03-05")).toEqual(["span", "night"]);
    expect(ids("2024-03-06")).toEqual(["span", "planned"]);
    expect(ids("2024-03-07")).toEqual([]);
    expect(ids("2024-03-08")).toEqual(["due"]);
  });
  // Its dates decide, not instants written in another zone (here: midnights of UTC+14,
  // which fall on the day before in the zones west of it).
  it.each([
    { startDate: "2024-03-12", endDate: "2024-03-13", days: ["2024-03-12"] },
    { startDate: "2024-03-09", endDate: "2024-03-12", days: ["2024-03-09", "2024-03-10", "2024-03-11"] },
  ])("shows an all-day entry on its dates from $startDate to before $endDate", ({ startDate, endDate, days }) => {
    const kiritimati = (day: string) => Date.parse(`${day}T00:00:00+14:00`) / 1000;
    const e = entry({ type: "event", allDay: true, startUnix: kiritimati(startDate), endUnix: kiritimati(endDate), startDate, endDate });
    expect([...byDay([e]).keys()]).toEqual(days);
  });
  it("lays overlapping entries side by side and marks double bookings", () => {
    const day = "2024-03-04";
    const a = entry({ id: "a", type: "event", startUnix: at(4, 9), endUnix: at(4, 11) });
    const b = entry({ id: "b", type: "event", startUnix: at(4, 10), endUnix: at(4, 10, 30), attendees: ["x"] });
    const c = entry({ id: "c", type: "event", startUnix: at(4, 10, 30), endUnix: at(4, 12), attendees: ["y"] });
    const d = entry({ id: "d", type: "event", startUnix: at(4, 13), endUnix: at(4, 13, 5) });
    const placed = layoutDay([c, d, b, a], day);
    const of = (id: string) => placed.find((p) => p.entry.id === id)!;
    expect([of("a").column, of("b").column, of("c").column]).toEqual([0, 1, 1]);
    expect(of("a").columns).toBe(2);
    expect(of("d").columns).toBe(1);
    expect(of("d").height).toBe(20);
    expect(of("a").top).toBe(9 * 44);
    expect([...doubleBooked([a, b, c, d])].sort()).toEqual(["a@", "b@", "c@"]);
    expect(doubleBooked([b, { ...c, startUnix: at(4, 10), attendees: ["y"] }]).size).toBe(0);
  });
  it("heats open tasks by priority, age, deferrals and due", () => {
    const now = new Date(2024, 2, 10, 12);
    expect(heat(entry(), now)).toEqual({ score: 15, colour: "#c4c4d4", tooltip: "Urgency: calm" });
    const hot = heat(entry({ priority: 2, plannedDate: "2024-03-05", firstPlannedDate: "2024-02-20", deferCount: 2, dueUnix: unixOf(new Date(2024, 2, 9)) }), now);
    expect(hot.score).toBe(100);
    expect(hot.colour).toBe("#dc2626");
    expect(hot.tooltip).toBe("Urgency: High priority · 5d overdue · deferred 2× · past due");
  });
  // Days just after a clock change (US and EU, both ways): a day of 23 or 25 hours is still
  // one day of lateness, and a block late on a 25-hour day keeps its length in the grid.
  it.each([
    { planned: "2024-03-05", now: new Date(2024, 2, 12, 9), late: 7 },
    { planned: "2024-03-28", now: new Date(2024, 3, 2, 9), late: 5 },
    { planned: "2024-10-30", now: new Date(2024, 10, 4, 9), late: 5 },
  ])("counts $planned as $late days late on $now across a clock change", ({ planned, now, late }) => {
    expect(heat(entry({ plannedDate: planned }), now).tooltip).toBe(`Urgency: ${late}d overdue`);
  });
  it.each(["2024-11-03", "2024-10-27"])("keeps a late block's length on %s, when the clocks go back", (day) => {
    const [y, m, d] = day.split("-").map(Number);
    const late = entry({ id: "late", type: "event", startUnix: unixOf(new Date(y, m - 1, d, 23)), endUnix: unixOf(new Date(y, m - 1, d, 23, 45)) });
    expect(layoutDay([late], day)[0].height).toBe((45 * 44) / 60);
  });
});

describe("drafts and inputs", () => {
  it("saves an all-day event from D to D+2 as D 00:00 to D+3 00:00", () => {
    const d = { ...newDraft("2024-03-04", "W"), type: "event" as const, title: " Trip ", allDay: true, endDate: "2024-03-06" };
    const input = draftToInput(d);
    expect(input).toMatchObject({ title: "Trip", allDay: true, plannedDate: "2024-03-04", attendees: [], workspaceId: "W" });
    expect(input.startUnix).toBe(unixOf(new Date(2024, 2, 4)));
    expect(input.endUnix).toBe(unixOf(new Date(2024, 2, 7)));
  });
  it("gives an all-day reminder 09:00 and a dateless project task no day", () => {
    const r = draftToInput({ ...newDraft("2024-03-04", null), type: "reminder", allDay: true, title: "Call" });
    expect(r.dueUnix).toBe(atTime("2024-03-04", "09:00"));
    const t = draftToInput({ ...newDraft("2024-03-04", null), projectId: "p", noDate: true, title: "Later" });
    expect(t.plannedDate).toBeUndefined();
    expect(t.startUnix).toBeUndefined();
    const timed = draftToInput({ ...newDraft("2024-03-04", null), title: "Block", startTime: "11:00", endTime: "12:30" });
    expect([timed.startUnix, timed.endUnix]).toEqual([atTime("2024-03-04", "11:00"), atTime("2024-03-04", "12:30")]);
    expect(withStart({ ...newDraft("2024-03-04", null), endTime: "10:00" }, "11:00").endTime).toBe("11:00");
  });
  it("reads an entry back into the draft it came from", () => {
    const e = entry({ type: "event", startUnix: atTime("2024-03-04", "09:30"), endUnix: atTime("2024-03-04", "10:15"), tagIds: ["t"], occurrenceUnix: 5, masterId: "m" });
    const d = draftFromEntry(e);
    expect(d).toMatchObject({ date: "2024-03-04", startTime: "09:30", endTime: "10:15", allDay: false, masterId: "m", occurrenceUnix: 5 });
    const input = draftToInput(d);
    expect([input.startUnix, input.endUnix]).toEqual([e.startUnix, e.endUnix]);
    expect(draftFromEntry(entry({ plannedDate: "2024-03-06" }))).toMatchObject({ allDay: true, date: "2024-03-06" });
  });
});

describe("repeat rules", () => {
  const wed = "2024-03-06";
  it("makes each choice's rule and reads it back", () => {
    const cases: [Parameters<typeof ruleOf>[0]["kind"], string][] = [
      ["daily", "FREQ=DAILY"], ["weekday", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"], ["weekly", "FREQ=WEEKLY;BYDAY=WE"],
      ["fortnightly", "FREQ=WEEKLY;INTERVAL=2;BYDAY=WE"], ["monthly", "FREQ=MONTHLY;BYMONTHDAY=6"], ["yearly", "FREQ=YEARLY"],
    ];
    for (const [kind, rule] of cases) {
      const r = { ...parseRule(null, wed), kind };
      expect(ruleOf(r, wed)).toBe(rule);
      expect(parseRule(rule, wed).kind).toBe(kind);
    }
    expect(ruleOf({ ...parseRule(null, wed), kind: "none" }, wed)).toBeNull();
  });
  it("keeps an interval, reads ends and says what it does", () => {
    const every3 = parseRule("FREQ=DAILY;INTERVAL=3", wed);
    expect(every3).toMatchObject({ kind: "every", n: 3, unit: "days" });
    expect(ruleOf({ ...every3, end: "count", count: 4 }, wed)).toBe("FREQ=DAILY;INTERVAL=3;COUNT=4");
    const weekly5 = { ...parseRule(null, wed), kind: "weekly" as const, end: "count" as const, count: 5 };
    expect(ruleOf(weekly5, wed)).toBe("FREQ=WEEKLY;BYDAY=WE;COUNT=5");
    expect(repeatSummary(weekly5, wed)).toBe("Weekly on Wednesday, 5×");
    const until = parseRule("FREQ=WEEKLY;BYDAY=WE;UNTIL=20240605T235959Z", wed);
    expect(until).toMatchObject({ kind: "weekly", end: "until", until: "2024-06-05" });
    expect(repeatSummary({ ...until, kind: "every", n: 3, unit: "weeks" }, wed)).toBe("Every 3 weeks on Wednesday, until 2024-06-05");
    expect(parseRule("FREQ=MONTHLY;BYDAY=-1FR", wed)).toMatchObject({ kind: "custom", custom: "FREQ=MONTHLY;BYDAY=-1FR" });
    expect(repeatSummary(parseRule("FREQ=MONTHLY;BYDAY=-1FR", wed), wed)).toBe("Custom");
  });
});

describe("scope routing and badges", () => {
  const occ = { ...newDraft("2024-03-06", "W"), id: "m", masterId: "m", occurrenceUnix: 99, title: "S", type: "event" as const };
  it("turns a choice into the commands of the series", () => {
    expect(scopeCall("delete", "this", occ)).toEqual({ name: "delete_entry", args: { id: "m", editScope: "this", occurrenceUnix: 99 } });
    expect(scopeCall("delete", "all", occ).args.occurrenceUnix).toBeNull();
    expect(scopeCall("move", "this", occ, { startUnix: 1, endUnix: 2 })).toEqual({ name: "move_entry", args: { id: "m", startUnix: 1, endUnix: 2, occurrenceUnix: 99 } });
    const split = scopeCall("edit", "this_and_future", occ);
    expect(split.name).toBe("update_entry");
    expect(split.args).toMatchObject({ id: "m", editScope: "this_and_future", occurrenceUnix: 99 });
  });
  it("titles the badge and the due banner", () => {
    expect(railTitle(0)).toBe("All Calendars");
    expect(railTitle(1)).toBe("All Calendars - 1 personal item due");
    expect(railTitle(3)).toBe("All Calendars - 3 personal items due");
    expect(dueBanner([])).toBeNull();
    expect(dueBanner([{ title: "Pay" }])).toBe("Due now: Pay");
    expect(dueBanner([{ title: "a" }, { title: "b" }])).toBe("2 items due now");
    expect(dayKey(addDays(new Date(2024, 1, 28), 2))).toBe("2024-03-01");
  });
});
