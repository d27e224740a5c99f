// The timesheet's rules: reading entries, who logged them, which selections merge, and
// what the time-entry dialog accepts.
import { hoursOf, localDay, type TimeEntry } from "./billing";
import { dayText } from "../days";
import { trackedMinutes } from "./minutes";

export function readEntries(raw: unknown): TimeEntry[] {
  if (!Array.isArray(raw)) return [];
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  const int = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return raw
    .filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && typeof (e as { id?: unknown }).id === "string")
    .map((e) => ({
      id: e.id as string,
      account: text(e.account),
      categoryId: text(e.categoryId) ?? "",
      categoryName: text(e.categoryName) ?? "Uncategorised",
      chargeable: e.chargeable === true,
      startedAtUnix: int(e.startedAtUnix),
      // A negative length from an odd synced row counts as none rather than failing the sums.
      durationSeconds: Math.max(0, int(e.durationSeconds)),
      projectId: text(e.projectId),
      note: text(e.note),
      invoiceId: text(e.invoiceId),
      closed: e.closed !== false,
      crashRecovered: e.crashRecovered === true,
      workspaceId: text(e.workspaceId) ?? undefined,
    }));
}

// A closed entry without time (left by older versions at a start or a focus) is no work and
// no row of the timesheet; the running entry shows from its first second.
export const holdsTime = (e: TimeEntry) => !e.closed || e.durationSeconds > 0;

export interface RosterMember {
  accountId: string;
  name?: string | null;
  email?: string | null;
  active?: boolean;
}

// The timesheet's workspace choice: the workspaces here, then those the user lost but whose
// own entries stay on this computer, marked as such (a workspace in both lists is a
// workspace again).
export interface TimesheetWorkspace {
  id: string;
  name: string;
  left?: true;
}
export const LEFT_MARK = "(no longer in this workspace)";
export const LEFT_NOTE = "You are no longer in this workspace: these are your own entries, kept on this computer.";
export function timesheetWorkspaces(here: readonly TimesheetWorkspace[], leftRaw: unknown): TimesheetWorkspace[] {
  const known = new Set(here.map((w) => w.id));
  const left = (Array.isArray(leftRaw) ? leftRaw : [])
    .filter((w): w is Record<string, unknown> => !!w && typeof w === "object" && typeof (w as { workspaceId?: unknown }).workspaceId === "string")
    .filter((w) => !known.has(w.workspaceId as string))
    .map((w) => ({ id: w.workspaceId as string, name: `${typeof w.name === "string" && w.name !== "" ? w.name : "A workspace"} ${LEFT_MARK}`, left: true as const }));
  return [...here, ...left];
}

// The people of a workspace's team from the roster's reply: its `activeMembers`, each one
// active. A plain list, or one under `members` with a status per person, reads as well.
export function readRoster(raw: unknown): RosterMember[] {
  const o = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null;
  const listed = Array.isArray(raw) ? raw : Array.isArray(o?.activeMembers) ? o.activeMembers : Array.isArray(o?.members) ? o.members : [];
  const fromActive = !Array.isArray(raw) && Array.isArray(o?.activeMembers);
  return listed
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object" && typeof (m as { accountId?: unknown }).accountId === "string")
    .map((m) => ({
      accountId: m.accountId as string,
      name: typeof m.name === "string" ? m.name : null,
      email: typeof m.email === "string" ? m.email : null,
      active: fromActive || (m.status === undefined ? m.active !== false : m.status === "active"),
    }));
}

// "You" for one's own time, else the active member's name, e-mail, or "Teammate".
export function personLabel(account: string | null, me: string | null, roster: readonly RosterMember[]): string {
  if (account === null || account === "" || account === me) return "You";
  const m = roster.find((r) => r.accountId === account && r.active !== false);
  return m?.name?.trim() || m?.email?.trim() || "Teammate";
}

// Why a selection cannot be merged, or null when it can. The list's own workspace stands
// in for entries that carry none.
export function mergeRefusal(selected: readonly TimeEntry[], me: string | null, listWorkspace: string): string | null {
  if (selected.length < 2) return "pick two or more entries";
  const first = selected[0];
  const ws = (e: TimeEntry) => e.workspaceId ?? listWorkspace;
  const person = (e: TimeEntry) => e.account ?? me;
  if (selected.some((e) => ws(e) !== ws(first))) return "different Workspaces";
  if (selected.some((e) => localDay(e.startedAtUnix) !== localDay(first.startedAtUnix))) return "different days";
  if (selected.some((e) => e.categoryId !== first.categoryId)) return "different categories";
  if (selected.some((e) => person(e) !== person(first))) return "different people";
  if (selected.some((e) => (e.projectId ?? null) !== (first.projectId ?? null))) return "different projects";
  if (selected.some((e) => e.invoiceId !== null)) return "one is already on an invoice";
  if (selected.some((e) => e.closed === false)) return "one is still running";
  return null;
}

export type EntryMode = "range" | "duration" | "dayOnly";
export const ENTRY_MODES: readonly { mode: EntryMode; label: string }[] = [
  { mode: "range", label: "Start + end" },
  { mode: "duration", label: "Start + duration" },
  { mode: "dayOnly", label: "Duration only" },
];

export interface EntryForm {
  mode: EntryMode;
  // Local date 'YYYY-MM-DD' and clock 'HH:MM' fields as typed.
  day: string;
  start: string;
  end: string;
  // Duration as hours and minutes.
  hours: string;
  minutes: string;
  categoryId: string;
  note: string;
  projectId: string;
}

export const INVALID_TIME = "Please enter a valid time — end must be after start, or a duration above zero.";
export const PICK_CATEGORY = "Pick a category.";
export const FUTURE_QUESTION = "This entry is dated in the future.";

const pad2 = (n: number) => String(n).padStart(2, "0");
const clock = (d: Date) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;

// A new entry: 30 minutes ending now.
export function newEntryForm(now: Date, categoryId: string): EntryForm {
  const start = new Date(now.getTime() - 1800_000);
  return { mode: "range", day: dayText(start), start: clock(start), end: clock(now), hours: "0", minutes: "30", categoryId, note: "", projectId: "" };
}

export function editEntryForm(e: TimeEntry): EntryForm {
  const s = new Date(e.startedAtUnix * 1000);
  const end = new Date((e.startedAtUnix + e.durationSeconds) * 1000);
  const m = Math.round(e.durationSeconds / 60);
  return {
    mode: "range",
    day: dayText(s),
    start: clock(s),
    end: clock(end),
    hours: String(Math.floor(m / 60)),
    minutes: String(m % 60),
    categoryId: e.categoryId,
    note: e.note ?? "",
    projectId: e.projectId ?? "",
  };
}

// Whether the form's times differ from those it opened with (its note, task or project
// alone leave them).
export function timesEdited(form: EntryForm, opened: EntryForm): boolean {
  return (["mode", "day", "start", "end", "hours", "minutes"] as const).some((k) => form[k] !== opened[k]);
}

const clockMinutes = (hhmm: string): number | null => {
  const t = /^(\d{1,2}):(\d{2})$/.exec(hhmm);
  if (!t) return null;
  const h = Number(t[1]), mi = Number(t[2]);
  return h > 23 || mi > 59 ? null : h * 60 + mi;
};

// The local instant of a clock on a day, `laterDays` days on. The day is counted in the
// calendar rather than by adding 24 hours, so a clock change in between moves nothing.
function at(day: string, hhmm: string, laterDays = 0): number | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  const m = clockMinutes(hhmm);
  if (!d || m === null) return null;
  const date = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]) + laterDays, Math.floor(m / 60), m % 60);
  return Number.isNaN(date.getTime()) ? null : Math.floor(date.getTime() / 1000);
}

// The end of a range is the first moment after its start at which the clock shows the end
// time: later the same day, else the next day (a night's work typed as 22:00 to 01:30).
// When the clocks go back an hour repeats, and an end in it may be its second pass.
function rangeEnd(f: EntryForm, start: number): { end: number; nextDay: boolean } | null {
  const want = clockMinutes(f.end);
  if (want === null) return null;
  for (const laterDays of [0, 1]) {
    const first = at(f.day, f.end, laterDays);
    if (first === null) return null;
    for (const later of [0, 1800, 3600]) {
      const t = first + later;
      const d = new Date(t * 1000);
      if (later > 0 && d.getHours() * 60 + d.getMinutes() !== want) continue;
      if (t > start) return { end: t, nextDay: laterDays === 1 };
    }
  }
  return null;
}

// Whether the range as typed ends on the day after its start.
export function endsNextDay(f: EntryForm): boolean {
  if (f.mode !== "range") return false;
  const start = at(f.day, f.start);
  if (start === null || clockMinutes(f.start) === clockMinutes(f.end)) return false;
  return rangeEnd(f, start)?.nextDay === true;
}

const whole = (s: string) => (/^\s*\d{1,5}\s*$/.test(s) ? Number(s) : Number.NaN);

export type EntryCheck =
  | { ok: false; error: string }
  | { ok: true; startedAtUnix: number; durationSeconds: number; categoryId: string; note: string | null; projectId: string | null; future: boolean };

// A duration for today with no start was worked up to now: it ends now, or where the user's
// latest entry that it would overlap begins. Other days keep their midday.
function todayDurationStart(f: EntryForm, duration: number, nowUnix: number, own: readonly Pick<TimeEntry, "startedAtUnix" | "durationSeconds">[]): number | null {
  if (f.day !== dayText(new Date(nowUnix * 1000))) return null;
  let end = nowUnix;
  const last = own
    .filter((e) => e.startedAtUnix < end && e.startedAtUnix + e.durationSeconds > end - duration)
    .reduce<number | null>((latest, e) => (latest === null || e.startedAtUnix > latest ? e.startedAtUnix : latest), null);
  if (last !== null) end = last;
  return end - duration;
}

// What the dialog would save, refused with its two texts before any call. `own`: the user's
// entries, where a duration for today is placed against them.
export function checkEntry(f: EntryForm, nowUnix: number, own: readonly Pick<TimeEntry, "startedAtUnix" | "durationSeconds">[] = []): EntryCheck {
  let start: number | null;
  let duration: number;
  if (f.mode === "range") {
    start = at(f.day, f.start);
    // An end equal to the start is no range; rangeEnd would read it as a whole day.
    const same = clockMinutes(f.start) === clockMinutes(f.end);
    const end = start !== null && !same ? rangeEnd(f, start) : null;
    duration = start !== null && end !== null ? end.end - start : Number.NaN;
  } else {
    duration = (whole(f.hours || "0") * 60 + whole(f.minutes || "0")) * 60;
    const today = f.mode === "dayOnly" && Number.isFinite(duration) && duration > 0 ? todayDurationStart(f, duration, nowUnix, own) : null;
    start = today ?? at(f.day, f.mode === "dayOnly" ? "12:00" : f.start);
  }
  if (start === null || !Number.isFinite(duration) || duration <= 0) return { ok: false, error: INVALID_TIME };
  if (!f.categoryId) return { ok: false, error: PICK_CATEGORY };
  const note = f.note.trim();
  return { ok: true, startedAtUnix: start, durationSeconds: duration, categoryId: f.categoryId, note: note === "" ? null : note, projectId: f.projectId || null, future: start > nowUnix + 60 };
}

// Hours with two decimals, as the workbook writes them.
export function hoursText(seconds: number): string {
  return hoursOf(seconds).toFixed(2);
}

// Billed time in whole minutes ("1h 39m", "2m"). It comes in whole increments of a minute or
// more, so a row reads exactly what its amount was priced at, where hours to two decimals
// would show 2 minutes as 0.03 h beside 2.67 at 80 an hour.
export function billedTimeText(seconds: number): string {
  return minutesText(billedMinutes(seconds));
}
const billedMinutes = (seconds: number) => Math.floor(seconds / 60 + 0.5);
const minutesText = (m: number) => (m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`);

// A column's total where each row is shown rounded: the sum of what the rows show, so the
// figures on the page add up.
export function billedTotalText(rows: readonly number[]): string {
  return minutesText(rows.reduce((s, r) => s + billedMinutes(r), 0));
}

// The summary's time figures: each task's worked time and the total counted from their
// seconds (trackedMinutes), so the period's time reads as home and the toolbar read the same
// seconds; its billed time in whole minutes (none for a task that is not chargeable), and the
// billed total as the rows show it, since each is what its amount was priced at.
export interface SummaryFigures {
  rows: { worked: string; billed: string }[];
  worked: string;
  billed: string;
}
export function summaryFigures(
  rows: readonly { categoryId: string; chargeable: boolean; billedSeconds: number }[],
  entries: readonly { categoryId: string; durationSeconds: number }[],
): SummaryFigures {
  const seconds = new Map<string, number>();
  for (const e of entries) seconds.set(e.categoryId, (seconds.get(e.categoryId) ?? 0) + Math.max(0, e.durationSeconds));
  const worked = rows.map((r) => seconds.get(r.categoryId) ?? 0);
  const billed = rows.filter((r) => r.chargeable).map((r) => r.billedSeconds);
  return {
    rows: rows.map((r, i) => ({ worked: durationText(worked[i]), billed: r.chargeable ? billedTimeText(r.billedSeconds) : "" })),
    worked: durationText(worked.reduce((s, m) => s + m, 0)),
    billed: billedTotalText(billed),
  };
}

// Worked time in whole minutes ("1h 42m", "2m"), by trackedMinutes.
export function durationText(seconds: number): string {
  return minutesText(trackedMinutes(seconds));
}
