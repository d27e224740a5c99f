(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/London";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_BILLING, periodChoices, type BillingSettings, type RateMap, type TimeEntry } from "../../model/time/billing";
import {
  burnColour,
  changeOf,
  discrepancy,
  donutSlices,
  durationText,
  monthLabel,
  monthName,
  monthTotals,
  monthWorkspaceRows,
  personRows,
  projectRows,
  retainerUse,
  shortMoney,
  type DashWorkspace,
  type WorkspaceMonthRow,
} from "./logic";

const GBP: BillingSettings = { ...DEFAULT_BILLING, currency: "GBP" };
let n = 0;
const entry = (over: Partial<TimeEntry>): TimeEntry => ({
  id: `e${n++}`, account: null, categoryId: "c", categoryName: "Dev", chargeable: true, startedAtUnix: 1772400000, durationSeconds: 3600, projectId: null, note: null, invoiceId: null, ...over,
});
// Every entry at cost 40/h and bill 100/h, whoever logged it.
const flatRates = (entries: readonly TimeEntry[]): RateMap => {
  const m = new Map<string, { costMinor: number; billMinor: number }>();
  for (const e of entries) m.set(`${e.account ?? ""}|${e.categoryId}|2026-03-01`, { costMinor: 4000, billMinor: 10000 });
  return m;
};
const ws = (id: string, parentId: string | null = null): DashWorkspace => ({ id, name: id.toUpperCase(), colour: "#123456", parentId });
const march = { startUnix: 1772323200, endUnix: 1775001600 };

afterEach(() => vi.useRealTimers());

describe("display forms", () => {
  it.each([
    [0, "0:00:00"], [300, "0:05:00"], [99015, "27:30:15"], [59.9, "0:00:59"], [-5, "0:00:00"],
  ])("durationText(%s) is %s", (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [123456, "£1,235"], [-123456, "\u2212£1,235"], [49, "£0"], [0, "£0"],
  ])("shortMoney(%s) is %s", (m, text) => expect(shortMoney(m, "en-GB")).toBe(text));

  it.each([
    [66500, 70000, 95, "#E24B4A"], [49000, 70000, 70, "#EF9F27"], [10000, 70000, 14, "#378ADD"], [140000, 70000, 200, "#E24B4A"],
  ])("billable %s of retainer %s is %s%% in %s", (b, r, pct, colour) => {
    expect(retainerUse(b, r)).toBe(pct);
    expect(burnColour(pct)).toBe(colour);
  });

  it("a missing or zero retainer has no use", () => {
    expect(retainerUse(100, null)).toBeNull();
    expect(retainerUse(100, 0)).toBeNull();
  });

  it.each([
    [150, 100, false, { text: "50%", direction: "up" }],
    [50, -100, false, { text: "150%", direction: "up" }],
    [80, 100, false, { text: "20%", direction: "down" }],
    [100, 100, false, { text: "0%", direction: "flat" }],
    [42.4, 40, true, { text: "2pt", direction: "up" }],
  ])("changeOf(%s, %s)", (cur, prev, points, want) => expect(changeOf(cur, prev, points)).toMatchObject(want));

  it("no change without a previous amount or from zero", () => {
    expect(changeOf(5, null)).toBeNull();
    expect(changeOf(5, 0)).toBeNull();
    expect(changeOf(5, null, true)).toBeNull();
  });
});

describe("month list and texts", () => {
  it("twelve months newest first, March spanning the clock change", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 3, 10, 12));
    const months = periodChoices(new Date(), 11).filter((p) => p.key.startsWith("month-"));
    expect(months).toHaveLength(12);
    expect(months.map(monthLabel).slice(0, 3)).toEqual(["April 2026", "March 2026", "February 2026"]);
    expect(months[11].key).toBe("month-2025-4");
    const mar = months[1];
    expect(mar.endUnix - mar.startUnix).toBe(31 * 86400 - 3600);
    expect(new Date(mar.endUnix * 1000).getHours()).toBe(0);
    expect(monthName(mar)).toBe("March");
  });

  it("other keys use their label; no month reads last month", () => {
    expect(monthLabel({ key: "week", label: "This week" })).toBe("This week");
    expect(monthName(null)).toBe("last month");
  });
});

describe("monthWorkspaceRows", () => {
  const src = (byWs: Record<string, TimeEntry[]>) => ({
    entries: async (id: string) => byWs[id] ?? [],
    rates: async (_id: string, es: readonly TimeEntry[]) => flatRates(es),
  });

  it("adds sub-workspaces into their parent, keeps retainer-only rows, drops empty ones", async () => {
    const list = [ws("a"), ws("a1", "a"), ws("a2", "a"), ws("b"), ws("c"), ws("orphan", "gone")];
    const settings = new Map([["a", GBP], ["b", { ...GBP, retainerMinor: 70000, currency: "EUR" }], ["c", GBP]]);
    const rows = await monthWorkspaceRows(list, settings, march, new Map(), src({ a: [entry({})], a1: [entry({ durationSeconds: 1800 })], a2: [entry({})], orphan: [entry({})] }));
    expect(rows.map((r) => [r.id, r.workedSeconds, r.costMinor, r.billableMinor, r.plMinor, r.subCount, r.retainerMinor, r.currency])).toEqual([
      ["a", 9000, 10000, 25000, 15000, 2, null, "GBP"],
      ["b", 0, 0, 0, 0, 0, 70000, "EUR"],
    ]);
    expect(monthTotals(rows)).toEqual({ worked: 9000, cost: 10000, billable: 25000, pl: 15000, retainer: 70000, retainerBillable: 0, clients: 2, retainerClients: 1 });
  });

  it("in a member workspace only own time counts, at cost, as earnings", async () => {
    const mine = [entry({ account: "me1", durationSeconds: 7200 }), entry({ account: "other", durationSeconds: 7200 })];
    const seen: (string | null)[] = [];
    const rows = await monthWorkspaceRows([ws("m")], new Map([["m", { ...GBP, retainerMinor: 5000 }]]), march, new Map([["m", "me1"]]), {
      entries: async () => mine,
      rates: async (_id, es, person) => (seen.push(person), flatRates(es)),
    });
    expect(seen).toEqual(["me1"]);
    expect(rows[0]).toMatchObject({ workedSeconds: 7200, costMinor: 0, billableMinor: 8000, plMinor: 8000, retainerMinor: null });
  });

  it("a failing read abandons the whole month", async () => {
    await expect(monthWorkspaceRows([ws("a")], new Map(), march, new Map(), { entries: () => Promise.reject(new Error("no")), rates: async () => new Map() })).rejects.toThrow("no");
  });
});

describe("personRows", () => {
  it("names people from the roster, You for own time, Teammate otherwise; by billed", () => {
    const es = [entry({}), entry({ account: "me1" }), entry({ account: "t1", durationSeconds: 7200 }), entry({ account: "t2", durationSeconds: 1800 }), entry({ account: "t3", durationSeconds: 60 })];
    const rows = personRows(es, GBP, flatRates(es), "me1", [{ accountId: "t1", name: "Ann" }, { accountId: "t2", name: null, email: "bo@x.test" }]);
    expect(rows.map((r) => [r.account, r.name, r.worked, r.cost, r.billed])).toEqual([
      ["me", "You", 7200, 8000, 20000],
      ["t1", "Ann", 7200, 8000, 20000],
      ["t2", "bo@x.test", 1800, 2000, 5000],
      ["t3", "Teammate", 60, 67, 167],
    ]);
  });

  it("nothing without settings", () => expect(personRows([entry({})], null, new Map(), null, [])).toEqual([]));
});

describe("project rows", () => {
  it("ten 10-minute entries rounded to 15 differ from the billable total by more than the slack", () => {
    const s = { ...GBP, incrementMinutes: 15, billingMode: "start" };
    const es = Array.from({ length: 10 }, () => entry({ durationSeconds: 600, projectId: "p" }));
    const rates = new Map([["|c|2026-03-01", { costMinor: 0, billMinor: 6000 }]]);
    const { rows, lines } = projectRows([{ entries: es, rates, settings: s, member: false }], new Map([["p", "Site"]]));
    expect(rows).toEqual([{ key: "p", label: "Site", kind: "project", seconds: 6000, billableMinor: 10000 }]);
    expect(discrepancy(rows, lines, 10500)).toBe(true);
    expect(discrepancy(rows, lines, 10004)).toBe(false);
  });

  it("no project last, an unnamed project as unknown", () => {
    const es = [entry({ projectId: null }), entry({ projectId: "gone", durationSeconds: 60 }), entry({ projectId: "p", durationSeconds: 60 })];
    const { rows } = projectRows([{ entries: es, rates: flatRates(es), settings: GBP, member: false }], new Map([["p", "Site"]]));
    expect(rows.map((r) => r.label)).toEqual(["Site", "Unknown project", "No project"]);
  });
});

describe("donut", () => {
  it("four largest and the rest as Others", () => {
    const rows = [60, 50, 40, 30, 20, 10, 0].map((b, i) => ({ id: `w${i}`, name: `W${i}`, colour: "#000", billableMinor: b * 100 }) as WorkspaceMonthRow);
    const s = donutSlices(rows);
    expect(s.map((x) => [x.label, x.value])).toEqual([["W0", 6000], ["W1", 5000], ["W2", 4000], ["W3", 3000], ["Others", 3000]]);
    expect(s[4].colour).toBe("#c7c7d6");
  });
});
