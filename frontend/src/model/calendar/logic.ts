// The calendar's arithmetic, apart from the screen: visible windows, titles, placing
// entries on days and in the time grid, heat, drafts and their inputs, repeat rules and
// how a series choice turns into commands.

import { daysBetween } from "../days";

export type EntryType = "task" | "event" | "reminder";
export type ViewMode = "day" | "week" | "month" | "list";
export type EditScope = "this" | "this_and_future" | "all";

export interface CalendarEntry {
  id: string;
  workspaceId: string | null;
  type: string;
  title: string;
  notes: string | null;
  categoryId: string | null;
  projectId: string | null;
  statusId: string | null;
  assigneeUserId: string | null;
  startUnix: number | null;
  endUnix: number | null;
  allDay: boolean;
  // An all-day entry's first day and the day after its last ("YYYY-MM-DD"): its days in any
  // zone, whatever zone its instants were written in.
  startDate?: string | null;
  endDate?: string | null;
  away: boolean;
  bufferBeforeMinutes: number | null;
  bufferAfterMinutes: number | null;
  attachments: string | null;
  colour: string | null;
  createdBy: string | null;
  attendees: string[] | null;
  attendeeEmails: string[] | null;
  estimateMinutes: number | null;
  plannedDate: string | null;
  dueUnix: number | null;
  remindOffsetMinutes: number | null;
  completedAt: number | null;
  startedAtUnix: number | null;
  sortOrder: number;
  tz: string | null;
  recurrenceRule: string | null;
  priority: number;
  firstPlannedDate: string | null;
  deferCount: number;
  isMilestone: boolean;
  masterId: string | null;
  occurrenceUnix: number | null;
  tagIds: string[];
  externalOrigin: string | null;
  externalProvider: string | null;
  isOrganizer: boolean | null;
  seriesMaster: string | null;
}

export interface EntryBrief {
  id: string;
  title: string;
  startUnix: number | null;
  allDay: boolean;
  away: boolean;
  workspaceId: string | null;
  createdBy: string | null;
}

export const VIEW_KEY = "zorvane.calendar.view";
export const VIEWS: readonly ViewMode[] = ["day", "week", "month", "list"];
export const TYPES: readonly EntryType[] = ["task", "event", "reminder"];
export const TYPE_LABELS: Record<EntryType, string> = { task: "Task", event: "Event", reminder: "Reminder" };
export const TYPE_COLOURS: Record<string, string> = { task: "#534AB7", event: "#0E8C74", reminder: "#C2761A" };
export const PRIORITY_COLOURS = ["#9b9bb0", "#534ab7", "#c2761a"];
export const PRIORITY_LABELS = ["Low", "Normal", "High"];
export const PALETTE = [
  "#E24B4A", "#EF9F27", "#D4B106", "#1D9E75", "#378ADD", "#4F6BEF", "#534AB7", "#B94AB7", "#E2589A", "#7A6A54", "#5C7080",
];
export const HOUR_PX = 44;
export const MONTH_CHIPS = 4;
export const MAX_SPAN_DAYS = 90;

export function storedView(stored: string | null): ViewMode {
  return VIEWS.includes(stored as ViewMode) ? (stored as ViewMode) : "month";
}

// ---- days ----------------------------------------------------------------------------------

const pad = (n: number) => String(n).padStart(2, "0");
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export function parseDay(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y, m - 1, d);
}
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
export const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const sameDay = (a: Date, b: Date) => dayKey(a) === dayKey(b);
// Monday of the week holding the day.
export const mondayOf = (d: Date) => addDays(startOfDay(d), -((d.getDay() + 6) % 7));
export const unixOf = (d: Date) => Math.floor(d.getTime() / 1000);
export const dateOfUnix = (s: number) => new Date(s * 1000);
// The local instant of a day at "HH:MM".
export function atTime(day: string, time: string): number {
  const d = parseDay(day);
  const [h, m] = time.split(":").map(Number);
  return unixOf(new Date(d.getFullYear(), d.getMonth(), d.getDate(), h || 0, m || 0));
}
export const timeOf = (s: number) => {
  const d = dateOfUnix(s);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

export interface CalWindow {
  days: Date[];
  startUnix: number;
  endUnix: number;
  startDate: string;
  endDate: string;
}

export function visibleWindow(view: ViewMode, anchor: Date): CalWindow {
  let first: Date;
  let count: number;
  if (view === "day") {
    first = startOfDay(anchor);
    count = 1;
  } else if (view === "week") {
    first = mondayOf(anchor);
    count = 7;
  } else if (view === "list") {
    first = new Date(anchor.getFullYear(), anchor.getMonth(), 1);
    count = new Date(anchor.getFullYear(), anchor.getMonth() + 1, 0).getDate();
  } else {
    first = mondayOf(new Date(anchor.getFullYear(), anchor.getMonth(), 1));
    count = 42;
  }
  const days = Array.from({ length: count }, (_, i) => addDays(first, i));
  const last = days[days.length - 1];
  return { days, startUnix: unixOf(first), endUnix: unixOf(addDays(last, 1)), startDate: dayKey(first), endDate: dayKey(last) };
}

// Previous (-1) or next (+1): a day, a week, or the first of the neighbouring month.
export function step(view: ViewMode, anchor: Date, dir: -1 | 1): Date {
  if (view === "day") return addDays(anchor, dir);
  if (view === "week") return addDays(anchor, 7 * dir);
  return new Date(anchor.getFullYear(), anchor.getMonth() + dir, 1);
}

const fmt = (d: Date, o: Intl.DateTimeFormatOptions) => d.toLocaleDateString(undefined, o);
export function windowTitle(view: ViewMode, anchor: Date): string {
  if (view === "day") return fmt(anchor, { weekday: "long", month: "long", day: "numeric" });
  if (view === "week") {
    const first = mondayOf(anchor);
    const last = addDays(first, 6);
    if (first.getMonth() === last.getMonth())
      return `${fmt(first, { month: "short" })} ${first.getDate()}-${last.getDate()}, ${last.getFullYear()}`;
    return `${fmt(first, { month: "short", day: "numeric" })} - ${fmt(last, { month: "short", day: "numeric" })}, ${last.getFullYear()}`;
  }
  return fmt(anchor, { month: "long", year: "numeric" });
}

// ---- placing -------------------------------------------------------------------------------

export const entryKey = (e: Pick<CalendarEntry, "id" | "occurrenceUnix">) => `${e.id}@${e.occurrenceUnix ?? ""}`;
// When an entry starts on the calendar: a reminder at its due time.
export const startOfEntry = (e: CalendarEntry): number | null =>
  (e.type === "reminder" ? e.dueUnix ?? e.startUnix : e.startUnix) ?? null;
export const isTimed = (e: CalendarEntry) => !e.allDay && startOfEntry(e) != null;
export const isSeries = (e: CalendarEntry) => e.occurrenceUnix != null || !!e.recurrenceRule;
// A date of an Outlook series: stored one by one, it still belongs to its series there.
export const isOutlookSeriesDate = (e: CalendarEntry) => e.externalProvider === "ms" && !!e.seriesMaster;
// The mark a date of a series carries on the calendar, and what it says.
export const seriesMark = (e: CalendarEntry): string | null =>
  isOutlookSeriesDate(e) ? "Part of an Outlook series" : isSeries(e) ? "Repeats" : null;
export const isImported = (e: CalendarEntry) =>
  e.externalProvider != null && (e.externalOrigin !== "local" || (e.attendeeEmails?.length ?? 0) > 0);
export const entryColour = (e: CalendarEntry, projectColour?: string | null) =>
  e.colour ?? projectColour ?? TYPE_COLOURS[e.type] ?? TYPE_COLOURS.task;

// The days an entry is shown on, at most 90.
export function entryDays(e: CalendarEntry, today: Date = new Date()): string[] {
  if (e.allDay && e.startDate && e.endDate && e.endDate > e.startDate) {
    const out: string[] = [];
    const last = addDays(parseDay(e.endDate), -1);
    for (let d = parseDay(e.startDate); d <= last && out.length < MAX_SPAN_DAYS; d = addDays(d, 1)) out.push(dayKey(d));
    return out;
  }
  const begin = (() => {
    if (e.startUnix != null) return startOfDay(dateOfUnix(e.startUnix));
    if (e.plannedDate) return parseDay(e.plannedDate);
    if (e.dueUnix != null) return startOfDay(dateOfUnix(e.dueUnix));
    return startOfDay(today);
  })();
  let last = begin;
  if (e.startUnix != null && e.endUnix != null && e.endUnix > e.startUnix) {
    // An all-day end is the midnight after its last day.
    const end = dateOfUnix(e.allDay ? e.endUnix - 1 : e.endUnix);
    if (startOfDay(end) > begin) last = startOfDay(end);
  }
  const out: string[] = [];
  for (let d = begin; d <= last && out.length < MAX_SPAN_DAYS; d = addDays(d, 1)) out.push(dayKey(d));
  return out;
}

export function byDay(entries: readonly CalendarEntry[], today: Date = new Date()): Map<string, CalendarEntry[]> {
  const map = new Map<string, CalendarEntry[]>();
  for (const e of entries)
    for (const d of entryDays(e, today)) {
      const list = map.get(d) ?? [];
      list.push(e);
      map.set(d, list);
    }
  return map;
}

export interface Placed {
  entry: CalendarEntry;
  top: number;
  height: number;
  column: number;
  columns: number;
}

export function blockMinutes(e: CalendarEntry): number {
  const start = e.startUnix ?? e.dueUnix;
  if (start != null && e.endUnix != null && e.endUnix > start) return (e.endUnix - start) / 60;
  return e.type === "reminder" ? 30 : 60;
}

// Timed entries of one day in the grid: overlapping ones side by side.
export function layoutDay(entries: readonly CalendarEntry[], day: string): Placed[] {
  const dayStart = atTime(day, "00:00");
  const dayEnd = unixOf(addDays(parseDay(day), 1));
  const items = entries
    .filter(isTimed)
    .map((e) => {
      const start = Math.max((e.startUnix ?? e.dueUnix)!, dayStart);
      // The day ends at the next local midnight: 23 or 25 hours on when the clocks change.
      const minutes = Math.min(blockMinutes(e), (dayEnd - start) / 60);
      return { e, start, end: start + minutes * 60, minutes };
    })
    .sort((a, b) => a.start - b.start || b.end - a.end);
  const out: Placed[] = [];
  let group: { p: Placed; end: number }[] = [];
  let groupEnd = -Infinity;
  const close = () => {
    const cols = Math.max(1, ...group.map((g) => g.p.column + 1));
    for (const g of group) g.p.columns = cols;
    group = [];
  };
  for (const it of items) {
    if (it.start >= groupEnd) {
      close();
      groupEnd = -Infinity;
    }
    const taken = new Map<number, number>();
    for (const g of group) taken.set(g.p.column, Math.max(taken.get(g.p.column) ?? -Infinity, g.end));
    let column = 0;
    while ((taken.get(column) ?? -Infinity) > it.start) column++;
    const p: Placed = {
      entry: it.e,
      top: ((it.start - dayStart) / 3600) * HOUR_PX,
      height: Math.max(20, (it.minutes / 60) * HOUR_PX),
      column,
      columns: 1,
    };
    out.push(p);
    group.push({ p, end: it.end });
    groupEnd = Math.max(groupEnd, it.end);
  }
  close();
  return out;
}

// Two timed entries that claim the same person at once.
export function doubleBooked(entries: readonly CalendarEntry[]): Set<string> {
  const timed = entries.filter((e) => isTimed(e) && !e.away && e.startUnix != null);
  const out = new Set<string>();
  for (let i = 0; i < timed.length; i++)
    for (let j = i + 1; j < timed.length; j++) {
      const a = timed[i], b = timed[j];
      const aEnd = a.startUnix! + blockMinutes(a) * 60, bEnd = b.startUnix! + blockMinutes(b) * 60;
      if (a.startUnix! >= bEnd || b.startUnix! >= aEnd) continue;
      const shared = !a.attendees || !b.attendees || a.attendees.some((x) => b.attendees!.includes(x));
      if (shared) {
        out.add(entryKey(a));
        out.add(entryKey(b));
      }
    }
  return out;
}

// ---- heat ----------------------------------------------------------------------------------

export interface Heat {
  score: number;
  colour: string;
  tooltip: string;
}

export function heat(e: CalendarEntry, now: Date = new Date()): Heat {
  const today = startOfDay(now);
  // Whole calendar days, not 24-hour spans: a day that lost an hour to the clocks still counts.
  const daysSince = (day: string) => Math.max(0, daysBetween(parseDay(day), today));
  const parts: string[] = [];
  let score = e.priority === 0 ? 0 : e.priority === 2 ? 35 : 15;
  if (e.priority === 0) parts.push("Low priority");
  if (e.priority === 2) parts.push("High priority");
  if (e.firstPlannedDate) score += Math.min(25, 1.5 * daysSince(e.firstPlannedDate));
  if (e.plannedDate) {
    const late = daysSince(e.plannedDate);
    score += Math.min(30, 4 * late);
    if (late > 0) parts.push(`${late}d overdue`);
  } else if (e.firstPlannedDate && daysSince(e.firstPlannedDate) > 1) {
    parts.push(`waiting ${daysSince(e.firstPlannedDate)}d`);
  }
  if (e.deferCount > 0) {
    score += Math.min(20, 6 * e.deferCount);
    parts.push(`deferred ${e.deferCount}×`);
  }
  if (e.dueUnix != null) {
    const left = (e.dueUnix * 1000 - now.getTime()) / 86400000;
    if (left < 0) {
      score += 25;
      parts.push("past due");
    } else if (left < 3) {
      score += (3 - left) * 6;
      parts.push(`due in ${Math.ceil(left)}d`);
    }
  }
  score = Math.round(Math.min(100, Math.max(0, score)));
  const colour = score >= 67 ? "#dc2626" : score >= 34 ? "#d97706" : "#c4c4d4";
  return { score, colour, tooltip: parts.length ? `Urgency: ${parts.join(" · ")}` : "Urgency: calm" };
}

// ---- drafts --------------------------------------------------------------------------------

export interface EntryDraft {
  id: string | null;
  type: EntryType;
  title: string;
  workspaceId: string | null;
  notes: string;
  date: string;
  endDate: string;
  allDay: boolean;
  startTime: string;
  endTime: string;
  bufferBefore: number | null;
  bufferAfter: number | null;
  away: boolean;
  colour: string | null;
  attendees: string[] | null;
  assigneeUserId: string | null;
  categoryId: string | null;
  projectId: string | null;
  statusId: string | null;
  isMilestone: boolean;
  estimateMinutes: number | null;
  priority: number;
  tagIds: string[];
  recurrenceRule: string | null;
  masterId: string | null;
  occurrenceUnix: number | null;
  noDate: boolean;
  completed: boolean;
  startedAt: number | null;
  attachments: unknown[];
  remindOffsetMinutes: number | null;
  source: CalendarEntry | null;
}

export function newDraft(day: string, workspaceId: string | null, time?: string): EntryDraft {
  return {
    id: null, type: "task", title: "", workspaceId, notes: "", date: day, endDate: day, allDay: false,
    startTime: time ?? "09:00", endTime: time ?? "09:00", bufferBefore: null, bufferAfter: null, away: false,
    colour: null, attendees: null, assigneeUserId: null, categoryId: null, projectId: null, statusId: null,
    isMilestone: false, estimateMinutes: null, priority: 1, tagIds: [], recurrenceRule: null, masterId: null,
    occurrenceUnix: null, noDate: false, completed: false, startedAt: null, attachments: [], remindOffsetMinutes: null,
    source: null,
  };
}

function parseAttachments(text: string | null): unknown[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v.filter((x) => x && typeof x === "object" && "fileId" in x && "name" in x) : [];
  } catch {
    return [];
  }
}

// Timed: not all-day, with a start (a reminder: its due time), within one day.
function draftTimed(e: CalendarEntry): boolean {
  if (e.allDay) return false;
  const start = e.type === "reminder" ? e.dueUnix ?? e.startUnix : e.startUnix;
  if (start == null) return false;
  return !(e.startUnix != null && e.endUnix != null && entryDays(e).length > 1);
}

export function draftFromEntry(e: CalendarEntry): EntryDraft {
  const timed = draftTimed(e);
  const days = entryDays(e);
  const date =
    e.startUnix != null ? dayKey(dateOfUnix(e.startUnix)) : e.plannedDate ?? (e.dueUnix != null ? dayKey(dateOfUnix(e.dueUnix)) : dayKey(new Date()));
  const type = (TYPES.includes(e.type as EntryType) ? e.type : "task") as EntryType;
  return {
    id: e.id, type, title: e.title, workspaceId: e.workspaceId, notes: e.notes ?? "", date,
    endDate: timed && e.endUnix != null ? dayKey(dateOfUnix(e.endUnix)) : days[days.length - 1] ?? date,
    allDay: type !== "reminder" && !timed,
    startTime: timed && e.startUnix != null ? timeOf(e.startUnix) : e.dueUnix != null ? timeOf(e.dueUnix) : "09:00",
    endTime: timed && e.endUnix != null ? timeOf(e.endUnix) : "10:00",
    bufferBefore: e.bufferBeforeMinutes, bufferAfter: e.bufferAfterMinutes, away: e.away, colour: e.colour,
    attendees: e.attendees, assigneeUserId: e.assigneeUserId, categoryId: e.categoryId, projectId: e.projectId,
    statusId: e.statusId, isMilestone: e.isMilestone, estimateMinutes: e.estimateMinutes, priority: e.priority,
    tagIds: [...e.tagIds], recurrenceRule: e.recurrenceRule, masterId: e.masterId, occurrenceUnix: e.occurrenceUnix,
    noDate: type === "task" && !!e.projectId && !e.plannedDate && e.startUnix == null, completed: e.completedAt != null,
    startedAt: e.startedAtUnix, attachments: parseAttachments(e.attachments), remindOffsetMinutes: e.remindOffsetMinutes,
    source: e,
  };
}

export type EntryInput = Record<string, unknown>;

export function draftToInput(d: EntryDraft): EntryInput {
  const notes = d.notes.trim();
  const input: EntryInput = {
    type: d.type, title: d.title.trim(), notes: notes || null, workspaceId: d.workspaceId, categoryId: d.categoryId,
    projectId: d.projectId, statusId: d.statusId, isMilestone: d.isMilestone, colour: d.colour, attendees: d.attendees,
    away: d.away, assigneeUserId: d.assigneeUserId, priority: d.priority, tagIds: d.tagIds,
    recurrenceRule: d.recurrenceRule, attachments: JSON.stringify(d.attachments), remindOffsetMinutes: d.remindOffsetMinutes,
  };
  if (!d.allDay) {
    input.bufferBeforeMinutes = d.bufferBefore || null;
    input.bufferAfterMinutes = d.bufferAfter || null;
  }
  if (d.type === "reminder") {
    input.plannedDate = d.date;
    input.dueUnix = atTime(d.date, d.allDay ? "09:00" : d.startTime);
  } else if (d.type === "task") {
    input.estimateMinutes = d.estimateMinutes;
    if (d.noDate && d.projectId) return input;
    input.plannedDate = d.date;
    if (!d.allDay) {
      input.startUnix = atTime(d.date, d.startTime);
      input.endUnix = atTime(d.endDate >= d.date ? d.endDate : d.date, d.endTime);
    }
  } else if (d.allDay) {
    input.plannedDate = d.date;
    input.allDay = true;
    input.attendees = d.attendees ?? (d.id ? null : []);
    const last = d.endDate >= d.date ? d.endDate : d.date;
    input.startUnix = atTime(d.date, "00:00");
    input.endUnix = unixOf(addDays(parseDay(last), 1));
  } else {
    input.startUnix = atTime(d.date, d.startTime);
    input.endUnix = atTime(d.endDate > d.date ? d.endDate : d.date, d.endTime);
  }
  return input;
}

// A start after the end moves the end to it.
export function withStart(d: EntryDraft, startTime: string): EntryDraft {
  return { ...d, startTime, endTime: d.endDate <= d.date && d.endTime < startTime ? startTime : d.endTime };
}

// ---- repeat rules --------------------------------------------------------------------------

export type RepeatKind = "none" | "daily" | "weekday" | "weekly" | "fortnightly" | "monthly" | "yearly" | "every" | "custom";
export type EveryUnit = "days" | "weeks" | "months";
export type EndKind = "never" | "count" | "until";
export interface Repeat {
  kind: RepeatKind;
  n: number;
  unit: EveryUnit;
  end: EndKind;
  count: number;
  until: string;
  custom?: string;
}

export const REPEAT_CHOICES: [RepeatKind, string][] = [
  ["none", "Does not repeat"], ["daily", "Daily"], ["weekday", "Every weekday"], ["weekly", "Weekly"],
  ["fortnightly", "Fortnightly"], ["monthly", "Monthly"], ["yearly", "Yearly"], ["every", "Every…"],
];
const DAYS2 = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];
const DAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

export function defaultRepeat(date: string): Repeat {
  return { kind: "none", n: 2, unit: "weeks", end: "never", count: 10, until: dayKey(addDays(parseDay(date), 90)) };
}

export function ruleOf(r: Repeat, date: string): string | null {
  const d = parseDay(date);
  const dd = DAYS2[d.getDay()];
  const md = d.getDate();
  const n = Math.max(1, Math.floor(r.n || 1));
  let base: string;
  switch (r.kind) {
    case "none": return null;
    case "custom": return r.custom ?? null;
    case "daily": base = "FREQ=DAILY"; break;
    case "weekday": base = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"; break;
    case "weekly": base = `FREQ=WEEKLY;BYDAY=${dd}`; break;
    case "fortnightly": base = `FREQ=WEEKLY;INTERVAL=2;BYDAY=${dd}`; break;
    case "monthly": base = `FREQ=MONTHLY;BYMONTHDAY=${md}`; break;
    case "yearly": base = "FREQ=YEARLY"; break;
    case "every":
      base = r.unit === "days" ? `FREQ=DAILY;INTERVAL=${n}` : r.unit === "weeks" ? `FREQ=WEEKLY;INTERVAL=${n};BYDAY=${dd}` : `FREQ=MONTHLY;INTERVAL=${n};BYMONTHDAY=${md}`;
  }
  if (r.end === "count") base += `;COUNT=${Math.max(1, Math.floor(r.count || 1))}`;
  if (r.end === "until") base += `;UNTIL=${r.until.replace(/-/g, "")}T235959Z`;
  return base;
}

export function parseRule(rule: string | null, date: string): Repeat {
  const r = defaultRepeat(date);
  if (!rule) return r;
  const parts = new Map<string, string>();
  for (const p of rule.split(";")) {
    const [k, v = ""] = p.split("=");
    if (k) parts.set(k.trim().toUpperCase(), v.trim());
  }
  const freq = parts.get("FREQ");
  const interval = Number(parts.get("INTERVAL") ?? "1");
  const byday = parts.get("BYDAY");
  if (parts.has("COUNT")) {
    r.end = "count";
    r.count = Number(parts.get("COUNT")) || 10;
  } else if (parts.has("UNTIL")) {
    const u = parts.get("UNTIL")!;
    r.end = "until";
    r.until = `${u.slice(0, 4)}-${u.slice(4, 6)}-${u.slice(6, 8)}`;
  }
  if (freq === "DAILY" && !byday && interval === 1) r.kind = "daily";
  else if (freq === "WEEKLY" && byday === "MO,TU,WE,TH,FR") r.kind = "weekday";
  else if (freq === "WEEKLY" && (!byday || !byday.includes(","))) {
    if (interval === 1) r.kind = "weekly";
    else if (interval === 2) r.kind = "fortnightly";
    else Object.assign(r, { kind: "every", n: interval, unit: "weeks" });
  } else if (freq === "MONTHLY" && parts.has("BYMONTHDAY")) {
    if (interval === 1) r.kind = "monthly";
    else Object.assign(r, { kind: "every", n: interval, unit: "months" });
  } else if (freq === "DAILY" && interval > 1) Object.assign(r, { kind: "every", n: interval, unit: "days" });
  else if (freq === "YEARLY" && interval === 1) r.kind = "yearly";
  else Object.assign(r, { kind: "custom", custom: rule, end: "never" });
  return r;
}

export function repeatSummary(r: Repeat, date: string): string {
  const day = DAY_NAMES[parseDay(date).getDay()];
  let s: string;
  switch (r.kind) {
    case "none": return "";
    case "custom": return "Custom";
    case "daily": s = "Daily"; break;
    case "weekday": s = "Every weekday"; break;
    case "weekly": s = `Weekly on ${day}`; break;
    case "fortnightly": s = `Fortnightly on ${day}`; break;
    case "monthly": s = `Monthly on day ${parseDay(date).getDate()}`; break;
    case "yearly": s = "Yearly"; break;
    case "every": {
      const unit = r.unit === "days" ? "day" : r.unit === "weeks" ? "week" : "month";
      s = `Every ${r.n} ${unit}${r.n > 1 ? "s" : ""}${r.unit === "weeks" ? ` on ${day}` : ""}`;
    }
  }
  if (r.end === "count") s += `, ${r.count}×`;
  if (r.end === "until") s += `, until ${r.until}`;
  return s;
}

// ---- series scope ---------------------------------------------------------------------------

export type ScopeMode = "edit" | "move" | "delete";
export const SCOPE_VERBS: Record<ScopeMode, string> = { edit: "Save changes to", move: "Move", delete: "Delete" };

export interface CommandCall {
  name: string;
  args: Record<string, unknown>;
}

// What a choice of the scope dialog sends for an entry of this calendar.
export function scopeCall(mode: ScopeMode, scope: EditScope, d: EntryDraft, input?: EntryInput): CommandCall {
  const id = d.masterId ?? d.id!;
  const occurrenceUnix = scope === "all" ? null : d.occurrenceUnix;
  if (mode === "delete") return { name: "delete_entry", args: { id, editScope: scope, occurrenceUnix } };
  if (mode === "move" && scope === "this")
    return { name: "move_entry", args: { id, startUnix: input?.startUnix, endUnix: input?.endUnix, occurrenceUnix: d.occurrenceUnix } };
  return { name: "update_entry", args: { id, input: input ?? draftToInput(d), editScope: scope, occurrenceUnix } };
}

// ---- badges --------------------------------------------------------------------------------

// The home screen's badges live apart: its first script carries them without the calendar's logic.
export { DUE_BANNER_MS, dueBanner, dueSummary, personalDue, railTitle, type DueCount } from "./badges";

// ---- access --------------------------------------------------------------------------------

// Read-only where the member's calendar permission is "read"; owners and admins write.
export function calendarReadOnly(m: { role: string; permissions?: unknown } | undefined): boolean {
  if (!m || m.role === "owner" || m.role === "admin") return false;
  const p = m.permissions;
  const level = p && typeof p === "object" ? (p as Record<string, unknown>).calendar : undefined;
  return level === "read" || level === "none";
}
