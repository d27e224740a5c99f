import { describe, expect, it } from "vitest";
import { currentWindow, filterCounts, filtered, raisedIn, workspacesToRaise, type OverviewWorkspace } from "./logic";

// Every date here is made in the zone the tests run in, so the cases hold on both sides of UTC.
const local = (y: number, m: number, d: number) => Math.floor(new Date(y, m - 1, d).getTime() / 1000);
const ws = (id: string, over: Partial<OverviewWorkspace> = {}): OverviewWorkspace => ({ id, name: id, colour: "#123", parentId: null, archivedAt: null, ...over });

describe("the current billing period", () => {
  it.each([
    ["day-31 on 10 February runs from 31 January to the last day of February", "day-31", [2025, 2, 10], [2025, 1, 31], [2025, 2, 28]],
    ["day-1 falls through to monthly on day 1", "day-1", [2025, 3, 15], [2025, 3, 1], [2025, 4, 1]],
    ["nothing set is monthly on day 1", null, [2025, 3, 15], [2025, 3, 1], [2025, 4, 1]],
    ["a 2-week cycle anchored after today counts back in whole cycles", "every-2-weeks-from-2025-03-31", [2025, 3, 15], [2025, 3, 3], [2025, 3, 17]],
    ["quarterly, in any case and spacing", " Quarterly ", [2025, 5, 20], [2025, 4, 1], [2025, 7, 1]],
  ] as const)("%s", (_, rule, today, start, end) => {
    expect(currentWindow(rule, new Date(today[0], today[1] - 1, today[2], 12))).toEqual({ start: local(start[0], start[1], start[2]), end: local(end[0], end[1], end[2]) });
  });
});

describe("to raise this month", () => {
  const now = new Date(2025, 2, 15, 12);
  const march = { start: local(2025, 3, 1), end: local(2025, 4, 1) };
  const terms = new Map([
    ["a", { retainerMinor: 70000, periodStart: "first-of-month" }],
    ["b", { retainerMinor: 50000, periodStart: null }],
    ["c", { retainerMinor: 0, periodStart: null }],
    ["child", { retainerMinor: 10000, periodStart: null }],
    ["old", { retainerMinor: 10000, periodStart: null }],
  ]);
  // The period and the invoices are days of the zone the tests run in, as the screen's are:
  // pinning another zone here would read the fixture's local days through that zone.
  it("lists top-level active retainer workspaces without an invoice overlapping the period, in the list's order", () => {
    const workspaces = [ws("b"), ws("a"), ws("c"), ws("child", { parentId: "a" }), ws("old", { archivedAt: "2025-01-01" }), ws("failed")];
    // A draft covering the period counts; one ending exactly where the period starts does not.
    const invoices = [
      { wsId: "a", periodStart: march.start, periodEnd: march.end },
      { wsId: "b", periodStart: local(2025, 2, 1), periodEnd: march.start },
      { wsId: "b", periodStart: null, periodEnd: march.end },
    ];
    expect(workspacesToRaise(workspaces, invoices, terms, now).map((w) => w.id)).toEqual(["b"]);
    // The first and the last local minute of the month, whichever day it is in UTC then.
    for (const at of [new Date(2025, 2, 1, 0, 1), new Date(2025, 2, 31, 23, 59)])
      expect(workspacesToRaise(workspaces, invoices, terms, at).map((w) => w.id)).toEqual(["b"]);
    expect(workspacesToRaise(workspaces, invoices, terms, new Date(2025, 3, 1, 0, 1)).map((w) => w.id)).toEqual(["b", "a"]);
    expect(raisedIn(invoices, "a", march)).toBe(true);
    expect(raisedIn([{ wsId: "a", periodStart: march.end, periodEnd: local(2025, 5, 1) }], "a", march)).toBe(false);
  });
});

describe("filter chips", () => {
  it("count every derived status; a raised invoice later paid is Sent", () => {
    const now = 1_750_000_000;
    const list = [
      { status: "draft", provider: null, paidAt: null, dueDate: null },
      { status: "finalised", provider: "xero", paidAt: now - 5, dueDate: now - 100 },
      { status: "finalised", provider: null, paidAt: null, dueDate: now - 10 },
      { status: "finalised", provider: null, paidAt: null, dueDate: now + 10 },
      { status: "finalised", provider: null, paidAt: now, dueDate: null },
    ];
    expect(filterCounts(list, now)).toEqual({ all: 5, draft: 1, sent: 1, outstanding: 1, overdue: 1, paid: 1 });
    expect(filtered(list, "sent", now)).toEqual([list[1]]);
    expect(filtered(list, "all", now)).toHaveLength(5);
  });
});
