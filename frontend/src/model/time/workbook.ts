// The timesheet workbook: who worked on what, when, at which rates, what it cost and
// bills, and how the billing increment turns worked hours into billed hours.
import { billedSeconds, billingExplanation, hoursOf, hundredthsOf, moneyForTime, type EntryValue, type TimeEntry } from "./billing";
import { toBase64, writeXlsx, type Cell, type Sheet } from "./xlsx";

export interface TimesheetLine {
  person: string;
  workspace?: string;
  category: string;
  project: string;
  projectId: string;
  startedAtUnix: number;
  durationSeconds: number;
  chargeable: boolean;
  costMinor: number;
  billableMinor: number;
  costRateMinor: number | null;
  billRateMinor: number | null;
  note: string;
}

export interface WorkbookInput {
  title: string;
  generatedBy: string;
  periodLabel: string;
  startDate: string;
  endDate: string;
  currency: string;
  lines: readonly TimesheetLine[];
  kpis: { workedSeconds: number; costMinor: number; billableMinor: number; plMinor: number; effRate: number | null; marginPct: number | null };
  withWorkspace?: boolean;
  billing?: { incrementMinutes: number; mode: string };
}

export function buildTimesheetLines(
  entries: readonly TimeEntry[],
  value: (e: TimeEntry) => Pick<EntryValue, "costMinor" | "billableMinor"> & { costRateMinor: number | null; billRateMinor: number | null },
  person: (e: TimeEntry) => string,
  workspace: string | null,
  projectNames: ReadonlyMap<string, string> | null,
): TimesheetLine[] {
  return entries.map((e) => {
    const v = value(e);
    const line: TimesheetLine = {
      person: person(e),
      category: e.categoryName,
      project: e.projectId && projectNames ? (projectNames.get(e.projectId) ?? "Unknown project") : "",
      projectId: e.projectId ?? "",
      startedAtUnix: e.startedAtUnix,
      durationSeconds: e.durationSeconds,
      chargeable: e.chargeable,
      costMinor: v.costMinor,
      billableMinor: v.billableMinor,
      costRateMinor: v.costRateMinor,
      billRateMinor: v.billRateMinor,
      note: e.note ?? "",
    };
    if (workspace !== null) line.workspace = workspace;
    return line;
  });
}

// Every run of characters other than ASCII letters, digits, "_" and "-" becomes one "_".
export const safeFileName = (s: string): string => s.replace(/[^A-Za-z0-9_-]+/g, "_");
export const workbookFileName = (title: string, periodLabel: string): string => `${safeFileName(title)}_${safeFileName(periodLabel)}.xlsx`;

const hours = hoursOf;
// A "Total" row under hours each rounded to two decimals: the sum of the rounded rows, so the
// column adds up to its total.
const shownHours = (rows: readonly number[]): number => rows.reduce((s, r) => s + hundredthsOf(r), 0) / 100;
const money = (minor: number): number => minor / 100;
const pad2 = (n: number) => String(n).padStart(2, "0");
export const dateText = (unix: number): string => {
  const d = new Date(unix * 1000);
  return `${d.getFullYear()}/${pad2(d.getMonth() + 1)}/${pad2(d.getDate())}`;
};
const timeText = (unix: number): string => {
  const d = new Date(unix * 1000);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
};
const collator = new Intl.Collator();
const cmp = (a: string, b: string) => collator.compare(a, b);

export interface ProjectRow {
  key: string;
  label: string;
  seconds: number;
  costMinor: number;
  billableMinor: number;
}

export function groupLinesByProject(lines: readonly TimesheetLine[], withWorkspace: boolean): ProjectRow[] {
  const groups = new Map<string, { name: string; workspaces: Set<string>; seconds: number; cost: number; billable: number }>();
  for (const l of lines) {
    const key = l.project === "" ? "none" : l.project === "Unknown project" ? "unknown" : `id:${l.projectId || l.project}`;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { name: key === "none" ? "No project" : l.project, workspaces: new Set(), seconds: 0, cost: 0, billable: 0 }));
    if (l.workspace) g.workspaces.add(l.workspace);
    g.seconds += l.durationSeconds;
    g.cost += l.costMinor;
    g.billable += l.billableMinor;
  }
  const list = [...groups.entries()].sort(([ka, a], [kb, b]) => (ka === "none" ? 1 : 0) - (kb === "none" ? 1 : 0) || b.seconds - a.seconds);
  const nameUses = new Map<string, number>();
  for (const [k, g] of list) if (k !== "none") nameUses.set(g.name, (nameUses.get(g.name) ?? 0) + 1);
  const taken = new Map<string, number>();
  return list.map(([key, g]) => {
    let label = g.name;
    if (key !== "none" && (nameUses.get(g.name) ?? 0) > 1) {
      const base = withWorkspace && g.workspaces.size > 0 ? `${g.name} (${[...g.workspaces].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).join(", ")})` : g.name;
      const n = (taken.get(base) ?? 0) + 1;
      taken.set(base, n);
      label = n === 1 ? base : `${base} (${n})`;
    }
    return { key, label, seconds: g.seconds, costMinor: g.cost, billableMinor: g.billable };
  });
}

// The rate a Summary row shows: the group's one rate when its amount agrees with it, else
// the effective rate of the amount.
function shownRate(kept: number | null, amount: number, seconds: number, count: number): number {
  if (seconds === 0) return 0;
  const h = seconds / 3600;
  const eff = amount / h;
  if (kept === null) return Math.round(eff) / 100;
  return Math.abs(eff - kept) <= (count * 0.5) / h + 1 ? kept / 100 : Math.round(eff) / 100;
}

export function workbookSheets(input: WorkbookInput): Sheet[] {
  const cur = input.currency;
  const H = (word: string) => `${word} (${cur})`;
  const lines = input.lines.map((l, i) => ({ l, i })).sort((a, b) => a.l.startedAtUnix - b.l.startedAtUnix || a.i - b.i).map((x) => x.l);
  const people = new Set(lines.map((l) => l.person));
  const manyPeople = people.size > 1;
  const hasProjects = lines.some((l) => l.project !== "");
  const withWs = input.withWorkspace === true;
  const sheets: Sheet[] = [];
  const explain = input.billing ? billingExplanation(input.billing.incrementMinutes, input.billing.mode) : null;

  // Summary
  {
    type G = { person: string; ws: string; category: string; date: string; chargeable: boolean; seconds: number; cost: number; billable: number; count: number; start: number; costRate: number | null; billRate: number | null; costMixed: boolean; billMixed: boolean };
    const groups = new Map<string, G>();
    for (const l of lines) {
      const date = dateText(l.startedAtUnix);
      const k = JSON.stringify([l.person, l.workspace ?? "", l.category, date, l.chargeable]);
      let g = groups.get(k);
      if (!g) {
        groups.set(k, (g = { person: l.person, ws: l.workspace ?? "", category: l.category, date, chargeable: l.chargeable, seconds: 0, cost: 0, billable: 0, count: 0, start: l.startedAtUnix, costRate: l.costRateMinor, billRate: l.billRateMinor, costMixed: false, billMixed: false }));
      } else {
        if (l.costRateMinor !== g.costRate) g.costMixed = true;
        if (l.billRateMinor !== g.billRate) g.billMixed = true;
      }
      g.seconds += l.durationSeconds;
      g.cost += l.costMinor;
      g.billable += l.billableMinor;
      g.count += 1;
    }
    const header = ["Person", ...(withWs ? ["Workspace"] : []), H("Hourly Cost Rate"), H("Hourly Bill Rate"), "Category", "Date", "Hours", "Chargeable?", H("Cost"), H("Billable"), H("P&L")];
    const rows: Cell[][] = [[...header]];
    const sorted = [...groups.values()].sort((a, b) => cmp(a.person, b.person) || cmp(a.ws, b.ws) || a.start - b.start || cmp(a.category, b.category));
    for (const g of sorted) {
      rows.push([
        g.person,
        ...(withWs ? [g.ws] : []),
        shownRate(g.costMixed ? null : g.costRate, g.cost, g.seconds, g.count),
        g.chargeable ? shownRate(g.billMixed ? null : g.billRate, g.billable, g.seconds, g.count) : 0,
        g.category,
        g.date,
        hours(g.seconds),
        g.chargeable ? "Y" : "N",
        money(g.cost),
        money(g.billable),
        money(g.billable - g.cost),
      ]);
    }
    const side = header.length + 1;
    const sideRows: [number, Cell, Cell][] = [
      [0, `${input.title} Time Report`, ""],
      [1, "Generated by:", input.generatedBy],
      [2, "Start Date:", input.startDate],
      [3, "End Date:", input.endDate],
    ];
    if (explain) sideRows.push([5, "Billing:", explain[0]], [6, "Hours here:", "as worked - see Categories for Billed Hours"]);
    for (const [r, a, b] of sideRows) {
      while (rows.length <= r) rows.push([]);
      const row = rows[r];
      while (row.length < side) row.push(null);
      row[side] = a;
      row[side + 1] = b;
    }
    sheets.push({ name: "Summary", rows, widths: [...header.map((h) => Math.max(12, h.length + 2)), 4, 22, 20] });
  }

  const totalCost = lines.reduce((s, l) => s + l.costMinor, 0);
  const totalBillable = lines.reduce((s, l) => s + l.billableMinor, 0);

  // People
  {
    const by = new Map<string, { seconds: number; cost: number; billable: number }>();
    for (const l of lines) {
      const p = by.get(l.person) ?? { seconds: 0, cost: 0, billable: 0 };
      p.seconds += l.durationSeconds;
      p.cost += l.costMinor;
      p.billable += l.billableMinor;
      by.set(l.person, p);
    }
    const rows: Cell[][] = [["Person", "Hours", H("Cost"), H("Billable"), H("P&L")]];
    for (const [name, p] of [...by.entries()].map((e, i) => ({ e, i })).sort((a, b) => b.e[1].billable - a.e[1].billable || a.i - b.i).map((x) => x.e))
      rows.push([name, hours(p.seconds), money(p.cost), money(p.billable), money(p.billable - p.cost)]);
    rows.push(["Total", shownHours([...by.values()].map((p) => p.seconds)), money(totalCost), money(totalBillable), money(totalBillable - totalCost)]);
    sheets.push({ name: "People", rows, widths: [24, 10, 14, 16, 14] });
  }

  // Categories
  {
    type R = { durations: number[]; billable: number; rate: number | null };
    const cats = new Map<string, { chargeable: boolean; seconds: number; cost: number; billable: number; rates: Map<string, R> }>();
    for (const l of lines) {
      let c = cats.get(l.category);
      if (!c) cats.set(l.category, (c = { chargeable: l.chargeable, seconds: 0, cost: 0, billable: 0, rates: new Map() }));
      c.seconds += l.durationSeconds;
      c.cost += l.costMinor;
      c.billable += l.billableMinor;
      const rk = l.billRateMinor === null ? "null" : String(l.billRateMinor);
      let r = c.rates.get(rk);
      if (!r) c.rates.set(rk, (r = { durations: [], billable: 0, rate: l.billRateMinor }));
      r.durations.push(l.durationSeconds);
      r.billable += l.billableMinor;
    }
    const rows: Cell[][] = [["Category", "Hours", "Billed Hours", H("Cost"), H("Billable"), H("P&L")]];
    const billedRows: number[] = [];
    let valueTotal = 0;
    const sorted = [...cats.entries()].map((e, i) => ({ e, i })).sort((a, b) => b.e[1].seconds - a.e[1].seconds || a.i - b.i).map((x) => x.e);
    for (const [name, c] of sorted) {
      let billed = 0;
      let value = c.billable;
      if (input.billing && c.chargeable) {
        value = 0;
        for (const r of c.rates.values()) {
          const b = billedSeconds(r.durations, input.billing.incrementMinutes, input.billing.mode);
          billed += b;
          if (r.rate !== null) value += moneyForTime(r.rate, b);
          else {
            const worked = r.durations.reduce((s, d) => s + d, 0);
            value += worked > 0 ? Math.round((r.billable * b) / worked) : 0;
          }
        }
      }
      if (input.billing && c.chargeable) billedRows.push(billed);
      valueTotal += value;
      rows.push([name, hours(c.seconds), input.billing && c.chargeable ? hours(billed) : "", money(c.cost), money(value), money(value - c.cost)]);
    }
    rows.push(["Total", shownHours(sorted.map(([, c]) => c.seconds)), input.billing ? shownHours(billedRows) : "", money(totalCost), money(valueTotal), money(valueTotal - totalCost)]);
    if (explain) rows.push([], ["How this is billed"], ...explain.map((t) => [t]));
    sheets.push({ name: "Categories", rows, widths: [28, 10, 13, 14, 16, 14] });
  }

  // Projects
  if (hasProjects) {
    const rows: Cell[][] = [["Project", "Hours", H("Cost"), H("Billable"), H("P&L")]];
    const projects = groupLinesByProject(lines, withWs);
    for (const p of projects) rows.push([p.label, hours(p.seconds), money(p.costMinor), money(p.billableMinor), money(p.billableMinor - p.costMinor)]);
    rows.push(["Total", shownHours(projects.map((p) => p.seconds)), money(totalCost), money(totalBillable), money(totalBillable - totalCost)]);
    rows.push([], ["Hours and amounts are as worked - see Categories for Billed Hours."]);
    sheets.push({ name: "Projects", rows, widths: [28, 10, 14, 16, 14] });
  }

  // Detailed Activity
  {
    const header = ["Date", "Start", "End", ...(withWs ? ["Workspace"] : []), ...(manyPeople ? ["Person"] : []), "Category", ...(hasProjects ? ["Project"] : []), "Chargeable", "Hours", "Note"];
    const rows: Cell[][] = [header];
    for (const l of lines)
      rows.push([
        dateText(l.startedAtUnix),
        timeText(l.startedAtUnix),
        timeText(l.startedAtUnix + l.durationSeconds),
        ...(withWs ? [l.workspace ?? ""] : []),
        ...(manyPeople ? [l.person] : []),
        l.category,
        ...(hasProjects ? [l.project] : []),
        l.chargeable ? "Y" : "N",
        hours(l.durationSeconds),
        l.note,
      ]);
    const wide = new Set(["Category", "Project", "Workspace", "Person"]);
    sheets.push({ name: "Detailed Activity", rows, widths: header.map((h) => (h === "Note" ? 40 : wide.has(h) ? 22 : 10)) });
  }

  // KPIs
  {
    const k = input.kpis;
    const rows: Cell[][] = [
      [`${input.title} — KPIs`, ""],
      ["Period", input.periodLabel],
      [],
      ["Metric", "Value"],
      ["Total Time (hours)", hours(k.workedSeconds)],
      [H("Billable"), money(k.billableMinor)],
      [H("Cost"), money(k.costMinor)],
      [H("P&L"), money(k.plMinor)],
    ];
    if (k.effRate !== null) rows.push([`Effective Rate (${cur}/hr)`, Math.round(k.effRate * 100) / 100]);
    if (k.marginPct !== null) rows.push(["Gross Margin (%)", Math.round(k.marginPct * 10) / 10]);
    sheets.push({ name: "KPIs", rows, widths: [26, 16] });
  }
  return sheets;
}

export function buildTimesheetWorkbook(input: WorkbookInput): string {
  return toBase64(writeXlsx(workbookSheets(input)));
}

// One workspace's share of the business workbook: its lines, the totals of its own
// valuation and its billing increment.
export interface BusinessPart {
  currency: string;
  lines: readonly TimesheetLine[];
  totals: { workedSeconds: number; costMinor: number; billableMinor: number; plMinor: number };
  billing: { incrementMinutes: number; mode: string };
}

export interface BusinessWorkbookInput {
  generatedBy: string;
  periodLabel: string;
  startDate: string;
  endDate: string;
  parts: readonly BusinessPart[];
}

const kpisOf = (t: BusinessPart["totals"]): WorkbookInput["kpis"] => ({
  workedSeconds: t.workedSeconds,
  costMinor: t.costMinor,
  billableMinor: t.billableMinor,
  plMinor: t.plMinor,
  effRate: t.workedSeconds > 0 ? t.billableMinor / 100 / (t.workedSeconds / 3600) : null,
  marginPct: t.billableMinor > 0 ? (t.plMinor / t.billableMinor) * 100 : null,
});

// Amounts in different currencies are never added up: the workspaces are grouped by their
// billing currency, and each currency gets its own six sheets (named with the currency
// when there is more than one) with its own totals and key figures. The billing increment
// is explained only where every workspace of the group bills the same way.
export function businessWorkbookSheets(input: BusinessWorkbookInput): Sheet[] {
  const groups = new Map<string, BusinessPart[]>();
  for (const p of input.parts) {
    const g = groups.get(p.currency);
    if (g) g.push(p);
    else groups.set(p.currency, [p]);
  }
  if (groups.size === 0) groups.set("GBP", []);
  const currencies = [...groups.keys()].sort();
  const sheets: Sheet[] = [];
  for (const cur of currencies) {
    const parts = groups.get(cur)!;
    const totals = { workedSeconds: 0, costMinor: 0, billableMinor: 0, plMinor: 0 };
    for (const p of parts) {
      totals.workedSeconds += p.totals.workedSeconds;
      totals.costMinor += p.totals.costMinor;
      totals.billableMinor += p.totals.billableMinor;
      totals.plMinor += p.totals.plMinor;
    }
    const first = parts[0]?.billing;
    const same = first !== undefined && parts.every((p) => p.billing.incrementMinutes === first.incrementMinutes && p.billing.mode === first.mode);
    const own = workbookSheets({
      title: "Business",
      generatedBy: input.generatedBy,
      periodLabel: input.periodLabel,
      startDate: input.startDate,
      endDate: input.endDate,
      currency: cur,
      lines: parts.flatMap((p) => p.lines),
      kpis: kpisOf(totals),
      withWorkspace: true,
      billing: same ? first : undefined,
    });
    for (const s of own) sheets.push(currencies.length > 1 ? { ...s, name: `${s.name} (${cur})` } : s);
  }
  return sheets;
}

export const buildBusinessWorkbook = (input: BusinessWorkbookInput): string => toBase64(writeXlsx(businessWorkbookSheets(input)));
export const businessWorkbookFileName = (periodLabel: string): string => workbookFileName("Business", periodLabel);
