// The day planner's arithmetic: local days, the next working day, today's share of a
// task, urgency, the working day's capacity and the evening's capture lines.
import { overdueDays, overdueInvoices } from "../invoicing/status";
import type { Invoice as InvoiceRecord } from "../invoicing/types";
import type { CalendarEntry } from "../calendar/logic";
import { daysBetween, parseDay } from "../days";

export type PlanTask = CalendarEntry & { todayBiteMinutes?: number | null; doneMinutes?: number | null };

export const LAST_PLANNED_KEY = "zorvane.calendar.lastPlanned";
export const LAST_WIND_DOWN_KEY = "zorvane.calendar.lastWindDown";
export const DEFAULT_DAY_MINUTES = 360;
export const MIN_DAY_MINUTES = 60;
export const BITE_CAP = 240;
export const BACKLOG_SHOWN = 6;
export const NO_WS_COLOUR = "#9b9bb0";
export const SWATCHES = ["#9b9bb0", "#534ab7", "#c2761a"];
// Apart, so that home's first script carries the hour without the planner's arithmetic.
export { WIND_DOWN_HOUR } from "./hours";
export const BANNER_HOUR = 17;

const pad = (n: number) => String(n).padStart(2, "0");
export const localDate = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const dayStartUnix = (d: Date) => Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000);
export const nextMidnightUnix = (d: Date) => Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000);

export function nextWorkingDay(now: Date): { date: string; spoken: string } {
  const wd = now.getDay();
  const plus = wd === 5 ? 3 : wd === 6 ? 2 : 1;
  return { date: localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() + plus)), spoken: wd === 5 || wd === 6 ? "Monday" : "tomorrow" };
}

export const swatchOf = (p: number) => SWATCHES[p] ?? SWATCHES[1];

export function remainingEstimate(t: PlanTask): number {
  return Math.max(0, (t.estimateMinutes ?? 0) - (t.doneMinutes ?? 0));
}

export function biteMinutes(t: PlanTask, fallback: number, dayStart: number): number {
  if (t.todayBiteMinutes != null) return t.todayBiteMinutes;
  if (t.startUnix != null && t.endUnix != null && !t.allDay) {
    const from = Math.max(t.startUnix, dayStart);
    const to = Math.min(t.endUnix, dayStart + 86_400);
    return Math.max(0, Math.round((to - from) / 60));
  }
  const rest = remainingEstimate(t);
  const base = rest > 0 ? rest : t.estimateMinutes ? t.estimateMinutes : fallback;
  return Math.min(BITE_CAP, base);
}

export function formatMinutes(m: number): string {
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `${h}h` : `${h}h ${r}m`;
}

// Calendar days from a planned day to today: a day the clocks changed on still counts as one.
function daysSince(date: string, now: Date): number {
  const d = parseDay(date);
  return d ? daysBetween(d, now) : 0;
}

export function urgencyScore(t: PlanTask, now: Date): number {
  let s = t.priority === 0 ? 0 : t.priority === 2 ? 35 : 15;
  if (t.firstPlannedDate) {
    const d = daysSince(t.firstPlannedDate, now);
    if (d > 0) s += Math.min(25, 1.5 * d);
  }
  if (t.plannedDate) {
    const d = daysSince(t.plannedDate, now);
    if (d > 0) s += Math.min(30, 4 * d);
  }
  s += Math.min(20, 6 * (t.deferCount ?? 0));
  if (t.dueUnix != null) {
    const until = (t.dueUnix - now.getTime() / 1000) / 86_400;
    if (until <= 0) s += 25;
    else if (until < 3) s += 6 * (3 - until);
  }
  return Math.max(0, Math.min(100, Math.floor(s + 0.5)));
}

// A whole number of minutes the user may type: 0 to 1440, else none.
export function typedMinutes(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 0 && n <= 1440 ? n : null;
}

const hhmm = (t: string) => {
  const [h, m] = t.split(":").map(Number);
  return (h || 0) * 60 + (m || 0);
};

export interface Availability {
  workDays?: number[];
  workStart?: string;
  workEnd?: string;
}

// The working day in minutes, or null on a non-working day.
export function workingDay(a: Availability | null, weekday: number): number | null {
  if (!a || !Array.isArray(a.workDays) || typeof a.workStart !== "string" || typeof a.workEnd !== "string") return DEFAULT_DAY_MINUTES;
  if (!a.workDays.includes(weekday)) return null;
  return Math.max(MIN_DAY_MINUTES, hhmm(a.workEnd) - hhmm(a.workStart));
}

export function capacity(planned: number, day: number): { pct: number; over: boolean; label: string; colour: string } {
  const pct = Math.min(100, Math.round((planned / Math.max(1, day)) * 100));
  const over = planned > day;
  const raw = (planned / Math.max(1, day)) * 100;
  return {
    pct,
    over,
    label: over ? "Over your working day" : raw > 85 ? "Nearly full" : "Room to spare",
    colour: over ? "#c2410c" : raw > 85 ? "#b7791f" : "#0e8c74",
  };
}

// Minutes of the day's timed events inside the day's window.
export function eventMinutes(entries: readonly PlanTask[], dayStart: number, dayEnd: number): number {
  let total = 0;
  for (const e of entries) {
    if (e.type !== "event" || e.allDay || e.startUnix == null || e.endUnix == null) continue;
    total += Math.max(0, Math.min(e.endUnix, dayEnd) - Math.max(e.startUnix, dayStart)) / 60;
  }
  return Math.round(total);
}

export function captureLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

export function greeting(now: Date): string {
  const h = now.getHours();
  return h < 12 ? "Good morning" : h < 18 ? "Good afternoon" : "Good evening";
}

export function startedAgo(startedAtUnix: number | null, now: Date): string {
  if (startedAtUnix == null) return "started";
  const days = Math.round((dayStartUnix(now) - dayStartUnix(new Date(startedAtUnix * 1000))) / 86_400);
  if (days <= 0) return "started today";
  if (days === 1) return "started yesterday";
  return `started ${days} days ago`;
}

export interface MorningLists {
  rolledOver: PlanTask[];
  dueToday: PlanTask[];
  backlog: PlanTask[];
  inFlight: PlanTask[];
}

export function morningLists(c: MorningLists, now: Date): MorningLists {
  const flying = new Set(c.inFlight.map((t) => t.id));
  const backlog = c.backlog
    .filter((t) => !flying.has(t.id))
    .map((t, i) => ({ t, i, s: urgencyScore(t, now) }))
    .sort((a, b) => b.s - a.s || a.i - b.i)
    .map((x) => x.t);
  return { inFlight: c.inFlight, rolledOver: c.rolledOver.filter((t) => !flying.has(t.id)), backlog, dueToday: c.dueToday };
}

// Which once-a-day banner the calendar offers now, if any.
export function plannerBanner(now: Date, lastPlanned: string | null, lastWindDown: string | null): "wind" | "plan" | null {
  const today = localDate(now);
  if (now.getHours() >= BANNER_HOUR && lastWindDown !== today) return "wind";
  if (lastPlanned !== today) return "plan";
  return null;
}

// An invoice as `list_all_invoices` sends it, with what the chase lists read of it.
export type Invoice = Pick<InvoiceRecord, "id" | "wsId" | "number" | "status" | "provider" | "paidAt" | "dueDate" | "totalMinor" | "currency">;

export interface ChaseRow {
  inv: Invoice;
  days: number;
}

// The invoices to chase: those the invoices screens show as overdue, longest overdue first.
export function chaseList(invoices: readonly Invoice[], nowUnix: number): ChaseRow[] {
  return overdueInvoices(invoices, nowUnix).map((inv) => ({ inv, days: overdueDays(inv, nowUnix) }));
}

export const chaseTitle = (n: number): string => (n === 1 ? "One invoice to chase tomorrow." : `${n} invoices to chase tomorrow.`);
