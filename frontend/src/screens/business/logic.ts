// The business overview's figures: one calendar month of every workspace the user may see,
// valued with the same rules as the timesheet, and the texts the dashboard shows them in.
import { summariseByCategory, valueEntry, type BillingSettings, type CategorySummary, type PeriodChoice, type RateMap, type TimeEntry } from "../../model/time/billing";
import type { RosterMember } from "../../model/time/timesheet";

export interface DashWorkspace {
  id: string;
  name: string;
  colour: string;
  parentId: string | null;
}

// Workspace id → the user's account id, for the workspaces the user only belongs to.
export type MemberMap = ReadonlyMap<string, string>;

export interface MonthSources {
  entries(workspaceId: string, startUnix: number, endUnix: number): Promise<TimeEntry[]>;
  rates(workspaceId: string, entries: readonly TimeEntry[], defaultPerson: string | null): Promise<RateMap>;
}

export interface WorkspaceMonthRow {
  id: string;
  name: string;
  colour: string;
  workedSeconds: number;
  costMinor: number;
  billableMinor: number;
  plMinor: number;
  retainerMinor: number | null;
  currency: string;
  subCount: number;
}

export interface MonthTotals {
  worked: number;
  cost: number;
  billable: number;
  pl: number;
  retainer: number;
  retainerBillable: number;
  clients: number;
  retainerClients: number;
}

export const isOwn = (e: TimeEntry, me: string | null): boolean => e.account === null || e.account === "" || (me !== null && e.account === me);

// What a member's time is worth to the member: the owner's cost rate is what the member
// invoices, so it is the billable value and the profit, with nothing paid out.
export function asEarnings(s: CategorySummary): CategorySummary {
  return { ...s, totalBillableMinor: s.totalCostMinor, totalPlMinor: s.totalCostMinor, totalCostMinor: 0 };
}

export async function monthWorkspaceRows(
  workspaces: readonly DashWorkspace[],
  settingsBy: ReadonlyMap<string, BillingSettings>,
  month: Pick<PeriodChoice, "startUnix" | "endUnix">,
  members: MemberMap,
  src: MonthSources,
): Promise<WorkspaceMonthRow[]> {
  const summaries = new Map<string, { summary: CategorySummary; retainer: number | null; currency: string }>();
  await Promise.all(
    workspaces.map(async (w) => {
      const me = members.get(w.id) ?? null;
      const settings = settingsBy.get(w.id);
      let entries = await src.entries(w.id, month.startUnix, month.endUnix);
      if (me !== null) entries = entries.filter((e) => isOwn(e, me));
      const rates = await src.rates(w.id, entries, me);
      const valuation = settings ?? { incrementMinutes: 1, billingMode: "start", currency: "GBP" };
      let summary = summariseByCategory(entries, valuation, rates);
      if (me !== null) summary = asEarnings(summary);
      summaries.set(w.id, { summary, retainer: me !== null ? null : (settings?.retainerMinor ?? null), currency: settings?.currency || "GBP" });
    }),
  );
  const rows: WorkspaceMonthRow[] = [];
  for (const top of workspaces) {
    if (top.parentId !== null) continue;
    const own = summaries.get(top.id);
    const row: WorkspaceMonthRow = {
      id: top.id,
      name: top.name,
      colour: top.colour,
      workedSeconds: 0,
      costMinor: 0,
      billableMinor: 0,
      plMinor: 0,
      retainerMinor: own?.retainer ?? null,
      currency: own?.currency ?? "GBP",
      subCount: 0,
    };
    const add = (s: CategorySummary | undefined) => {
      if (!s) return;
      row.workedSeconds += s.totalWorkedSeconds;
      row.costMinor += s.totalCostMinor;
      row.billableMinor += s.totalBillableMinor;
      row.plMinor += s.totalPlMinor;
    };
    add(own?.summary);
    for (const sub of workspaces) {
      if (sub.parentId !== top.id) continue;
      row.subCount += 1;
      add(summaries.get(sub.id)?.summary);
    }
    rows.push(row);
  }
  return rows.filter((r) => r.workedSeconds > 0 || (r.retainerMinor ?? 0) > 0).sort((a, b) => b.billableMinor - a.billableMinor);
}

export function monthTotals(rows: readonly WorkspaceMonthRow[]): MonthTotals {
  const t: MonthTotals = { worked: 0, cost: 0, billable: 0, pl: 0, retainer: 0, retainerBillable: 0, clients: rows.length, retainerClients: 0 };
  for (const r of rows) {
    t.worked += r.workedSeconds;
    t.cost += r.costMinor;
    t.billable += r.billableMinor;
    t.pl += r.plMinor;
    t.retainer += r.retainerMinor ?? 0;
    if ((r.retainerMinor ?? 0) > 0) {
      t.retainerBillable += r.billableMinor;
      t.retainerClients += 1;
    }
  }
  return t;
}

export interface CategoryPart {
  label: string;
  worked: number;
  cost: number;
  billed: number;
  earnings: boolean;
}

export interface WorkspacePart extends CategoryPart {
  byCat: CategoryPart[];
}

export interface PersonRow {
  account: string;
  name: string;
  worked: number;
  cost: number;
  billed: number;
  byWs: WorkspacePart[];
}

export const personKey = (e: TimeEntry, me: string | null): string => (isOwn(e, me) ? "me" : (e.account as string));

export function personRows(
  entries: readonly TimeEntry[],
  settings: BillingSettings | null | undefined,
  rates: RateMap,
  me: string | null,
  roster: readonly RosterMember[],
): PersonRow[] {
  if (!settings) return [];
  const groups = new Map<string, TimeEntry[]>();
  for (const e of entries) {
    const k = personKey(e, me);
    const g = groups.get(k);
    if (g) g.push(e);
    else groups.set(k, [e]);
  }
  const out: PersonRow[] = [];
  for (const [account, list] of groups) {
    const s = summariseByCategory(list, settings, rates);
    const m = roster.find((r) => r.accountId === account);
    const name = account === "me" ? "You" : m?.name || m?.email || "Teammate";
    out.push({ account, name, worked: s.totalWorkedSeconds, cost: s.totalCostMinor, billed: s.totalBillableMinor, byWs: [] });
  }
  return out.sort((a, b) => b.billed - a.billed);
}

// "me" first, then by time worked; each person's parts and their categories by time worked.
export function orderPersons(rows: readonly PersonRow[]): PersonRow[] {
  const byWorked = <T extends { worked: number }>(l: T[]) => [...l].sort((a, b) => b.worked - a.worked);
  const sorted = rows.map((p) => ({ ...p, byWs: byWorked(p.byWs).map((w) => ({ ...w, byCat: byWorked(w.byCat) })) }));
  return [...sorted.filter((p) => p.account === "me"), ...byWorked(sorted.filter((p) => p.account !== "me"))];
}

export interface ProjectRow {
  key: string;
  label: string;
  kind: "project" | "none" | "unknown";
  seconds: number;
  billableMinor: number;
}

export interface ProjectInput {
  entries: readonly TimeEntry[];
  rates: RateMap;
  settings: BillingSettings;
  member: boolean;
}

// Billable value by project, as worked (each entry on its own): those without a project
// last, as "No project"; a project this computer has no record of as "Unknown project".
export function projectRows(inputs: readonly ProjectInput[], names: ReadonlyMap<string, string>): { rows: ProjectRow[]; lines: number } {
  const by = new Map<string, ProjectRow>();
  let lines = 0;
  for (const inp of inputs) {
    for (const e of inp.entries) {
      lines += 1;
      const v = valueEntry(e, inp.rates, inp.settings);
      const billable = inp.member ? v.costMinor : v.billableMinor;
      const known = e.projectId !== null && names.has(e.projectId);
      const key = e.projectId === null ? "\u0000none" : known ? e.projectId : "\u0000unknown";
      let r = by.get(key);
      if (!r) {
        r = { key, label: e.projectId === null ? "No project" : known ? (names.get(e.projectId) as string) : "Unknown project", kind: e.projectId === null ? "none" : known ? "project" : "unknown", seconds: 0, billableMinor: 0 };
        by.set(key, r);
      }
      r.seconds += e.durationSeconds;
      r.billableMinor += billable;
    }
  }
  const rows = [...by.values()].sort((a, b) => (a.kind === "none" ? 1 : 0) - (b.kind === "none" ? 1 : 0) || b.billableMinor - a.billableMinor || a.label.localeCompare(b.label));
  return { rows, lines };
}

export const PROJECT_COLOURS = ["#639922", "#E24B4A", "#042C53", "#EF9F27", "#D85A30", "#534AB7", "#1D9E75", "#D4537E"] as const;

export function projectColour(row: ProjectRow, n: number, colours: ReadonlyMap<string, string>): string {
  if (row.kind !== "project") return "var(--color-ink-3)";
  return colours.get(row.key) || PROJECT_COLOURS[n % PROJECT_COLOURS.length];
}

export function discrepancy(rows: readonly ProjectRow[], lines: number, billable: number): boolean {
  const sum = rows.reduce((s, r) => s + r.billableMinor, 0);
  return Math.abs(sum - billable) > Math.max(1, lines / 2);
}

export function shortMoney(minor: number, locale?: string): string {
  return (minor < 0 ? "\u2212" : "") + "£" + Math.round(Math.abs(minor) / 100).toLocaleString(locale, { maximumFractionDigits: 0 });
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function durationText(seconds: number): string {
  const s = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${Math.floor(s / 3600)}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

export interface Change {
  value: number;
  text: string;
  direction: "up" | "down" | "flat";
}

const changeFrom = (value: number, unit: string): Change => ({ value, text: `${Math.abs(value)}${unit}`, direction: value === 0 ? "flat" : value > 0 ? "up" : "down" });

// Against the previous month: a percentage of an amount, or points of a margin.
export function changeOf(current: number, previous: number | null | undefined, points = false): Change | null {
  if (previous === null || previous === undefined) return null;
  if (points) return changeFrom(Math.round(current - previous), "pt");
  if (previous === 0) return null;
  return changeFrom(Math.round(((current - previous) / Math.abs(previous)) * 100), "%");
}

export const changeGood = (c: Change, goodWhen: "up" | "down"): boolean => c.direction === "flat" || c.direction === goodWhen;
export const changeArrow = (c: Change): string => (c.direction === "up" ? "▲" : c.direction === "down" ? "▼" : "▬");

export function burnColour(pct: number): string {
  return pct >= 95 ? "#E24B4A" : pct >= 70 ? "#EF9F27" : "#378ADD";
}

export function retainerUse(billable: number, retainer: number | null): number | null {
  return retainer === null || retainer <= 0 ? null : Math.round((billable / retainer) * 100);
}

const MONTH_NAMES = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

function monthIndex(key: string): { year: number; month: number } | null {
  const m = /^month-(\d+)-(\d+)$/.exec(key);
  if (!m) return null;
  const month = Number(m[2]);
  return month >= 0 && month < 12 ? { year: Number(m[1]), month } : null;
}

export function monthLabel(p: Pick<PeriodChoice, "key" | "label">): string {
  const m = monthIndex(p.key);
  return m ? `${MONTH_NAMES[m.month]} ${m.year}` : p.label;
}

export function monthName(p: Pick<PeriodChoice, "key" | "label"> | null | undefined): string {
  if (!p) return "last month";
  const m = monthIndex(p.key);
  return m ? MONTH_NAMES[m.month] : p.label;
}

export function marginOf(t: MonthTotals | null): number | null {
  return t && t.billable > 0 ? (t.pl / t.billable) * 100 : null;
}

export function effectiveRate(t: MonthTotals): number {
  return t.worked > 0 ? t.billable / 100 / (t.worked / 3600) : 0;
}

export interface Slice {
  label: string;
  value: number;
  valueLabel: string;
  colour: string;
}

export function donutSlices(rows: readonly WorkspaceMonthRow[]): Slice[] {
  const billing = rows.filter((r) => r.billableMinor > 0);
  const out: Slice[] = billing.slice(0, 4).map((r) => ({ label: r.name, value: r.billableMinor, valueLabel: shortMoney(r.billableMinor), colour: r.colour }));
  const rest = billing.slice(4).reduce((s, r) => s + r.billableMinor, 0);
  if (rest > 0) out.push({ label: "Others", value: rest, valueLabel: shortMoney(rest), colour: "#c7c7d6" });
  return out;
}
