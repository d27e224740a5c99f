import { describe, expect, it } from "vitest";
import { entry } from "../calendar/testEntry";
import {
  NO_FILTERS, amountMinor, amountText, boardReadOnly, buildColumns, buildRow, cardHits, celebrates, columnColour, dropSortOrder,
  dueSoon, duplicateInput, filtersSet, keepUnchanged, loggedTime, majorMoney, overdueDays, pageTotals, pastThreshold, projectRowLine,
  reorderedIds, safeColour, searchQuery, searchRows, type BoardStatus, type Project, type ProjectBoard,
} from "./logic";

const NOW = Math.floor(new Date(2025, 2, 12, 12, 0).getTime() / 1000);
const status = (id: string, sortOrder: number, name = id, isDone = false): BoardStatus => ({ id, projectId: "p", name, sortOrder, isDone });
export const project = (over: Partial<Project> = {}): Project => ({
  id: "p", workspaceId: "W", name: "Site", description: null, colour: "#534AB7", leadUserId: null, startDate: null, dueDate: null,
  status: "active", priority: 1, billingType: "hourly", feeAmount: null, budgetAmount: null, currency: null, sortOrder: 0, archived: false, ...over,
});

describe("columns", () => {
  const board = (cards: ReturnType<typeof entry>[]): ProjectBoard => ({ project: project(), statuses: [status("b", 1), status("a", 0), status("c", 1)], cards });
  it("sorts by order keeping ties, and files unknown or missing columns under the first", () => {
    const { columns } = buildColumns(board([entry({ id: "1", statusId: "gone" }), entry({ id: "2", statusId: null }), entry({ id: "3", statusId: "c" })]), NO_FILTERS, null, NOW);
    expect(columns.map((c) => c.status.id)).toEqual(["a", "b", "c"]);
    expect(columns[0].cards.map((c) => c.id)).toEqual(["1", "2"]);
    expect(columns[2].cards.map((c) => c.id)).toEqual(["3"]);
  });
  it("shows cards nowhere on a board without columns", () => {
    const { columns, hidden } = buildColumns({ project: project(), statuses: [], cards: [entry()] }, NO_FILTERS, null, NOW);
    expect(columns).toEqual([]);
    expect(hidden).toBe(0);
  });
  it("counts what each filter hides", () => {
    const cards = [
      entry({ id: "1", title: "Write copy", priority: 2, assigneeUserId: "me" }),
      entry({ id: "2", title: "Logo", notes: "COPY deck", priority: 0 }),
      entry({ id: "3", title: "Deploy", assigneeUserId: "bob", dueUnix: NOW - 3 * 86_400 - 5 }),
      entry({ id: "4", title: "QA", dueUnix: NOW + 2 * 86_400 }),
    ];
    const cases: [Partial<typeof NO_FILTERS>, string[]][] = [
      [{ search: "  copy " }, ["1", "2"]],
      [{ priority: 2 }, ["1"]],
      [{ priority: 0 }, ["2"]],
      [{ assignee: "me" }, ["1"]],
      [{ assignee: "none" }, ["2", "4"]],
      [{ assignee: "bob" }, ["3"]],
      [{ due: "overdue" }, ["3"]],
      [{ due: "soon" }, ["4"]],
      [{ search: "copy", priority: 0 }, ["2"]],
    ];
    for (const [f, ids] of cases) {
      const filters = { ...NO_FILTERS, ...f };
      const { columns, hidden } = buildColumns({ project: project(), statuses: [status("a", 0)], cards }, filters, "me", NOW);
      expect(columns[0].cards.map((c) => c.id), JSON.stringify(f)).toEqual(ids);
      expect(hidden).toBe(4 - ids.length);
      expect(filtersSet(filters)).toBe(true);
    }
    expect(filtersSet({ ...NO_FILTERS, search: "  " })).toBe(false);
  });
  it("keeps a card read again as the same object only when none of its data changed", () => {
    const first = entry({ id: "1", statusId: "a", attendeeEmails: ["ann@x.test"] });
    const prev = board([first, entry({ id: "2", statusId: "a" })]);
    const cases: [string, Partial<ReturnType<typeof entry>>, boolean][] = [
      ["unchanged", {}, true],
      ["moved", { statusId: "b" }, false],
      ["a nested list changed", { attendeeEmails: ["bob@x.test"] }, false],
      ["a list grew", { attendeeEmails: ["ann@x.test", "bob@x.test"] }, false],
      ["a field cleared", { attendeeEmails: null }, false],
    ];
    for (const [what, over, kept] of cases) {
      // Read again: fresh objects, as the backend's answer always is.
      const next = board([{ ...structuredClone(first), ...over }, entry({ id: "3", statusId: "a" })]);
      const merged = keepUnchanged(prev, next);
      expect(merged.cards[0] === first, what).toBe(kept);
      expect(merged.cards[0], what).toEqual(next.cards[0]);
      expect(merged.cards.map((c) => c.id), what).toEqual(["1", "3"]);
      expect(merged.statuses, what).toEqual(prev.statuses);
    }
    const fresh = board([entry({ id: "1" })]);
    expect(keepUnchanged(null, fresh)).toBe(fresh);
  });
});

describe("days", () => {
  const day = (offset: number) => {
    const d = new Date(2025, 2, 12 + offset);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  };
  it.each([
    ["completed", entry({ dueUnix: NOW - 9 * 86_400, completedAt: NOW }), 0],
    ["repeating", entry({ dueUnix: NOW - 9 * 86_400, recurrenceRule: "FREQ=DAILY" }), 0],
    ["due later", entry({ dueUnix: NOW + 10 }), 0],
    ["due a minute ago", entry({ dueUnix: NOW - 60 }), 1],
    ["due 3.5 days ago", entry({ dueUnix: NOW - 3.5 * 86_400 }), 3],
    ["end time when no due", entry({ endUnix: NOW - 2 * 86_400 }), 2],
    ["planned two days ago", entry({ plannedDate: day(-2) }), 2],
    ["planned today", entry({ plannedDate: day(0) }), 0],
  ])("overdue days: %s", (_n, c, want) => expect(overdueDays(c, NOW)).toBe(want));
  it.each([
    ["due in 7 days exactly", entry({ dueUnix: NOW + 604_800 }), true],
    ["due in 8 days", entry({ dueUnix: NOW + 604_801 }), false],
    ["planned tomorrow", entry({ plannedDate: day(1) }), true],
    ["overdue", entry({ dueUnix: NOW - 1 }), false],
    ["done", entry({ dueUnix: NOW + 60, completedAt: 1 }), false],
    ["nothing", entry(), false],
  ])("due soon: %s", (_n, c, want) => expect(dueSoon(c, NOW)).toBe(want));
});

describe("colours and dragging", () => {
  it("hashes the column id into the eight dots", () => {
    // "a" is 97: 97 % 8 = 1; "ab" is 97 * 31 + 98 = 3105: 3105 % 8 = 1; "" is 0.
    expect(columnColour("")).toBe("#579bfc");
    expect(columnColour("a")).toBe("#a25ddc");
    expect(columnColour("ab")).toBe("#a25ddc");
    // Long ids wrap as unsigned 32-bit numbers and never give a negative index.
    expect(["#579bfc", "#a25ddc", "#fdab3d", "#e2445c", "#ff5ac4", "#784bd1", "#0086c0", "#9cd326"]).toContain(columnColour("f".repeat(200)));
  });
  it("paints only plain hex colours", () => {
    expect(safeColour("#abc")).toBe("#abc");
    expect(safeColour("#A1B2C3")).toBe("#A1B2C3");
    expect(safeColour("red;background:url(x)")).toBe("#534ab7");
    expect(safeColour("#abcd")).toBe("#534ab7");
  });
  it("starts a drag from 4 pixels", () => {
    expect(pastThreshold(3, 0)).toBe(false);
    expect(pastThreshold(2.8, 2.8)).toBe(false);
    expect(pastThreshold(0, -4)).toBe(true);
    expect(pastThreshold(3, 3)).toBe(true);
  });
  it("drops at the end of the target column", () => {
    const col = (orders: number[]) => ({ status: status("a", 0), cards: orders.map((o) => entry({ sortOrder: o })) });
    expect(dropSortOrder(col([]))).toBe(1);
    expect(dropSortOrder(col([-5]))).toBe(1);
    expect(dropSortOrder(col([2, 7, 3]))).toBe(8);
  });
  it("reorders columns into the target's place", () => {
    expect(reorderedIds(["a", "b", "c"], "c", "a")).toEqual(["c", "a", "b"]);
    expect(reorderedIds(["a", "b", "c"], "a", "c")).toEqual(["b", "c", "a"]);
    expect(reorderedIds(["a", "b", "c"], "b", "b")).toBeNull();
  });
  it("celebrates only a move from another column into a finishing one", () => {
    const to = (name: string) => ({ status: status("t", 0, name), cards: [] });
    expect(celebrates("x", to("Shipped"))).toBe(true);
    expect(celebrates("t", to("Shipped"))).toBe(false);
    expect(celebrates("x", to("Delivered"))).toBe(false);
    expect(celebrates(null, to("ALL COMPLETE"))).toBe(true);
  });
  it("reads the board as read-only only for a member with read or no projects access", () => {
    const ms = [
      { workspaceId: "R", role: "member", permissions: { projects: "read" } },
      { workspaceId: "N", role: "member", permissions: { projects: "none" } },
      { workspaceId: "A", role: "admin", permissions: { projects: "none" } },
      { workspaceId: "M", role: "member", permissions: {} },
    ];
    expect(["R", "N", "A", "M", "X"].map((w) => boardReadOnly(w, ms))).toEqual([true, true, false, false, false]);
    expect(boardReadOnly(null, ms)).toBe(false);
    expect(boardReadOnly("R", null)).toBe(false);
  });
});

describe("money", () => {
  it("shows minor units in major units after the currency's sign", () => {
    expect(majorMoney(250, "GBP")).toBe("£2.5");
    expect(majorMoney(123456, "AUD")).toBe(`A$${(1234.56).toLocaleString()}`);
    expect(majorMoney(100, "CAD")).toBe("C$1");
    expect(majorMoney(100, "NZD")).toBe("NZ$1");
    expect(majorMoney(100, "CHF")).toBe("CHF 1");
    expect(majorMoney(100, null)).toBe("1");
  });
  it("reads the form's amount back as the stored value", () => {
    expect(amountText(250)).toBe("2.5");
    expect(amountMinor(amountText(250))).toBe(250);
    expect(amountMinor("19.999")).toBe(2000);
    expect(amountMinor("")).toBeNull();
    expect(amountMinor("abc")).toBeNull();
  });
  it("writes the row's line", () => {
    const names = (id: string) => (id === "W" ? "Acme" : undefined);
    expect(projectRowLine(project({ billingType: "fixed_fee", feeAmount: 250 }), false, names, "GBP")).toBe("Fixed fee · £2.5");
    expect(projectRowLine(project({ workspaceId: null, budgetAmount: 5000 }), true, names, "USD")).toBe("Personal · Hourly · Budget $50");
    expect(projectRowLine(project({ workspaceId: "Z", billingType: "retainer", dueDate: "2025-03-04" }), true, names, null)).toMatch(/^Workspace · Retainer · Due /);
  });
});

describe("projects view rows", () => {
  const actual = { workedSeconds: 0, costMinor: 0, billMinor: 0 };
  it("fills a row's fields", () => {
    const fixed = buildRow(project({ billingType: "fixed_fee", feeAmount: 90000 }), { name: "W" }, "GBP", { workedSeconds: 3600, costMinor: 95000, billMinor: 1 }, undefined);
    expect(fixed).toMatchObject({ revenueMinor: 90000, marginMinor: -5000, targetMinor: 90000, taskTotal: 0 });
    expect(fixed.pct).toBeCloseTo(105.555, 2);
    const none = buildRow(project({ billingType: "fixed_fee" }), { name: "W" }, "GBP", actual, undefined);
    expect(none.pct).toBeNull();
    expect(none.marginMinor).toBe(0);
    const hourly = buildRow(project(), { name: "W" }, "GBP", { ...actual, billMinor: 700 }, { projectId: "p", total: 3, done: 1, overdue: 1, estCostMinor: 10, estBillMinor: 20 });
    expect(hourly).toMatchObject({ revenueMinor: 700, targetMinor: null, pct: null, taskTotal: 3, taskDone: 1, taskOverdue: 1 });
  });
  it("adds a named estimate currency only when it is the row's", () => {
    const s = { projectId: "p", total: 2, done: 0, overdue: 0, estCostMinor: 100, estBillMinor: 200, estByCurrency: { GBP: { costMinor: 5, billMinor: 6 }, EUR: { costMinor: 7, billMinor: 8 } } };
    const r = buildRow(project(), { name: "W" }, "GBP", actual, s);
    expect([r.estCostMinor, r.estBillMinor]).toEqual([105, 206]);
    expect(r.estOther).toEqual({ EUR: { costMinor: 7, billMinor: 8 } });
  });
  it("totals the page per currency", () => {
    const r = (currency: string, costMinor: number, fee: number) =>
      buildRow(project({ billingType: "fixed_fee", feeAmount: fee }), { name: "W" }, currency, { ...actual, costMinor }, undefined);
    const t = pageTotals([r("GBP", 100, 50), r("EUR", 10, 1000), r("GBP", 20, 500)], null);
    expect(t.totals).toEqual([
      { currency: "GBP", cost: 120, revenue: 550, margin: 430 },
      { currency: "EUR", cost: 10, revenue: 1000, margin: 990 },
    ]);
    expect(t.overBudget).toBe(1);
    expect(t.count).toBe(3);
    expect(pageTotals([], null).totals).toEqual([{ currency: "GBP", cost: 0, revenue: 0, margin: 0 }]);
  });
  it("shows logged time", () => {
    expect([0, 89, 3599, 3600, 5430].map(loggedTime)).toEqual(["0m", "1m", "1h 0m", "1h 0m", "1h 31m"]);
  });
  it("searches names and cards", () => {
    const rows = [buildRow(project({ id: "a", name: "Website" }), { name: "W" }, "GBP", actual, undefined), buildRow(project({ id: "b", name: "Brand" }), { name: "W" }, "GBP", actual, undefined)];
    expect(searchQuery("   ")).toBeNull();
    expect(searchRows(rows, null, {})).toHaveLength(2);
    expect(searchRows(rows, searchQuery(" WEB"), {}).map((r) => r.project.id)).toEqual(["a"]);
    expect(searchRows(rows, "logo", { b: 1 }).map((r) => r.project.id)).toEqual(["b"]);
    expect(cardHits([entry({ title: "Logo" }), entry({ title: "x", notes: "new LOGO" }), entry({ title: "y" })], "logo")).toBe(2);
  });
  it("duplicates every setting under the copy's name", () => {
    const p = project({ name: "Site", leadUserId: "u", startDate: "2025-01-01", currency: "EUR", priority: 2, feeAmount: 5 });
    const input = duplicateInput(p);
    expect(input.name).toBe("Site (copy)");
    expect(Object.keys(input)).toHaveLength(13);
    expect(input).toMatchObject({ leadUserId: "u", startDate: "2025-01-01", currency: "EUR", priority: 2, feeAmount: 5, workspaceId: "W" });
  });
});
