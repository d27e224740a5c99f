// The arithmetic of projects and their boards, apart from the screens: columns and their
// fallback, the card filters, overdue and due-soon days, column colours, drag thresholds
// and reorders, money in major units and the projects view's rows and totals.
import type { CalendarEntry } from "../calendar/logic";
import { moneySymbol } from "../../ui/currency";

export interface Project {
  id: string;
  workspaceId: string | null;
  name: string;
  description: string | null;
  colour: string;
  leadUserId: string | null;
  startDate: string | null;
  dueDate: string | null;
  status: string;
  priority: number;
  billingType: string;
  feeAmount: number | null;
  budgetAmount: number | null;
  currency: string | null;
  sortOrder: number;
  archived: boolean;
}

export interface BoardStatus {
  id: string;
  projectId: string;
  name: string;
  sortOrder: number;
  isDone: boolean;
}

export interface ProjectBoard {
  project: Project;
  statuses: BoardStatus[];
  cards: CalendarEntry[];
}

export interface ProjectSummary {
  projectId: string;
  total: number;
  done: number;
  overdue: number;
  estCostMinor: number;
  estBillMinor: number;
  estByCurrency?: Record<string, { costMinor: number; billMinor: number }>;
}

export interface Tag {
  id: string;
  name: string;
  colour: string;
}

export const PROJECT_STATUSES = [
  { value: "active", label: "Active", dot: "#12b76a", bg: "var(--tint-green-bg)", fg: "var(--tint-green-fg)" },
  { value: "planning", label: "Pending", dot: "#e8a33d", bg: "var(--tint-amber-bg)", fg: "var(--tint-amber-fg)" },
  { value: "on_hold", label: "On hold", dot: "#8a8a9d", bg: "var(--tint-grey-bg)", fg: "var(--tint-grey-fg)" },
  { value: "done", label: "Done", dot: "#7a6ff0", bg: "var(--tint-purple-bg)", fg: "var(--tint-purple-fg)" },
] as const;

export const BILLING_TYPES = [
  { value: "non_billable", label: "Non-billable" },
  { value: "hourly", label: "Hourly" },
  { value: "fixed_fee", label: "Fixed fee" },
  { value: "retainer", label: "Retainer" },
] as const;

export const billingLabel = (t: string) => BILLING_TYPES.find((b) => b.value === t)?.label ?? t;
export const statusOf = (s: string) => PROJECT_STATUSES.find((x) => x.value === s);

export const DONE_DOT = "#00c875";
export const COLUMN_DOTS = ["#579bfc", "#a25ddc", "#fdab3d", "#e2445c", "#ff5ac4", "#784bd1", "#0086c0", "#9cd326"];
export const CARD_PRIORITY_COLOURS = ["#9b9bb0", "#534ab7", "#c2761a"];
export const PRIORITY_NAMES = ["Low", "Normal", "High"];
export const DONE_GREEN = "#12b76a";
export const DEFAULT_BADGE = "#534ab7";
export const MILESTONE_COLOUR = "#a25ddc";
export const DRAG_THRESHOLD_PX = 4;
export const CELEBRATE = /done|complete|finished|shipped/i;

export const priorityColour = (p: number) => CARD_PRIORITY_COLOURS[p] ?? CARD_PRIORITY_COLOURS[1];

// Colours come from teammates' rows too: only a plain hex colour is painted.
export function safeColour(c: string | null | undefined, fallback = DEFAULT_BADGE): string {
  return typeof c === "string" && /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(c) ? c : fallback;
}

export function columnColour(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return COLUMN_DOTS[h % 8];
}

export const dotOf = (s: BoardStatus) => (s.isDone ? DONE_DOT : columnColour(s.id));

// ---- days ----------------------------------------------------------------------------------

const DAY = 86_400;
function localMidnight(date: string): number {
  const [y, m, d] = date.split("-").map(Number);
  return Math.floor(new Date(y, m - 1, d).getTime() / 1000);
}
function todayMidnight(nowUnix: number): number {
  const n = new Date(nowUnix * 1000);
  return Math.floor(new Date(n.getFullYear(), n.getMonth(), n.getDate()).getTime() / 1000);
}

export function overdueDays(c: CalendarEntry, nowUnix: number): number {
  if (c.completedAt != null || c.recurrenceRule) return 0;
  const due = c.dueUnix ?? c.endUnix;
  if (due != null) return due >= nowUnix ? 0 : Math.max(1, Math.floor((nowUnix - due) / DAY));
  if (c.plannedDate) {
    const days = Math.round((todayMidnight(nowUnix) - localMidnight(c.plannedDate)) / DAY);
    return days > 0 ? days : 0;
  }
  return 0;
}

export function dueSoon(c: CalendarEntry, nowUnix: number): boolean {
  if (c.completedAt != null || c.recurrenceRule || overdueDays(c, nowUnix) > 0) return false;
  const due = c.dueUnix ?? c.endUnix ?? (c.plannedDate ? localMidnight(c.plannedDate) : null);
  return due != null && due > nowUnix && due <= nowUnix + 604_800;
}

// ---- filters and columns -------------------------------------------------------------------

export interface BoardFilters {
  search: string;
  priority: "all" | 0 | 1 | 2;
  // "all", "me", "none" or a member's account id.
  assignee: string;
  due: "any" | "overdue" | "soon";
}
export const NO_FILTERS: BoardFilters = { search: "", priority: "all", assignee: "all", due: "any" };
export const filtersSet = (f: BoardFilters) => f.search.trim() !== "" || f.priority !== "all" || f.assignee !== "all" || f.due !== "any";

export function passes(c: CalendarEntry, f: BoardFilters, me: string | null, nowUnix: number): boolean {
  const q = f.search.trim().toLowerCase();
  if (q && !c.title.toLowerCase().includes(q) && !(c.notes ?? "").toLowerCase().includes(q)) return false;
  if (f.priority !== "all" && c.priority !== f.priority) return false;
  if (f.assignee === "me" && (me === null || c.assigneeUserId !== me)) return false;
  if (f.assignee === "none" && c.assigneeUserId != null) return false;
  if (f.assignee !== "all" && f.assignee !== "me" && f.assignee !== "none" && c.assigneeUserId !== f.assignee) return false;
  if (f.due === "overdue" && overdueDays(c, nowUnix) <= 0) return false;
  if (f.due === "soon" && !dueSoon(c, nowUnix)) return false;
  return true;
}

export interface Column {
  status: BoardStatus;
  cards: CalendarEntry[];
}

// Two values read from the backend hold the same data (plain JSON: no dates, no functions).
function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameData((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// A board read again, its unchanged cards and columns being the objects of the previous
// read: after a move the cards that stayed put are not drawn again.
export function keepUnchanged(prev: ProjectBoard | null, next: ProjectBoard): ProjectBoard {
  if (!prev) return next;
  const same = <T extends { id: string }>(old: T[], fresh: T[]): T[] => {
    const byId = new Map(old.map((x) => [x.id, x]));
    return fresh.map((x) => {
      const o = byId.get(x.id);
      return o && sameData(o, x) ? o : x;
    });
  };
  return { ...next, statuses: same(prev.statuses, next.statuses), cards: same(prev.cards, next.cards) };
}

export function buildColumns(board: ProjectBoard, f: BoardFilters, me: string | null, nowUnix: number): { columns: Column[]; hidden: number } {
  const sorted = board.statuses.map((s, i) => ({ s, i })).sort((a, b) => a.s.sortOrder - b.s.sortOrder || a.i - b.i).map((x) => x.s);
  const columns: Column[] = sorted.map((status) => ({ status, cards: [] }));
  const byId = new Map(columns.map((c) => [c.status.id, c]));
  let hidden = 0;
  for (const card of board.cards) {
    if (!passes(card, f, me, nowUnix)) {
      hidden++;
      continue;
    }
    const col = (card.statusId != null ? byId.get(card.statusId) : undefined) ?? columns[0];
    col?.cards.push(card);
  }
  return { columns, hidden };
}

// ---- dragging ------------------------------------------------------------------------------

export const pastThreshold = (dx: number, dy: number) => Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;

export function dropSortOrder(target: Column): number {
  return Math.max(0, ...target.cards.map((c) => c.sortOrder)) + 1;
}

// The column ids after dropping `dragged` on `target`: it takes the target's place.
export function reorderedIds(ids: readonly string[], dragged: string, target: string): string[] | null {
  if (dragged === target) return null;
  const at = ids.indexOf(target);
  if (at < 0 || !ids.includes(dragged)) return null;
  const rest = ids.filter((i) => i !== dragged);
  rest.splice(at, 0, dragged);
  return rest;
}

export function celebrates(fromStatus: string | null, target: Column): boolean {
  return fromStatus !== target.status.id && CELEBRATE.test(target.status.name);
}

export function progress(cards: readonly CalendarEntry[]): { done: number; total: number; pct: number } {
  const done = cards.filter((c) => c.completedAt != null).length;
  return { done, total: cards.length, pct: cards.length === 0 ? 0 : Math.round((done / cards.length) * 100) };
}

export const overdueTitle = (d: number) => `Overdue by ${d} day${d === 1 ? "" : "s"}`;

// The board is read-only for a member (not owner or admin) whose "projects" access is
// "read" or "none"; a missing entry or access counts as full access.
export function boardReadOnly(workspaceId: string | null, memberships: readonly { workspaceId: string; role?: string | null; permissions?: unknown }[] | null): boolean {
  if (workspaceId === null || !memberships) return false;
  const m = memberships.find((x) => x.workspaceId === workspaceId);
  if (!m || m.role === "owner" || m.role === "admin") return false;
  const p = m.permissions && typeof m.permissions === "object" ? (m.permissions as Record<string, unknown>).projects : undefined;
  return p === "read" || p === "none";
}

// ---- money ---------------------------------------------------------------------------------

// Stored minor units shown in major units with at most two fraction digits, after the
// currency's symbol; the code and a space for another code; the number alone without one.
export function majorMoney(minor: number, currency: string | null | undefined): string {
  const n = (minor / 100).toLocaleString(undefined, { maximumFractionDigits: 2 });
  if (!currency) return n;
  return moneySymbol(currency) + n;
}

export const amountText = (minor: number | null) => (minor == null ? "" : String(minor / 100));

// The form's amount back to minor units; an empty or unreadable text is none.
export function amountMinor(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? Math.round(n * 100) : null;
}

export function projectCurrency(p: Project, billing: Record<string, string | null>, fallback: string | null): string | null {
  return p.currency || (p.workspaceId ? billing[p.workspaceId] : null) || fallback || null;
}

export function shortDate(date: string): string {
  const [y, m, d] = date.split("-").map(Number);
  if (!y || !m || !d) return date;
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

export function projectRowLine(p: Project, global: boolean, wsName: (id: string) => string | undefined, currency: string | null): string {
  const parts: string[] = [];
  if (global) parts.push(p.workspaceId === null ? "Personal" : wsName(p.workspaceId) ?? "Workspace");
  parts.push(billingLabel(p.billingType));
  if (p.billingType === "fixed_fee" && p.feeAmount != null) parts.push(majorMoney(p.feeAmount, currency));
  if (p.billingType === "hourly" && p.budgetAmount != null) parts.push(`Budget ${majorMoney(p.budgetAmount, currency)}`);
  if (p.dueDate) parts.push(`Due ${shortDate(p.dueDate)}`);
  return parts.join(" · ");
}

// ---- projects view -------------------------------------------------------------------------

export interface ProjectRow {
  project: Project;
  wsName: string;
  wsColour: string;
  currency: string;
  workedSeconds: number;
  costMinor: number;
  billMinor: number;
  revenueMinor: number;
  marginMinor: number;
  targetMinor: number | null;
  pct: number | null;
  taskTotal: number;
  taskDone: number;
  taskOverdue: number;
  estCostMinor: number;
  estBillMinor: number;
  // Estimates priced in currencies other than the row's.
  estOther: Record<string, { costMinor: number; billMinor: number }>;
}

export function buildRow(
  p: Project,
  ws: { name: string; colour?: string | null },
  currency: string,
  actual: { workedSeconds: number; costMinor: number; billMinor: number },
  s: ProjectSummary | undefined,
): ProjectRow {
  const revenueMinor = p.billingType === "fixed_fee" ? p.feeAmount ?? 0 : actual.billMinor;
  const targetMinor = p.billingType === "fixed_fee" ? p.feeAmount : p.billingType === "hourly" ? p.budgetAmount : null;
  let estCost = s?.estCostMinor ?? 0;
  let estBill = s?.estBillMinor ?? 0;
  const estOther: ProjectRow["estOther"] = {};
  // A named currency is added to the row only when it is the row's own.
  for (const [code, v] of Object.entries(s?.estByCurrency ?? {})) {
    if (code === currency) {
      estCost += v.costMinor;
      estBill += v.billMinor;
    } else estOther[code] = { ...v };
  }
  return {
    project: p,
    wsName: ws.name,
    wsColour: safeColour(ws.colour ?? null, "#9b9bb0"),
    currency,
    ...actual,
    revenueMinor,
    marginMinor: revenueMinor - actual.costMinor,
    targetMinor: targetMinor ?? null,
    pct: targetMinor != null && targetMinor > 0 ? (actual.costMinor / targetMinor) * 100 : null,
    taskTotal: s?.total ?? 0,
    taskDone: s?.done ?? 0,
    taskOverdue: s?.overdue ?? 0,
    estCostMinor: estCost,
    estBillMinor: estBill,
    estOther,
  };
}

export interface CurrencyTotal {
  currency: string;
  cost: number;
  revenue: number;
  margin: number;
}

// The page's totals over the active rows, one per currency (money is never added across
// currencies), in the order the currencies first appear.
export function pageTotals(rows: readonly ProjectRow[], fallback: string | null): { totals: CurrencyTotal[]; overBudget: number; count: number } {
  const by = new Map<string, CurrencyTotal>();
  for (const r of rows) {
    const t = by.get(r.currency) ?? { currency: r.currency, cost: 0, revenue: 0, margin: 0 };
    t.cost += r.costMinor;
    t.revenue += r.revenueMinor;
    t.margin = t.revenue - t.cost;
    by.set(r.currency, t);
  }
  const totals = [...by.values()];
  if (totals.length === 0) totals.push({ currency: fallback || "GBP", cost: 0, revenue: 0, margin: 0 });
  return { totals, overBudget: rows.filter((r) => r.pct != null && r.pct > 100).length, count: rows.length };
}

export function wholeMoney(minor: number, currency: string): string {
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency, maximumFractionDigits: 0, minimumFractionDigits: 0 }).format(minor / 100);
  } catch {
    return (minor / 100).toFixed(0);
  }
}

export function loggedTime(seconds: number): string {
  const mins = Math.round(seconds / 60);
  return mins >= 60 ? `${Math.floor(mins / 60)}h ${mins % 60}m` : `${mins}m`;
}

export const budgetColour = (pct: number) => (pct >= 95 ? "#E24B4A" : pct >= 70 ? "#EF9F27" : "#378ADD");

export const VIEW_COLOURS = ["#534AB7", "#4f6bef", "#178a5a", "#639922", "#EF9F27", "#E24B4A", "#e0559b", "#0891b2"];
export const CATEGORY_COLOURS = ["#639922", "#E24B4A", "#042C53", "#EF9F27", "#D85A30", "#534AB7", "#1D9E75", "#D4537E"];

// Search: the lower-cased, trimmed query over names and cards. Null for an empty query.
export const searchQuery = (text: string) => {
  const q = text.trim().toLowerCase();
  return q === "" ? null : q;
};

export function cardHits(cards: readonly CalendarEntry[], q: string): number {
  return cards.filter((c) => c.title.toLowerCase().includes(q) || (c.notes ?? "").toLowerCase().includes(q)).length;
}

export function searchRows(rows: readonly ProjectRow[], q: string | null, hits: Readonly<Record<string, number>>): ProjectRow[] {
  if (q === null) return [...rows];
  return rows.filter((r) => r.project.name.toLowerCase().includes(q) || (hits[r.project.id] ?? 0) > 0);
}

export const hitsText = (n: number) => `${n} matching ${n === 1 ? "card" : "cards"}`;

// The copy of a project: its own settings under a new name, in the same workspace.
export function duplicateInput(p: Project): Record<string, unknown> {
  return {
    workspaceId: p.workspaceId,
    name: `${p.name} (copy)`,
    description: p.description,
    colour: p.colour,
    leadUserId: p.leadUserId,
    startDate: p.startDate,
    dueDate: p.dueDate,
    status: p.status,
    priority: p.priority,
    billingType: p.billingType,
    feeAmount: p.feeAmount,
    budgetAmount: p.budgetAmount,
    currency: p.currency,
  };
}

export function projectInput(p: Project, changes: Partial<Project>): Record<string, unknown> {
  const { id: _id, sortOrder: _s, archived: _a, ...rest } = { ...p, ...changes };
  return rest;
}
