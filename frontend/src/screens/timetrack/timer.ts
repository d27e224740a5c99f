// The timer's words and small clocks shared by the toolbar and the main window: the
// status, the questions about unrecorded and unattended time, the non-chargeable reminder
// and the drift report.
import { todayMinutes } from "../../model/workspaces/timeToday";

export interface TimerStatus {
  tracking: boolean;
  paused: boolean;
  workspaceId: string | null;
  categoryId: string | null;
  projectId: string | null;
  todaySeconds: number;
}

export interface Category {
  id: string;
  workspaceId: string | null;
  name: string;
  chargeable: boolean;
  global: boolean;
}

export interface IntegrityPrompt {
  id: string;
  kind: string;
  workspaceId: string;
  fromUnix: number;
  toUnix: number;
  seconds: number;
  categoryId: string | null;
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function readStatus(raw: unknown): TimerStatus | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  return {
    tracking: o.tracking === true,
    paused: o.paused === true,
    workspaceId: str(o.workspaceId),
    categoryId: str(o.categoryId),
    projectId: str(o.projectId),
    todaySeconds: num(o.todaySeconds),
  };
}

// The status kept when a new one differs from it only in today's total, which the timers
// draw from a state of their own: a running timer's report every few seconds then redraws
// the total alone.
export function keepShownStatus(previous: TimerStatus | null, next: TimerStatus): TimerStatus {
  if (!previous) return next;
  const same =
    previous.tracking === next.tracking &&
    previous.paused === next.paused &&
    previous.workspaceId === next.workspaceId &&
    previous.categoryId === next.categoryId &&
    previous.projectId === next.projectId;
  return same ? previous : next;
}

export function readCategories(raw: unknown): Category[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((c): c is Record<string, unknown> => !!c && typeof c === "object" && typeof (c as { id?: unknown }).id === "string")
    .map((c) => ({ id: c.id as string, workspaceId: str(c.workspaceId), name: str(c.name) ?? "", chargeable: c.chargeable !== false, global: c.global === true }));
}

export function readPrompts(raw: unknown): IntegrityPrompt[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((p): p is Record<string, unknown> => !!p && typeof p === "object" && typeof (p as { id?: unknown }).id === "string")
    .map((p) => ({
      id: p.id as string,
      kind: str(p.kind) ?? "",
      workspaceId: str(p.workspaceId) ?? "",
      fromUnix: num(p.fromUnix),
      toUnix: num(p.toUnix),
      seconds: num(p.seconds),
      categoryId: str(p.categoryId),
    }));
}

// Today's total as hours and minutes ("0:05", "3:42"), in the whole minutes every screen counts.
export function todayText(seconds: number): string {
  const m = todayMinutes(seconds);
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, "0")}`;
}

const pad2 = (n: number) => String(n).padStart(2, "0");
export function clockOf(unix: number): string {
  const d = new Date(unix * 1000);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// Minutes to the nearest whole one and at least 1.
export const cardMinutes = (seconds: number): number => Math.max(1, Math.round(seconds / 60));
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function offerDuration(seconds: number): string {
  return plural(cardMinutes(seconds), "minute");
}

export function unattendedDuration(seconds: number): string {
  const m = cardMinutes(seconds);
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return [h > 0 ? plural(h, "hour") : "", rest > 0 ? plural(rest, "minute") : ""].filter(Boolean).join(" ");
}

// Nothing for today or later, " yesterday", else " on " and the short day.
export function dateSuffix(fromUnix: number, now: Date, locale?: string): string {
  const d = new Date(fromUnix * 1000);
  const day = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  if (day >= today) return "";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (day.getTime() === yesterday.getTime()) return " yesterday";
  return " on " + d.toLocaleDateString(locale, { weekday: "short", day: "numeric", month: "short" });
}

export const isUnattended = (kind: string): boolean => kind.startsWith("unattended");

export interface OfferCard {
  heading: string;
  body: string;
  footer: string;
  accept: string;
  decline: string;
}

export function offerCard(p: IntegrityPrompt, workspaceName: string): OfferCard {
  const duration = offerDuration(p.seconds);
  const where = workspaceName ? ` in ${workspaceName}` : "";
  const that = p.seconds < 90 ? "that" : "those";
  return {
    heading: "We detected a timesheet glitch:",
    body: `Work from ${clockOf(p.fromUnix)} to ${clockOf(p.toUnix)}${where} hasn’t been recorded. Shall we add ${that} ${duration} now?`,
    footer: "Our team has been notified about this problem.",
    accept: `Add ${duration}`,
    decline: "No thanks",
  };
}

export interface UnattendedCard {
  line: string;
  question: string;
  yes: { label: string; action: string };
  no: { label: string; action: string };
}

export function unattendedCard(p: IntegrityPrompt, now: Date, locale?: string): UnattendedCard {
  const d = unattendedDuration(p.seconds);
  const span = `between ${clockOf(p.fromUnix)} and ${clockOf(p.toUnix)}${dateSuffix(p.fromUnix, now, locale)}`;
  if (p.kind === "unattended-stopped")
    return {
      line: `There was no activity on your screen ${span}, so the clock was stopped.`,
      question: `Put those ${d} back into your timesheet?`,
      yes: { label: "Put them back", action: "restore" },
      no: { label: "Leave them off", action: "leave" },
    };
  return {
    line: `There was no activity on your screen ${span}.`,
    question: `Keep those ${d}, or remove them?`,
    yes: { label: "Keep them", action: "keep" },
    no: { label: `Remove ${d}`, action: "remove" },
  };
}

export const OFFER_FAILED = "That didn't work - the offer is still here.";
export const QUESTION_FAILED = "That didn't work - the question is still here.";
export const SUCCESS_TOAST_MS = 6000;
export const FAILURE_TOAST_MS = 8000;

// What the card says after an unattended answer came back with n seconds; null when the
// answer calls for no message.
export function unattendedToast(action: string, n: number, seconds: number, chosenTask: string | null): string | null {
  const d = unattendedDuration(seconds);
  if (action === "remove") return n > 0 ? `Removed ${d} from your timesheet.` : "That time could not be changed - it has been invoiced or edited since. It stays as it is.";
  if (action === "restore" && n > 0) return `Put ${d} back into your timesheet${chosenTask ? ` under ${chosenTask}` : ""}.`;
  if (action === "keep" && n > 0 && chosenTask) return `Those ${d} are now under ${chosenTask}.`;
  return null;
}

// The question to show from a fresh pending list: the one on show if still listed, else
// the first.
export function nextPrompt(list: readonly IntegrityPrompt[], shown: IntegrityPrompt | null): IntegrityPrompt | null {
  if (shown) {
    const still = list.find((p) => p.id === shown.id);
    if (still) return still;
  }
  return list[0] ?? null;
}

// ---- The non-chargeable reminder -------------------------------------------------------

export const REMINDER_DELAY_MS = 180_000;

export function reminderText(name: string, where: "toolbar" | "main"): string {
  return where === "toolbar" ? `Still on ${name}? Switch if you've started billable work.` : `Still on ${name}? Switch to a chargeable category if you've started billable work.`;
}

// Follows the statuses of one view and shows the reminder 180 s into non-chargeable time.
export class NonChargeableReminder {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private scheduledFor: string | null = null;
  private showing: string | null = null;
  private silenced = false;

  constructor(
    private readonly show: (categoryName: string | null) => void,
    // The toolbar's copy only follows its own workspace.
    private readonly ownWorkspace: string | null = null,
  ) {}

  status(s: TimerStatus, categories: readonly Category[]): void {
    const cat = s.categoryId ? categories.find((c) => c.id === s.categoryId) : undefined;
    const other = this.ownWorkspace !== null && s.workspaceId !== this.ownWorkspace;
    if (!s.tracking || s.paused || !s.workspaceId || !cat || cat.chargeable || other) {
      this.cancel();
      this.hide();
      return;
    }
    if (this.silenced || this.showing !== null || this.scheduledFor === cat.id) return;
    this.cancel();
    this.scheduledFor = cat.id;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.scheduledFor = null;
      if (this.silenced) return;
      this.showing = cat.name;
      this.show(cat.name);
    }, REMINDER_DELAY_MS);
  }

  // Dismissing silences the copy for as long as the view stays open.
  dismiss(): void {
    this.silenced = true;
    this.cancel();
    this.hide();
  }

  dispose(): void {
    this.cancel();
  }

  private cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.scheduledFor = null;
  }

  private hide(): void {
    if (this.showing === null) return;
    this.showing = null;
    this.show(null);
  }
}

// ---- Drift between what was shown and what was recorded -------------------------------

export const DRIFT_DROP_S = 20;
export const DRIFT_EVERY_MS = 3_600_000;

// Reports when the shown total for today drops by more than 20 s on the same local day,
// at most once an hour.
export class DriftWatch {
  private last: { day: string; shown: number } | null = null;
  private lastReport = Number.NEGATIVE_INFINITY;
  constructor(private readonly report: (shown: number, recorded: number) => void) {}

  shown(seconds: number, now: Date, nowMs: number = now.getTime()): void {
    const day = `${now.getFullYear()}-${now.getMonth()}-${now.getDate()}`;
    const before = this.last;
    this.last = { day, shown: seconds };
    if (!before || before.day !== day || before.shown - seconds <= DRIFT_DROP_S) return;
    if (nowMs - this.lastReport < DRIFT_EVERY_MS) return;
    this.lastReport = nowMs;
    this.report(before.shown, seconds);
  }
}

// Whether an address shows the built-in billing-rates page.
export function showsRates(url: string | null | undefined): boolean {
  return /^zorvane:\/\/rates(?:[/?]|$)/i.test(url ?? "");
}
