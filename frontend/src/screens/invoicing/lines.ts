// The lines a new invoice starts with: the period's unbilled time per category, valued at
// the rates in force each day, and the billable expenses no invoice has claimed; a
// workspace's sub-workspaces are billed on the same invoice, each in its own section.
import type { Backend } from "../../bridge/commands";
import type { CountedEntry, Expense, Invoice, LineInput } from "../../model/invoicing/types";
import { bandsThrough, lookupEntryRates, readBillingSettings, summariseByCategory, type BillingSettings, type CategorySummaryRow, type TimeEntry } from "../../model/time/billing";
import { readEntries } from "../../model/time/timesheet";

export interface BuiltLines {
  lines: LineInput[];
  timeLines: LineInput[];
  retainer: boolean;
  // Chargeable time of the period that no rate prices, so it made no line.
  unrated: boolean;
  // An entry of the period was still being recorded: it is not counted (an entry is marked
  // billed whole, and this one is still growing), and goes on a later invoice.
  running: boolean;
}

interface TimeLines {
  lines: LineInput[];
  unrated: boolean;
  running: boolean;
}

interface FamilyMember {
  id: string;
  // The section; null for the invoice's own workspace.
  label: string | null;
}

// The invoice's workspace, then its direct sub-workspaces that are not archived, in the
// order the workspace list gives them.
export async function invoiceFamily(be: Backend, workspaceId: string): Promise<FamilyMember[]> {
  const own = [{ id: workspaceId, label: null }];
  try {
    const list = await be.invoke<unknown>("list_workspaces");
    if (!Array.isArray(list)) return own;
    const kids = list.filter((w) => w && w.parentId === workspaceId && (w.archivedAt === null || w.archivedAt === undefined) && typeof w.id === "string");
    return [...own, ...kids.map((w) => ({ id: w.id as string, label: typeof w.name === "string" ? w.name : "" }))];
  } catch {
    return own;
  }
}

function rater(be: Backend) {
  const resolve = be.has("resolve_rate") ? (args: Record<string, unknown>) => be.invoke<{ costRate: number | null; billRate: number | null }>("resolve_rate", args) : null;
  const bands = be.has("list_workspace_rates_all") ? bandsThrough(be.invoke) : null;
  return { resolve, bands };
}

async function settingsOf(be: Backend, workspaceId: string): Promise<BillingSettings> {
  return readBillingSettings(await be.invoke("get_billing_settings", { workspaceId }));
}

async function entriesOf(be: Backend, workspaceId: string, start: number, end: number): Promise<TimeEntry[]> {
  return readEntries(await be.invoke("list_time_entries", { workspaceId, startUnix: start, endUnix: end }));
}

async function expensesOf(be: Backend, workspaceId: string, start: number, end: number): Promise<Expense[]> {
  const l = await be.invoke<unknown>("list_expenses", { workspaceId, startUnix: start, endUnix: end });
  return Array.isArray(l) ? (l as Expense[]) : [];
}

// Hours to two decimals at the rate the time was valued at; the amount is the valuation's
// own (rounded once, on the exact seconds), so quantity × price may differ from it by the
// hours' rounding. None for no time. `counted`: the entries it bills, which finalising marks.
export function timeLine(row: Pick<CategorySummaryRow, "categoryId" | "name">, seconds: number, rateMinor: number, amountMinor: number, groupLabel: string | null, counted?: CountedEntry[]): LineInput {
  const h = seconds / 3600;
  return {
    ...(counted ? { counted } : {}),
    kind: "time",
    sourceRef: row.categoryId,
    description: row.name,
    quantity: h === 0 ? null : Math.round(h * 100) / 100,
    unitPriceMinor: h === 0 ? null : rateMinor,
    amountMinor,
    taxable: true,
    groupLabel,
  };
}

export function expenseLine(e: Pick<Expense, "id" | "description" | "amountMinor" | "billAmountMinor">, groupLabel: string | null): LineInput {
  return {
    kind: "expense",
    sourceRef: e.id,
    description: e.description || "Expense",
    quantity: null,
    unitPriceMinor: null,
    amountMinor: e.billAmountMinor ?? e.amountMinor,
    taxable: true,
    groupLabel,
  };
}

async function ownerTimeLines(be: Backend, family: FamilyMember[], start: number, end: number): Promise<TimeLines> {
  const { resolve, bands } = rater(be);
  const out: LineInput[] = [];
  let unrated = false;
  let running = false;
  for (const m of family) {
    const [settings, all] = await Promise.all([settingsOf(be, m.id), entriesOf(be, m.id, start, end)]);
    const unbilled = all.filter((e) => !e.invoiceId);
    if (unbilled.some((e) => e.closed === false)) running = true;
    const entries = unbilled.filter((e) => e.closed !== false);
    const rates = await lookupEntryRates(m.id, entries, null, resolve, bands);
    for (const row of summariseByCategory(entries, settings, rates).rows) {
      if (!row.chargeable) continue;
      for (const part of row.parts) {
        if (part.billableMinor > 0) out.push(timeLine(row, part.billedSeconds, part.pair.billMinor, part.billableMinor, m.label, part.entries));
        else if (part.pair.billMinor === 0 && part.workedSeconds > 0) unrated = true;
      }
    }
  }
  return { lines: out, unrated, running };
}

async function ownerExpenseLines(be: Backend, family: FamilyMember[], start: number, end: number): Promise<LineInput[]> {
  const lists = await Promise.all(family.map((m) => expensesOf(be, m.id, start, end)));
  return lists.flatMap((l, i) => l.filter((e) => e.billable && !e.invoiceId).map((e) => expenseLine(e, family[i].label)));
}

// The owner's draft: time and expenses of the whole family. On a retainer the time lines
// are handed back apart, for importing as overage.
export async function buildDraftLines(be: Backend, workspaceId: string, start: number, end: number): Promise<BuiltLines> {
  const settings = await settingsOf(be, workspaceId);
  const family = await invoiceFamily(be, workspaceId);
  const [time, expenseLines] = await Promise.all([ownerTimeLines(be, family, start, end), ownerExpenseLines(be, family, start, end)]);
  const timeLines = time.lines;
  if ((settings.retainerMinor ?? 0) > 0) return { lines: expenseLines, timeLines, retainer: true, unrated: time.unrated, running: time.running };
  return { lines: [...timeLines, ...expenseLines], timeLines, retainer: false, unrated: time.unrated, running: time.running };
}

// A member billing the workspace owner: their own time at their cost rate, unless an
// invoice of the workspace already covers part of the period, and expenses no invoice
// of the workspace lists.
export async function buildMemberLines(be: Backend, workspaceId: string, me: string, start: number, end: number): Promise<BuiltLines> {
  const settings = await settingsOf(be, workspaceId);
  let invoices: Invoice[] = [];
  try {
    const l = await be.invoke<unknown>("list_invoices", { wsId: workspaceId });
    invoices = Array.isArray(l) ? (l as Invoice[]) : [];
  } catch {
    invoices = [];
  }
  const claimed = new Set<string>();
  let overlaps = false;
  for (const inv of invoices) {
    if (inv.periodStart !== null && inv.periodEnd !== null && inv.periodStart < end && inv.periodEnd > start) overlaps = true;
    try {
      const full = await be.invoke<Invoice>("get_invoice", { id: inv.id });
      for (const l of full.lines ?? []) if (l.kind === "expense" && l.sourceRef) claimed.add(l.sourceRef);
    } catch {
      // an invoice that cannot be read claims nothing
    }
  }
  const timeLines: LineInput[] = [];
  let unrated = false;
  if (!overlaps) {
    const { resolve, bands } = rater(be);
    const entries = (await entriesOf(be, workspaceId, start, end)).filter((e) => !e.account || e.account === me);
    const rates = await lookupEntryRates(workspaceId, entries, me, resolve, bands);
    for (const row of summariseByCategory(entries, settings, rates).rows) {
      // The cost is the worked time at the cost rate, so the line counts worked hours.
      if (!row.chargeable) continue;
      for (const part of row.parts) {
        if (part.costMinor > 0) timeLines.push(timeLine(row, part.workedSeconds, part.pair.costMinor, part.costMinor, null));
        else if (part.pair.costMinor === 0 && part.workedSeconds > 0) unrated = true;
      }
    }
  }
  let expenses: Expense[] = [];
  try {
    expenses = await expensesOf(be, workspaceId, start, end);
  } catch {
    expenses = [];
  }
  const expenseLines = expenses.filter((e) => e.billable && !claimed.has(e.id)).map((e) => expenseLine(e, null));
  return { lines: [...timeLines, ...expenseLines], timeLines, retainer: false, unrated, running: false };
}

// One "Time worked" line per section, in the place of the section's first time line.
export function combineTimeLines(lines: readonly LineInput[]): LineInput[] {
  const sections = new Map<string | null, { sum: number; refs: string[]; counted: CountedEntry[] | null }>();
  for (const l of lines) {
    if (l.kind !== "time") continue;
    const k = l.groupLabel ?? null;
    let s = sections.get(k);
    if (!s) sections.set(k, (s = { sum: 0, refs: [], counted: [] }));
    s.sum += l.amountMinor;
    if (l.sourceRef && !s.refs.includes(l.sourceRef)) s.refs.push(l.sourceRef);
    // The combined line bills what its lines counted; one that kept no count leaves the
    // section's line without one, to be marked as such lines are.
    if (!l.counted) s.counted = null;
    else if (s.counted) for (const c of l.counted) if (!s.counted.some((d) => d.id === c.id)) s.counted.push(c);
  }
  const done = new Set<string | null>();
  const out: LineInput[] = [];
  for (const l of lines) {
    if (l.kind !== "time") {
      out.push(l);
      continue;
    }
    const k = l.groupLabel ?? null;
    if (done.has(k)) continue;
    done.add(k);
    const s = sections.get(k)!;
    const { counted: _first, ...rest } = l;
    out.push({ ...rest, description: "Time worked", quantity: null, unitPriceMinor: null, amountMinor: s.sum, sourceRef: s.refs.join(","), ...(s.counted ? { counted: s.counted } : {}) });
  }
  return out;
}
