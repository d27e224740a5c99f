import { describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import type { LineInput } from "../../model/invoicing/types";
import { buildDraftLines, buildMemberLines, combineTimeLines, timeLine } from "./lines";

const T0 = Math.floor(new Date(2025, 2, 1).getTime() / 1000);
const T1 = Math.floor(new Date(2025, 3, 1).getTime() / 1000);
const day = (d: number) => Math.floor(new Date(2025, 2, d, 10).getTime() / 1000);

const entry = (ws: string, over: Record<string, unknown>) => ({
  id: Math.random().toString(36),
  account: null,
  categoryId: "c1",
  categoryName: "Design",
  chargeable: true,
  startedAtUnix: day(3),
  durationSeconds: 5400,
  projectId: null,
  note: null,
  invoiceId: null,
  workspaceId: ws,
  ...over,
});

interface World {
  workspaces?: unknown[];
  settings?: Record<string, Record<string, unknown>>;
  entries?: Record<string, unknown[]>;
  expenses?: Record<string, unknown[]>;
  invoices?: { id: string; periodStart: number | null; periodEnd: number | null; lines: { kind: string; sourceRef: string | null }[] }[];
  rate?: (args: Record<string, unknown>) => { costRate: number | null; billRate: number | null };
  fail?: string[];
}

function backend(w: World): Backend & { calls: [string, Record<string, unknown>][] } {
  const calls: [string, Record<string, unknown>][] = [];
  return {
    calls,
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (w.fail?.includes(name)) throw new Error(`${name} failed`);
      switch (name) {
        case "list_workspaces":
          return w.workspaces ?? [];
        case "get_billing_settings":
          return { incrementMinutes: 1, billingMode: "start", currency: "GBP", ...(w.settings?.[args.workspaceId as string] ?? {}) };
        case "list_time_entries":
          return w.entries?.[args.workspaceId as string] ?? [];
        case "list_expenses":
          return w.expenses?.[args.workspaceId as string] ?? [];
        case "resolve_rate":
          return w.rate ? w.rate(args) : { costRate: 40, billRate: 100 };
        case "list_workspace_rates_all":
          return [];
        case "list_invoices":
          return (w.invoices ?? []).map(({ lines: _l, ...i }) => i);
        case "get_invoice":
          return w.invoices?.find((i) => i.id === args.id);
        default:
          throw new Error(`unexpected ${name}`);
      }
    }) as Backend["invoke"],
  };
}

const expense = (id: string, over: Record<string, unknown> = {}) => ({ id, workspaceId: "w", description: "Train", amountMinor: 4000, billable: true, billAmountMinor: null, currency: "GBP", invoiceId: null, dateUnix: day(4), ...over });

describe("owner draft lines", () => {
  it("bills unbilled time per category and section, then the billable expenses", async () => {
    const be = backend({
      workspaces: [
        { id: "w", parentId: null, name: "Acme", archivedAt: null },
        { id: "kid", parentId: "w", name: "Acme Labs", archivedAt: null },
        { id: "old", parentId: "w", name: "Old", archivedAt: "2024-01-01 00:00:00" },
        { id: "grand", parentId: "kid", name: "Deep", archivedAt: null },
      ],
      entries: {
        w: [entry("w", { id: "e1", durationSeconds: 5400 }), entry("w", { durationSeconds: 3600, invoiceId: "inv-1" }), entry("w", { categoryId: "c2", categoryName: "Admin", chargeable: false })],
        kid: [entry("kid", { id: "k-e1", durationSeconds: 1800 })],
        old: [entry("old", {})],
      },
      expenses: {
        w: [expense("x1"), expense("x2", { billable: false }), expense("x3", { invoiceId: "inv-1" }), expense("x4", { description: "", billAmountMinor: 0 })],
        kid: [expense("k1", { workspaceId: "kid", billAmountMinor: 2500 })],
      },
    });
    const built = await buildDraftLines(be, "w", T0, T1);
    expect(built.retainer).toBe(false);
    expect(built.lines).toEqual([
      { kind: "time", sourceRef: "c1", description: "Design", quantity: 1.5, unitPriceMinor: 10000, amountMinor: 15000, taxable: true, groupLabel: null, counted: [{ id: "e1", seconds: 5400 }] },
      { kind: "time", sourceRef: "c1", description: "Design", quantity: 0.5, unitPriceMinor: 10000, amountMinor: 5000, taxable: true, groupLabel: "Acme Labs", counted: [{ id: "k-e1", seconds: 1800 }] },
      { kind: "expense", sourceRef: "x1", description: "Train", quantity: null, unitPriceMinor: null, amountMinor: 4000, taxable: true, groupLabel: null },
      { kind: "expense", sourceRef: "x4", description: "Expense", quantity: null, unitPriceMinor: null, amountMinor: 0, taxable: true, groupLabel: null },
      { kind: "expense", sourceRef: "k1", description: "Train", quantity: null, unitPriceMinor: null, amountMinor: 2500, taxable: true, groupLabel: "Acme Labs" },
    ]);
    expect(be.calls.some(([n, a]) => n === "list_time_entries" && (a.workspaceId === "old" || a.workspaceId === "grand"))).toBe(false);
  });

  it("prices a line at the rate its time was valued at, with the amount rounded once", async () => {
    // One minute at 80.00 an hour: 0.02 h, unit 80.00, amount round(133.3) = 133 (never a
    // unit of 133 ÷ 0.0166… = 79.80).
    const one = backend({ entries: { w: [entry("w", { durationSeconds: 60 })] }, rate: () => ({ costRate: 30, billRate: 80 }) });
    expect((await buildDraftLines(one, "w", T0, T1)).lines).toMatchObject([{ quantity: 0.02, unitPriceMinor: 8000, amountMinor: 133 }]);
    // A rate that changes inside the period: a line per rate, each at its own.
    const two = backend({
      entries: { w: [entry("w", { startedAtUnix: day(3), durationSeconds: 3600 }), entry("w", { startedAtUnix: day(20), durationSeconds: 1800 })] },
      rate: (a) => ({ costRate: 30, billRate: (a.date as string) < "2025-03-15" ? 80 : 90 }),
    });
    expect((await buildDraftLines(two, "w", T0, T1)).lines).toMatchObject([
      { sourceRef: "c1", quantity: 1, unitPriceMinor: 8000, amountMinor: 8000 },
      { sourceRef: "c1", quantity: 0.5, unitPriceMinor: 9000, amountMinor: 4500 },
    ]);
    expect(timeLine({ categoryId: "c", name: "Design" }, 0, 8000, 0, null)).toMatchObject({ quantity: null, unitPriceMinor: null });
  });

  // What a line bills is what finalising marks: each entry it counted, with its seconds, and
  // never the entry still being recorded, which is left for a later invoice and told.
  it("keeps with each time line the entries it counted, and leaves the running entry out", async () => {
    const cases: { what: string; entries: Record<string, unknown>[]; counted: { id: string; seconds: number }[][]; running: boolean }[] = [
      { what: "closed entries", entries: [entry("w", { id: "a", durationSeconds: 1800 }), entry("w", { id: "b", durationSeconds: 4500 })], counted: [[{ id: "a", seconds: 1800 }, { id: "b", seconds: 4500 }]], running: false },
      { what: "the running entry beside them", entries: [entry("w", { id: "a", durationSeconds: 6300 }), entry("w", { id: "r", durationSeconds: 181, closed: false })], counted: [[{ id: "a", seconds: 6300 }]], running: true },
      { what: "the running entry alone", entries: [entry("w", { id: "r", durationSeconds: 181, closed: false })], counted: [], running: true },
      { what: "an entry billed already", entries: [entry("w", { id: "a", durationSeconds: 600 }), entry("w", { id: "old", durationSeconds: 600, invoiceId: "inv-1" })], counted: [[{ id: "a", seconds: 600 }]], running: false },
      { what: "two rates, a line each", entries: [entry("w", { id: "a", startedAtUnix: day(3), durationSeconds: 3600 }), entry("w", { id: "b", startedAtUnix: day(20), durationSeconds: 1800 })], counted: [[{ id: "a", seconds: 3600 }], [{ id: "b", seconds: 1800 }]], running: false },
    ];
    for (const c of cases) {
      const be = backend({ entries: { w: c.entries }, rate: (a) => ({ costRate: 30, billRate: (a.date as string) < "2025-03-15" ? 80 : 90 }) });
      const built = await buildDraftLines(be, "w", T0, T1);
      expect(built.lines.map((l) => l.counted), c.what).toEqual(c.counted);
      expect(built.running, c.what).toBe(c.running);
      const billed = built.lines.reduce((s, l) => s + (l.counted ?? []).reduce((t, e) => t + e.seconds, 0), 0);
      expect(billed, c.what).toBe(c.counted.flat().reduce((t, e) => t + e.seconds, 0));
    }
  });

  it("gives no line for time that bills nothing", async () => {
    const be = backend({ settings: { w: { incrementMinutes: 60, billingMode: "end" } }, entries: { w: [entry("w", { durationSeconds: 59 * 60 })] } });
    expect((await buildDraftLines(be, "w", T0, T1)).lines).toEqual([]);
  });

  it("on a retainer keeps the time apart and starts with the expenses", async () => {
    const be = backend({ settings: { w: { retainerMinor: 70000 } }, entries: { w: [entry("w", {})] }, expenses: { w: [expense("x1")] } });
    const built = await buildDraftLines(be, "w", T0, T1);
    expect(built.retainer).toBe(true);
    expect(built.lines.map((l) => l.kind)).toEqual(["expense"]);
    expect(built.timeLines.map((l) => l.amountMinor)).toEqual([15000]);
  });

  it("lands time on whole yen", async () => {
    const be = backend({ settings: { w: { currency: "JPY" } }, entries: { w: [entry("w", { durationSeconds: 1020 })] }, rate: () => ({ costRate: null, billRate: 5000 }) });
    // 17 min at ¥5,000 an hour is ¥1,416.67: ¥1,417.
    expect((await buildDraftLines(be, "w", T0, T1)).lines[0].amountMinor).toBe(141700);
  });

  it("ends the build when a family member's reads fail", async () => {
    await expect(buildDraftLines(backend({ fail: ["list_expenses"] }), "w", T0, T1)).rejects.toThrow("list_expenses failed");
    // Without the workspace list the family is the workspace alone.
    const be = backend({ fail: ["list_workspaces"], entries: { w: [entry("w", {})] } });
    expect((await buildDraftLines(be, "w", T0, T1)).lines).toHaveLength(1);
  });
});

describe("member lines", () => {
  it("bills my own time at my cost rate and expenses no invoice lists", async () => {
    const be = backend({
      entries: { w: [entry("w", { account: "me" }), entry("w", { account: "other" }), entry("w", { account: null, durationSeconds: 1800, invoiceId: "inv-0" })] },
      expenses: { w: [expense("x1"), expense("x2")] },
      invoices: [{ id: "i1", periodStart: T0 - 100, periodEnd: T0, lines: [{ kind: "expense", sourceRef: "x2" }] }],
    });
    const built = await buildMemberLines(be, "w", "me", T0, T1);
    expect(built.lines.map((l) => [l.kind, l.sourceRef, l.amountMinor, l.groupLabel])).toEqual([
      ["time", "c1", 40 * 200, null], // 2 h at 40.00 cost
      ["expense", "x1", 4000, null],
    ]);
    expect(built.lines[0]).toMatchObject({ quantity: 2, unitPriceMinor: 4000 });
    expect(be.calls.find(([n]) => n === "resolve_rate")?.[1]).toMatchObject({ personId: "me" });
  });

  it("gets no time lines when an invoice of the workspace overlaps the period", async () => {
    const be = backend({
      entries: { w: [entry("w", { account: "me" })] },
      expenses: { w: [expense("x1")] },
      invoices: [{ id: "i1", periodStart: T0 + 86400, periodEnd: T1 + 86400, lines: [] }],
    });
    expect((await buildMemberLines(be, "w", "me", T0, T1)).lines.map((l) => l.kind)).toEqual(["expense"]);
  });
});

describe("combining time lines", () => {
  const t = (section: string | null, ref: string, amount: number): LineInput => ({ kind: "time", sourceRef: ref, description: ref, quantity: 1, unitPriceMinor: amount, amountMinor: amount, taxable: true, groupLabel: section });
  const x: LineInput = { kind: "expense", sourceRef: "e", description: "Train", quantity: null, unitPriceMinor: null, amountMinor: 500, taxable: true, groupLabel: null };

  it("leaves one Time worked line per section where its first time line was", () => {
    const lines = [t(null, "a", 1), x, t("Labs", "a", 10), t(null, "b", 2), t("Labs", "c", 20), t(null, "a", 4), t("Labs", "d", 30)];
    expect(combineTimeLines(lines)).toEqual([
      { ...t(null, "a", 7), description: "Time worked", quantity: null, unitPriceMinor: null, sourceRef: "a,b" },
      x,
      { ...t("Labs", "a", 60), description: "Time worked", quantity: null, unitPriceMinor: null, sourceRef: "a,c,d" },
    ]);
  });

  it("bills on the combined line every entry its lines counted, each once", () => {
    const counted = (l: LineInput, ...ids: string[]): LineInput => ({ ...l, counted: ids.map((id) => ({ id, seconds: 600 })) });
    const cases: { what: string; lines: LineInput[]; counted: ({ id: string; seconds: number }[] | undefined)[] }[] = [
      { what: "each line counted", lines: [counted(t(null, "a", 1), "e1", "e2"), counted(t(null, "b", 2), "e3")], counted: [[{ id: "e1", seconds: 600 }, { id: "e2", seconds: 600 }, { id: "e3", seconds: 600 }]] },
      { what: "an entry named twice", lines: [counted(t(null, "a", 1), "e1"), counted(t(null, "a", 2), "e1", "e2")], counted: [[{ id: "e1", seconds: 600 }, { id: "e2", seconds: 600 }]] },
      { what: "a line that kept no count", lines: [counted(t(null, "a", 1), "e1"), t(null, "b", 2)], counted: [undefined] },
      { what: "sections apart", lines: [counted(t(null, "a", 1), "e1"), counted(t("Labs", "a", 2), "k1")], counted: [[{ id: "e1", seconds: 600 }], [{ id: "k1", seconds: 600 }]] },
    ];
    for (const c of cases) expect(combineTimeLines(c.lines).map((l) => l.counted), c.what).toEqual(c.counted);
  });
});
