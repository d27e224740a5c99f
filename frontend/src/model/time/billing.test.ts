import { describe, expect, it, vi } from "vitest";
import { hoursText } from "./timesheet";
import {
  billedSeconds,
  billingExplanation,
  currentPeriod,
  customPeriod,
  formatPeriodRule,
  hoursOf,
  lookupEntryRates,
  moneyForTime,
  parsePeriodRule,
  periodBefore,
  periodChoices,
  periodLabel,
  rateKey,
  readBillingSettings,
  roundToIncrement,
  summariseByCategory,
  valueEntry,
  type RatePair,
  type TimeEntry,
} from "./billing";

const min = 60;
const at = (y: number, m: number, d: number, h = 10) => Math.floor(new Date(y, m - 1, d, h).getTime() / 1000);
const ymd = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

function entry(over: Partial<TimeEntry>): TimeEntry {
  return {
    id: "e",
    account: null,
    categoryId: "c1",
    categoryName: "Design",
    chargeable: true,
    startedAtUnix: at(2025, 3, 10),
    durationSeconds: 600,
    projectId: null,
    note: null,
    invoiceId: null,
    ...over,
  };
}

describe("billed time", () => {
  it.each([
    { name: "15 min start, 10+20", d: [10 * min, 20 * min], m: 15, mode: "start", billed: 30 * min },
    { name: "15 min start, 10+25", d: [10 * min, 25 * min], m: 15, mode: "start", billed: 45 * min },
    { name: "6 min per entry, 1+7", d: [1 * min, 7 * min], m: 6, mode: "start", billed: 18 * min },
    { name: "6 min, two 1-second entries", d: [1, 1], m: 6, mode: "start", billed: 720 },
    { name: "15 min, two 1-second entries in one rounding", d: [1, 1], m: 15, mode: "start", billed: 900 },
    { name: "end mode 60 min, 59 min", d: [59 * min], m: 60, mode: "end", billed: 0 },
    { name: "end mode below the increment", d: [5 * min], m: 15, mode: "end", billed: 0 },
    { name: "an increment of 0 reads as 1 minute", d: [61], m: 0, mode: "start", billed: 120 },
    { name: "a negative increment reads as 1 minute", d: [61], m: -5, mode: "end", billed: 60 },
    { name: "a non-finite increment reads as 1 minute", d: [61], m: Number.NaN, mode: "start", billed: 120 },
    { name: "no entries", d: [], m: 15, mode: "start", billed: 0 },
  ])("$name", ({ d, m, mode, billed }) => {
    expect(billedSeconds(d, m, mode)).toBe(billed);
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY, -1])("refuses a duration of %s", (d) => {
    expect(() => roundToIncrement(d, 15, "start")).toThrow(`workedSeconds must be a non-negative finite number, got ${d}`);
    expect(() => billedSeconds([60, d], 15, "start")).toThrow("workedSeconds must be a non-negative finite number");
    expect(() => billedSeconds([60, d], 6, "start")).toThrow("workedSeconds must be a non-negative finite number");
  });

  it("money for time rounds halves up and refuses odd inputs", () => {
    expect(moneyForTime(8550, 5400)).toBe(12825);
    expect(moneyForTime(1, 1800)).toBe(1); // 0.5 goes up
    expect(moneyForTime(0, 3600)).toBe(0);
    expect(() => moneyForTime(85.5, 3600)).toThrow("hourlyRateMinor must be integer minor units, got 85.5");
    expect(() => moneyForTime(100, Number.NaN)).toThrow("seconds must be a non-negative finite number, got NaN");
  });

  it("explains the setting in three lines", () => {
    expect(billingExplanation(60, "start")[0]).toBe("Time is billed in 1-hour increments, each one charged in full as soon as it starts.");
    expect(billingExplanation(240, "end")[0]).toBe("Time is billed in 240-minute increments, each one charged only once it is complete.");
    expect(billingExplanation(6, "start")[1]).toMatch(/^Every entry is rounded on its own/);
    expect(billingExplanation(15, "start")[1]).toMatch(/^Rounding applies to each task's total/);
  });

  it("reads odd synced settings as safe ones", () => {
    expect(readBillingSettings({ incrementMinutes: "x", currency: "  ", billingMode: 3 })).toEqual({
      retainerMinor: null,
      incrementMinutes: 1,
      billingMode: "start",
      currency: "GBP",
      periodStart: "first-of-month",
      retainerBurnPct: null,
    });
  });
});

describe("hours shown", () => {
  // Whole minutes billed by the minute: the worked and billed figures are the same number,
  // on the timesheet and in its workbook.
  it.each([
    [1, "0.02"],
    [4, "0.07"],
    [29, "0.48"],
    [30, "0.50"],
    [31, "0.52"],
    [59, "0.98"],
    [61, "1.02"],
  ])("%i minutes read %s worked and billed", (minutes, shown) => {
    const settings = { incrementMinutes: 1, billingMode: "start" };
    const row = summariseByCategory([entry({ durationSeconds: minutes * min })], settings, new Map()).rows[0];
    expect([hoursText(row.workedSeconds), hoursText(row.billedSeconds)]).toEqual([shown, shown]);
    expect(hoursOf(minutes * min)).toBe(Number(shown));
  });

  it("rounds halves up and reads seconds past a whole minute as they are", () => {
    expect(hoursText(18)).toBe("0.01");
    expect(hoursText(17)).toBe("0.00");
    // Three and a half minutes worked, billed as four started minutes.
    const row = summariseByCategory([entry({ durationSeconds: 210 })], { incrementMinutes: 1, billingMode: "start" }, new Map()).rows[0];
    expect([hoursText(row.workedSeconds), hoursText(row.billedSeconds)]).toEqual(["0.06", "0.07"]);
  });
});

describe("category summary", () => {
  const rates = (pairs: Record<string, RatePair>) => new Map(Object.entries(pairs));
  const k = (e: TimeEntry) => rateKey(e);

  it("rounds per rate group, values cost as worked and billable as billed", () => {
    const a = entry({ id: "a", durationSeconds: 10 * min });
    const b = entry({ id: "b", durationSeconds: 25 * min });
    const meet = entry({ id: "m", categoryId: "c2", categoryName: "Admin", chargeable: false, durationSeconds: 50 * min });
    const r = rates({ [k(a)]: { costMinor: 6000, billMinor: 12000 }, [k(meet)]: { costMinor: 6000, billMinor: 12000 } });
    const s = summariseByCategory([a, b, meet], { incrementMinutes: 15, billingMode: "start" }, r);
    expect(s.rows.map((x) => x.name)).toEqual(["Admin", "Design"]); // by worked, largest first
    const design = s.rows[1];
    expect(design).toMatchObject({ workedSeconds: 35 * min, billedSeconds: 45 * min, costMinor: 3500, billableMinor: 9000, plMinor: 5500 });
    expect(s.rows[0]).toMatchObject({ billedSeconds: 60 * min, billableMinor: 0, costMinor: 5000, plMinor: -5000 });
    expect(s.totalWorkedSeconds).toBe(85 * min);
    expect(s.totalPlMinor).toBe(500);
  });

  it("rounds each entry on its own at 6 minutes and under end mode", () => {
    const es = [entry({ id: "a", durationSeconds: 1 * min }), entry({ id: "b", durationSeconds: 7 * min })];
    expect(summariseByCategory(es, { incrementMinutes: 6, billingMode: "start" }, new Map()).rows[0].billedSeconds).toBe(18 * min);
    expect(summariseByCategory(es, { incrementMinutes: 6, billingMode: "end" }, new Map()).rows[0].billedSeconds).toBe(6 * min);
  });

  it("rounds time at two rates of one category separately", () => {
    const a = entry({ id: "a", durationSeconds: 10 * min, startedAtUnix: at(2025, 3, 10) });
    const b = entry({ id: "b", durationSeconds: 10 * min, startedAtUnix: at(2025, 3, 11) });
    const r = rates({ [k(a)]: { costMinor: 0, billMinor: 6000 }, [k(b)]: { costMinor: 0, billMinor: 9000 } });
    const s = summariseByCategory([a, b], { incrementMinutes: 15, billingMode: "start" }, r);
    expect(s.rows[0].billedSeconds).toBe(30 * min);
    expect(s.rows[0].billableMinor).toBe(1500 + 2250);
  });

  it("values one entry on its own", () => {
    const e = entry({ durationSeconds: 7 * min });
    const r = rates({ [k(e)]: { costMinor: 3000, billMinor: 6000 } });
    expect(valueEntry(e, r, { incrementMinutes: 6, billingMode: "start" })).toEqual({ costMinor: 350, billableMinor: 1200, plMinor: 850, costRateMinor: 3000, billRateMinor: 6000 });
    expect(valueEntry(e, r, { incrementMinutes: 15, billingMode: "start" }).billableMinor).toBe(700);
    expect(valueEntry({ ...e, chargeable: false }, r, { incrementMinutes: 15, billingMode: "start" }).billableMinor).toBe(0);
  });
});

describe("rates for time entries", () => {
  const es = [
    entry({ id: "a", startedAtUnix: at(2025, 3, 10) }),
    entry({ id: "b", startedAtUnix: at(2025, 3, 12) }),
    entry({ id: "c", startedAtUnix: at(2025, 3, 14) }),
    entry({ id: "d", account: "acc-2", startedAtUnix: at(2025, 3, 12) }),
  ];

  it("asks the first and last day only when they agree", async () => {
    const resolve = vi.fn(async () => ({ costRate: 50, billRate: 85.5 }));
    const m = await lookupEntryRates("ws", es, "me", resolve);
    expect(resolve).toHaveBeenCalledTimes(4); // two for the own group, two for acc-2's single day
    expect(m.get("|c1|2025-03-12")).toEqual({ costMinor: 5000, billMinor: 8550 });
    expect(resolve).toHaveBeenCalledWith({ workspaceId: "ws", categoryId: "c1", date: "2025-03-10", personId: "me" });
    expect(resolve).toHaveBeenCalledWith({ workspaceId: "ws", categoryId: "c1", date: "2025-03-12", personId: "acc-2" });
  });

  it("held by group, the rates read as the map of every entry's key, and value entries as a plain map does", async () => {
    const resolve = vi.fn(async ({ date, personId }: { date: string; personId: string | null }) => ({ costRate: personId === "acc-2" ? 30 : date === "2025-03-14" ? 60 : 50, billRate: 90 }));
    const m = await lookupEntryRates("ws", es, null, resolve);
    const keys = es.map(rateKey);
    expect([...m.keys()].sort()).toEqual([...keys].sort());
    expect(m.size).toBe(4);
    expect(m.get("|c1|2025-03-11")).toBeUndefined();
    expect(m.has("acc-2|c1|2025-03-12")).toBe(true);
    expect(m.get("acc-2|c1|2025-03-12")).toEqual({ costMinor: 3000, billMinor: 9000 });
    const plain = new Map(m);
    const settings = { incrementMinutes: 15, billingMode: "start" as const, currency: "GBP" };
    expect(summariseByCategory(es, settings, m)).toEqual(summariseByCategory(es, settings, plain));
    for (const e of es) expect(valueEntry(e, m, settings)).toEqual(valueEntry(e, plain, settings));
  });

  it("asks every day when the end days differ, and a failed call is no rate", async () => {
    const resolve = vi.fn(async ({ date }: { date: string }) => {
      if (date === "2025-03-12") throw new Error("offline");
      return { costRate: date === "2025-03-14" ? 60 : 50, billRate: null };
    });
    const m = await lookupEntryRates("ws", es.slice(0, 3), null, resolve);
    expect(resolve).toHaveBeenCalledTimes(5);
    expect(m.get("|c1|2025-03-10")).toEqual({ costMinor: 5000, billMinor: 0 });
    expect(m.get("|c1|2025-03-12")).toEqual({ costMinor: 0, billMinor: 0 });
    expect(m.get("|c1|2025-03-14")).toEqual({ costMinor: 6000, billMinor: 0 });
  });

  it("values each day at its band when a rate changes and changes back inside the period", async () => {
    // 50 on the 10th, 60 from the 12th, 50 again from the 13th: both ends say 50.
    const rateOn = (date: string) => (date >= "2025-03-12" && date < "2025-03-13" ? 60 : 50);
    const resolve = vi.fn(async ({ date }: { date: string }) => ({ costRate: null, billRate: rateOn(date) }));
    const bands = vi.fn(async (ws: string) =>
      ws === "ws"
        ? [
            { workspaceId: "ws", personId: "local", categoryId: null, effectiveFrom: "1970-01-01" },
            { workspaceId: "ws", personId: "local", categoryId: null, effectiveFrom: "2025-03-12" },
            { workspaceId: "ws", personId: "local", categoryId: null, effectiveFrom: "2025-03-13" },
          ]
        : [],
    );
    const own = es.slice(0, 3);
    const m = await lookupEntryRates("ws", own, null, resolve, bands);
    expect(bands.mock.calls.map((c) => c[0])).toEqual(["ws", ""]);
    expect(m.get("|c1|2025-03-12")).toEqual({ costMinor: 0, billMinor: 6000 });
    expect(m.get("|c1|2025-03-14")).toEqual({ costMinor: 0, billMinor: 5000 });
    expect(resolve).toHaveBeenCalledTimes(5);

    // Bands of other cells (another category, another person) leave the shortcut in place;
    // so does a band starting on the first day itself.
    const other = vi.fn(async () => [
      { workspaceId: "ws", personId: "local", categoryId: "c9", effectiveFrom: "2025-03-12" },
      { workspaceId: "ws", personId: "acc-7", categoryId: null, effectiveFrom: "2025-03-12" },
      { workspaceId: null, personId: "local", categoryId: null, effectiveFrom: "2025-03-10" },
    ]);
    const steady = vi.fn(async () => ({ costRate: null, billRate: 50 }));
    await lookupEntryRates("ws", own, null, steady, other);
    expect(steady).toHaveBeenCalledTimes(2);

    // A band on the global sheet between the ends counts, and so does bands that cannot be read.
    const global = vi.fn(async (ws: string) => (ws === "" ? [{ workspaceId: null, personId: "local", categoryId: "c1", effectiveFrom: "2025-03-14" }] : []));
    const again = vi.fn(async () => ({ costRate: null, billRate: 50 }));
    await lookupEntryRates("ws", own, null, again, global);
    expect(again).toHaveBeenCalledTimes(5);
    const unread = vi.fn(async () => ({ costRate: null, billRate: 50 }));
    await lookupEntryRates("ws", own, null, unread, async () => Promise.reject(new Error("offline")));
    expect(unread).toHaveBeenCalledTimes(5);
  });

  it("turns rates into hundredths through their decimal text", async () => {
    const m = await lookupEntryRates("ws", es.slice(0, 1), null, async () => ({ costRate: 1.005, billRate: 0.125 }));
    expect(m.get("|c1|2025-03-10")).toEqual({ costMinor: 101, billMinor: 13 });
  });

  it("without a rate lookup every entry is at no rate", async () => {
    expect((await lookupEntryRates("ws", es, null, null)).size).toBe(0);
  });
});

describe("billing periods", () => {
  it.each([
    ["day-31", "last-day"],
    ["day-1", "first-of-month"],
    ["first-of-month", "first-of-month"],
    ["  DAY-15 ", "day-15"],
    ["weekly-mon", "weekly-mon"],
    ["every_monday", "weekly-mon"],
    ["start_of_every_quarter", "quarterly"],
    ["every-4-weeks-from-2025-01-06", "every-4-weeks-from-2025-01-06"],
    ["every-53-weeks-from-2025-01-06", "first-of-month"],
    ["every-0-weeks-from-2025-01-06", "first-of-month"],
    ["every-4-weeks-from-2025-13-01", "first-of-month"],
    ["every-4-weeks-from-2025-02-30", "first-of-month"],
    ["day-32", "first-of-month"],
    ["", "first-of-month"],
  ])("%s reads as %s", (text, normal) => {
    expect(formatPeriodRule(parsePeriodRule(text))).toBe(normal);
  });

  it.each([
    { rule: "day-30", on: new Date(2025, 2, 15), start: "2025-02-28", end: "2025-03-30" },
    { rule: "last-day", on: new Date(2025, 0, 31), start: "2025-01-31", end: "2025-02-28" },
    { rule: "day-31", on: new Date(2025, 3, 30), start: "2025-04-30", end: "2025-05-31" },
    { rule: "every-4-weeks-from-2025-01-06", on: new Date(2025, 0, 5), start: "2024-12-09", end: "2025-01-06" },
    { rule: "weekly-mon", on: new Date(2025, 2, 16), start: "2025-03-10", end: "2025-03-17" },
    { rule: "quarterly", on: new Date(2025, 4, 20), start: "2025-04-01", end: "2025-07-01" },
    { rule: "first-of-month", on: new Date(2025, 2, 1), start: "2025-03-01", end: "2025-04-01" },
  ])("$rule: $start to $end", ({ rule, on, start, end }) => {
    const p = currentPeriod(on, parsePeriodRule(rule));
    expect([ymd(p.start), ymd(p.end)]).toEqual([start, end]);
  });

  it("steps back whole periods and names them", () => {
    const today = new Date(2025, 2, 15);
    const prev = periodBefore(today, parsePeriodRule("first-of-month"), 3);
    expect(ymd(prev.start)).toBe("2024-12-01");
    expect(periodLabel(prev, parsePeriodRule("first-of-month"), today)).toBe("December 2024");
    const q = currentPeriod(today, parsePeriodRule("quarterly"));
    expect(periodLabel(q, parsePeriodRule("quarterly"), today)).toBe("Jan - Mar");
    const w = periodBefore(today, parsePeriodRule("every-4-weeks-from-2024-12-09"), 3);
    expect(periodLabel(w, parsePeriodRule("every-4-weeks-from-2024-12-09"), today)).toBe("9 Dec 2024 - 5 Jan 2025");
  });

  it("offers today, this week and six periods, the first marked current", () => {
    const cs = periodChoices(new Date(2025, 2, 15), 5, parsePeriodRule("first-of-month"));
    expect(cs.map((c) => c.key)).toEqual(["today", "week", "month-2025-2", "month-2025-1", "month-2025-0", "month-2024-11", "month-2024-10", "month-2024-9"]);
    expect(cs[2].current).toBe(true);
    expect(periodChoices(new Date(2025, 2, 15), 1, parsePeriodRule("weekly-mon")).map((c) => c.key)).toEqual(["today", "week-2025-03-10", "week-2025-03-03"]);
  });

  it("reads a custom range, refusing a backwards one", () => {
    const c = customPeriod("2025-03-01", "2025-03-31")!;
    expect(c.key).toBe("custom-2025-03-01-2025-03-31");
    expect(c.label).toBe("1 Mar - 31 Mar 2025");
    expect(c.endUnix - c.startUnix).toBeGreaterThanOrEqual(31 * 86400 - 3600);
    expect(customPeriod("2025-03-02", "2025-03-01")).toBeNull();
    expect(customPeriod("2025-02-30", "2025-03-01")).toBeNull();
  });
});
