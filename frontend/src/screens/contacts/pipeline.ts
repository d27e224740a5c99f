// The pipeline board's rules: stages, money and totals per currency, due dates counted
// from the local date, age badges, the drag threshold, the deal form's checks and when an
// outside owner is told about the next step. Pure logic; the board calls it.
import { currencySymbol } from "../../ui/currency";

export type Stage = "lead" | "contacted" | "proposal" | "won" | "lost";

export const STAGES: ReadonlyArray<{ key: Stage; label: string; open: boolean; colour: string }> = [
  { key: "lead", label: "Lead", open: true, colour: "#4f6bef" },
  { key: "contacted", label: "Contacted", open: true, colour: "#378add" },
  { key: "proposal", label: "Proposal", open: true, colour: "#7c3aed" },
  { key: "won", label: "Won", open: false, colour: "#1d9e75" },
  { key: "lost", label: "Lost", open: false, colour: "#e24b4a" },
];

export function isOpenStage(stage: string): boolean {
  return stage === "lead" || stage === "contacted" || stage === "proposal";
}

export interface Deal {
  id: string;
  workspaceId: string;
  title: string;
  contactId: string | null;
  company: string | null;
  valueMinor: number | null;
  currency: string | null;
  stage: string;
  stageChangedAt: number;
  nextStep: string | null;
  nextStepDate: string | null;
  source: string | null;
  notes: string | null;
  lostReason: string | null;
  clientWorkspaceId: string | null;
  updatedAt: number;
  assignee: string | null;
  valueCadence: string | null;
}

/** The input `deal_save` takes, copied from a stored deal, with the case's overrides. */
export function dealInputFrom(deal: Deal, overrides: Partial<Record<string, unknown>> = {}): Record<string, unknown> {
  const { id, workspaceId, title, contactId, company, valueMinor, currency, stage, nextStep, nextStepDate, source, notes,
    lostReason, clientWorkspaceId, valueCadence, assignee } = deal;
  return { id, workspaceId, title, contactId, company, valueMinor, currency, stage, nextStep, nextStepDate, source, notes,
    lostReason, clientWorkspaceId, valueCadence, assignee, ...overrides };
}

// ---- money -------------------------------------------------------------------------------

// A board draws hundreds of amounts, and making a formatter costs far more than using one.
const wholeUnits = new Map<string | undefined, Intl.NumberFormat>();

/** Symbol and whole units grouped by the locale; "" for no value. */
export function moneyText(minor: number | null, currency: string | null, fallback = "GBP", locale?: string): string {
  if (minor == null) return "";
  const units = Math.round(minor / 100);
  let format = wholeUnits.get(locale);
  if (!format) wholeUnits.set(locale, (format = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 })));
  return currencySymbol(currency || fallback || "GBP") + format.format(units);
}

export interface CurrencyTotal {
  currency: string;
  oneOff: number;
  monthly: number;
}

/** One total per currency, by currency code (the list's order is not fixed for deals moved
 * in the same second); a deal without a currency counts in `fallback`. */
export function totalsByCurrency(deals: readonly Deal[], fallback: string): CurrencyTotal[] {
  const out = new Map<string, CurrencyTotal>();
  for (const d of deals) {
    const currency = d.currency || fallback;
    const t = out.get(currency) ?? { currency, oneOff: 0, monthly: 0 };
    if (d.valueCadence === "monthly") t.monthly += d.valueMinor ?? 0;
    else t.oneOff += d.valueMinor ?? 0;
    out.set(currency, t);
  }
  return [...out.values()].sort((a, b) => (a.currency < b.currency ? -1 : a.currency > b.currency ? 1 : 0));
}

/** "£1,000 + £50/mo" for one currency; a zero side is left out. */
export function pairText(t: CurrencyTotal, locale?: string): string {
  const parts: string[] = [];
  if (t.oneOff !== 0) parts.push(moneyText(t.oneOff, t.currency, t.currency, locale));
  if (t.monthly !== 0) parts.push(moneyText(t.monthly, t.currency, t.currency, locale) + "/mo");
  return parts.join(" + ");
}

/** Every currency's pair, or "0" when nothing adds up (the "In play" figure). */
export function totalsText(totals: readonly CurrencyTotal[], locale?: string): string {
  const texts = totals.map((t) => pairText(t, locale)).filter((s) => s !== "");
  return texts.length > 0 ? texts.join(" · ") : "0";
}

/** All deals that carry a currency carry this one; otherwise the default. */
export function displayCurrency(deals: readonly Deal[], defaultCurrency: string): string {
  const seen = new Set(deals.map((d) => d.currency).filter((c): c is string => !!c));
  return seen.size === 1 ? [...seen][0] : defaultCurrency;
}

/** The value entry as minor units: read as far as it forms a number, times 100, rounded. */
export function valueMinorFromEntry(entry: string): number | null {
  const n = Number.parseFloat(entry);
  return Number.isFinite(n) ? Math.round(n * 100) : null;
}

// ---- dates --------------------------------------------------------------------------------

/** The local calendar date as "YYYY-MM-DD". */
export function localToday(now: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

function dayNumber(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86_400_000;
}

/** "overdue by 2d", "due today", "due tomorrow", "due in 5d"; "" for a date that is not one. */
export function dueLabel(date: string, today: string): string {
  const a = dayNumber(date);
  const b = dayNumber(today);
  if (a == null || b == null) return "";
  const days = Math.round(a - b);
  if (days < 0) return `overdue by ${-days}d`;
  if (days === 0) return "due today";
  if (days === 1) return "due tomorrow";
  return `due in ${days}d`;
}

export function isOverdue(deal: Deal, today: string): boolean {
  return isOpenStage(deal.stage) && !!deal.nextStepDate && deal.nextStepDate < today;
}

/** The open deal whose dated next step comes first (list order on equal dates). */
export function nextAction(deals: readonly Deal[]): Deal | null {
  let best: Deal | null = null;
  for (const d of deals) {
    if (!isOpenStage(d.stage) || !d.nextStep || !d.nextStepDate) continue;
    if (!best || d.nextStepDate < (best.nextStepDate as string)) best = d;
  }
  return best;
}

/** The age badge of an open card: none under 7 days or without a stage time. */
export function ageBadge(deal: Deal, nowSeconds: number, heatMap: boolean) {
  if (!heatMap || !isOpenStage(deal.stage) || deal.stageChangedAt <= 0) return null;
  const days = Math.floor((nowSeconds - deal.stageChangedAt) / 86400);
  if (days < 7) return null;
  return { text: `${days}d`, title: `In this stage for ${days} days`, hot: days >= 14 };
}

// ---- pointer, form, notify ------------------------------------------------------------------

export const DRAG_THRESHOLD_PX = 6;
export function isDrag(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

/** The form's address rule (shared with the won-deal dialog). */
export function isValidAddress(raw: string): boolean {
  const s = raw.trim();
  const at = s.indexOf("@");
  if (at < 0 || s.indexOf("@", at + 1) >= 0) return false;
  if (s.includes("..")) return false;
  const local = s.slice(0, at);
  const domain = s.slice(at + 1);
  if (!/^[A-Za-z0-9_'+\-.]+$/.test(local) || local.startsWith(".") || !/[A-Za-z0-9_+-]$/.test(local)) return false;
  return /^(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/.test(domain);
}

export interface DealForm {
  title: string;
  stage: string;
  nextStep: string;
  nextStepDate: string;
  owner: "me" | "outside" | string; // a member's account id otherwise
  outsideEmail: string;
  busy: boolean;
}

export function canSave(f: DealForm): boolean {
  if (f.busy || f.title.trim() === "") return false;
  if (isOpenStage(f.stage) && (f.nextStep.trim() === "" || f.nextStepDate === "")) return false;
  return f.owner !== "outside" || isValidAddress(f.outsideEmail);
}

/** Whether a save hands the next step to an outside address anew (crm_notify_action). */
export function shouldNotifyOutside(before: Deal | null, f: DealForm): boolean {
  if (!isOpenStage(f.stage) || f.owner !== "outside") return false;
  if (!before) return true;
  const email = f.outsideEmail.trim();
  return (before.assignee ?? "") !== email || (before.nextStep ?? "") !== f.nextStep.trim() ||
    (before.nextStepDate ?? "") !== f.nextStepDate;
}
