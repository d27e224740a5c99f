// Working hours, free/busy and the arithmetic over them, shared by "Find a time", the
// working-hours dialog and the capacity screen. Times are Unix seconds; zones are IANA
// names read through Intl. A zone Intl does not know counts as UTC, so one bad record
// never breaks a screen.
import type { Backend } from "../../bridge/commands";

export type Interval = readonly [number, number];

export interface Availability {
  tz?: unknown;
  workStart?: unknown;
  workEnd?: unknown;
  workDays?: unknown;
  [key: string]: unknown;
}

export interface FreeBusyPerson {
  accountId: string;
  name?: string | null;
  email?: string | null;
  busy: Interval[];
  availability: Availability | null;
}

export const DAY = 86400;
export const WEEK = 7 * DAY;
export const FALLBACK_ZONE = "Europe/London";

// ---- intervals -------------------------------------------------------------------------

export function merge(list: readonly Interval[]): Interval[] {
  const xs = list.filter(([s, e]) => e > s).map(([s, e]) => [s, e] as [number, number]);
  xs.sort((a, b) => a[0] - b[0]);
  const out: [number, number][] = [];
  for (const x of xs) {
    const last = out[out.length - 1];
    if (last && x[0] <= last[1]) last[1] = Math.max(last[1], x[1]);
    else out.push([x[0], x[1]]);
  }
  return out;
}

export function subtract(free: readonly Interval[], busy: readonly Interval[]): Interval[] {
  const cuts = merge(busy);
  let pieces: Interval[] = free.map(([s, e]) => [s, e] as const);
  for (const [bs, be] of cuts) {
    const next: Interval[] = [];
    for (const [s, e] of pieces) {
      if (be <= s || bs >= e) {
        next.push([s, e]);
        continue;
      }
      if (bs > s) next.push([s, bs]);
      if (be < e) next.push([be, e]);
    }
    pieces = next;
  }
  return pieces;
}

export function intersect(a: readonly Interval[], b: readonly Interval[]): Interval[] {
  const out: Interval[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const s = Math.max(a[i][0], b[j][0]);
    const e = Math.min(a[i][1], b[j][1]);
    if (e > s) out.push([s, e]);
    if (a[i][1] < b[j][1]) i++;
    else j++;
  }
  return out;
}

export const total = (list: readonly Interval[]): number => list.reduce((n, [s, e]) => n + Math.max(0, e - s), 0);

// Busy pairs as the server sends them; anything that is not a pair of finite numbers is
// dropped rather than trusted.
export function readBusy(raw: unknown): Interval[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((p) =>
    Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]) ? [[Number(p[0]), Number(p[1])] as Interval] : [],
  );
}

export function readPeople(reply: unknown): FreeBusyPerson[] {
  const people = reply && typeof reply === "object" ? (reply as { people?: unknown }).people : undefined;
  if (!Array.isArray(people)) return [];
  return people.flatMap((p) => {
    if (!p || typeof p !== "object" || typeof (p as { accountId?: unknown }).accountId !== "string") return [];
    const o = p as Record<string, unknown>;
    const av = o.availability && typeof o.availability === "object" && !Array.isArray(o.availability) ? (o.availability as Availability) : null;
    return [
      {
        accountId: o.accountId as string,
        name: typeof o.name === "string" ? o.name : null,
        email: typeof o.email === "string" ? o.email : null,
        busy: readBusy(o.busy),
        availability: av,
      },
    ];
  });
}

// ---- zones -----------------------------------------------------------------------------

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (f) return f;
  try {
    f = new Intl.DateTimeFormat("en-GB", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
  } catch {
    f = formatter("UTC");
  }
  formatters.set(zone, f);
  return f;
}

export function zoneOf(tz: unknown): string {
  if (typeof tz !== "string" || tz.trim() === "") return "UTC";
  try {
    new Intl.DateTimeFormat("en-GB", { timeZone: tz });
    return tz;
  } catch {
    return "UTC";
  }
}

// The computer's zone; "Europe/London" when the system names none.
export function computerZone(): string {
  try {
    const z = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return z && z !== "" ? z : FALLBACK_ZONE;
  } catch {
    return FALLBACK_ZONE;
  }
}

export interface WallTime {
  year: number;
  month: number; // 1…12
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export function wallTimeAt(unix: number, zone: string): WallTime {
  const parts = formatter(zone).formatToParts(new Date(Math.floor(unix) * 1000));
  const get = (t: string) => Number(parts.find((p) => p.type === t)?.value ?? 0);
  return { year: get("year"), month: get("month"), day: get("day"), hour: get("hour") % 24, minute: get("minute"), second: get("second") };
}

const asUtc = (w: WallTime) => Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second) / 1000;

// Seconds the zone is ahead of UTC at an instant.
export function offsetAt(unix: number, zone: string): number {
  return asUtc(wallTimeAt(unix, zone)) - Math.floor(unix);
}

// A wall time in a zone as Unix seconds: read as UTC, less the zone's offset there. The
// offset is checked again at the instant found, so a wall time just past a change of
// offset (where the first guess lands on the other side) still comes out right.
export function wallToUnix(w: WallTime, zone: string): number {
  const guess = asUtc(w);
  const first = guess - offsetAt(guess, zone);
  const second = guess - offsetAt(first, zone);
  return Math.round(second);
}

export interface LocalDate {
  year: number;
  month: number;
  day: number;
  weekday: number; // 0 = Sunday
}

export function dateIn(unix: number, zone: string): LocalDate {
  const w = wallTimeAt(unix, zone);
  return { year: w.year, month: w.month, day: w.day, weekday: new Date(Date.UTC(w.year, w.month - 1, w.day)).getUTCDay() };
}

// Local midnight of the date, and of the dates around it, in a zone.
export function midnight(d: { year: number; month: number; day: number }, zone: string, addDays = 0): number {
  const c = new Date(Date.UTC(d.year, d.month - 1, d.day + addDays));
  return wallToUnix({ year: c.getUTCFullYear(), month: c.getUTCMonth() + 1, day: c.getUTCDate(), hour: 0, minute: 0, second: 0 }, zone);
}

export function startOfDay(unix: number, zone: string): number {
  return midnight(dateIn(unix, zone), zone);
}

// 00:00 of this week's Monday.
export function startOfWeek(unix: number, zone: string): number {
  const d = dateIn(unix, zone);
  return midnight(d, zone, -((d.weekday + 6) % 7));
}

// ---- working windows -------------------------------------------------------------------

function hm(v: unknown): [number, number] {
  const [h, m] = String(typeof v === "string" ? v : "").split(":");
  const n = (x: string | undefined) => (x !== undefined && /^\d+$/.test(x.trim()) ? Number(x.trim()) : 0);
  return [n(h), n(m)];
}

function workDays(v: unknown): Set<number> {
  return new Set(Array.isArray(v) ? v.filter((x): x is number => Number.isInteger(x)) : []);
}

export function workingWindows(av: Availability | null | undefined, from: number, to: number): Interval[] {
  if (!av) return [];
  const zone = zoneOf(av.tz);
  const [sh, sm] = hm(av.workStart);
  const [eh, em] = hm(av.workEnd);
  const days = workDays(av.workDays);
  const seen = new Set<string>();
  const out: Interval[] = [];
  for (let t = from - DAY; t < to + DAY; t += DAY) {
    const d = dateIn(t, zone);
    const key = `${d.year}-${d.month}-${d.day}`;
    if (seen.has(key)) continue;
    seen.add(key);
    if (!days.has(d.weekday)) continue;
    const s = Math.max(from, wallToUnix({ ...d, hour: sh, minute: sm, second: 0 }, zone));
    const e = Math.min(to, wallToUnix({ ...d, hour: eh, minute: em, second: 0 }, zone));
    if (e > s) out.push([s, e]);
  }
  return merge(out);
}

export function freeTime(p: FreeBusyPerson, from: number, to: number, withinHours: boolean): Interval[] {
  const base: Interval[] = withinHours ? workingWindows(p.availability, from, to) : to > from ? [[from, to]] : [];
  return subtract(base, p.busy);
}

// ---- slots -----------------------------------------------------------------------------

export const SLOT_STEP = 900;
const MAX_CANDIDATES = 800;
const MAX_SLOTS = 12;
const PER_DAY = 2;
const DAY_GAP = 5400;

export function candidateStarts(free: readonly Interval[], duration: number): number[] {
  const out: number[] = [];
  for (const [s, e] of free) {
    for (let t = Math.ceil(s / SLOT_STEP) * SLOT_STEP; t + duration <= e; t += SLOT_STEP) {
      out.push(t);
      if (out.length >= MAX_CANDIDATES) return out;
    }
  }
  return out;
}

// Up to 12 meeting starts that suit everyone: at most two a day, 90 minutes apart.
export function findSlots(
  people: readonly FreeBusyPerson[],
  from: number,
  to: number,
  duration: number,
  withinHours: boolean,
  zone: string = computerZone(),
): number[] {
  if (people.length === 0) return [];
  let common: Interval[] = freeTime(people[0], from, to, withinHours);
  for (const p of people.slice(1)) {
    if (common.length === 0) break;
    common = intersect(merge(common), merge(freeTime(p, from, to, withinHours)));
  }
  const candidates = candidateStarts(merge(common), duration).sort((a, b) => a - b);
  const byDay = new Map<string, number[]>();
  const out: number[] = [];
  for (const t of candidates) {
    const d = dateIn(t, zone);
    const key = `${d.year}-${d.month}-${d.day}`;
    const day = byDay.get(key) ?? [];
    if (day.length >= PER_DAY) continue;
    if (day.length === 1 && t - day[0] < DAY_GAP) continue;
    day.push(t);
    byDay.set(key, day);
    out.push(t);
    if (out.length >= MAX_SLOTS) break;
  }
  return out;
}

export type DayState = "free" | "partial" | "busy";
export const DAY_COLOURS: Record<DayState, string> = { free: "#1D9E75", partial: "#EF9F27", busy: "#D3D3DC" };
export const DAY_TIPS: Record<DayState, string> = { free: "free", partial: "limited", busy: "no free time" };

export interface DayStatus {
  start: number;
  state: DayState;
}

// One person's days for the "Everyone's availability" strip.
export function dayStatuses(
  p: FreeBusyPerson,
  from: number,
  to: number,
  duration: number,
  withinHours: boolean,
  zone: string = computerZone(),
): DayStatus[] {
  const first = dateIn(from, zone);
  const out: DayStatus[] = [];
  for (let i = 0; i < 45; i++) {
    const start = midnight(first, zone, i);
    if (start > to) break;
    const s = Math.max(start, from);
    const e = Math.min(start + DAY, to);
    const free = e > s ? total(freeTime(p, s, e, withinHours)) : 0;
    out.push({ start, state: free >= duration ? "free" : free > 0 ? "partial" : "busy" });
  }
  return out;
}

// ---- capacity --------------------------------------------------------------------------

export const WEEKS = 8;

export interface WeekCell {
  capacityH: number;
  freeH: number;
}

export function weekStarts(now: number, zone: string = computerZone(), weeks = WEEKS): number[] {
  const first = dateIn(startOfWeek(now, zone), zone);
  return Array.from({ length: weeks }, (_, i) => midnight(first, zone, 7 * i));
}

export function weekCell(p: FreeBusyPerson, weekStart: number): WeekCell {
  const windows = workingWindows(p.availability, weekStart, weekStart + WEEK);
  const free = subtract(windows, p.busy);
  return { capacityH: total(windows) / 3600, freeH: Math.max(0, total(free) / 3600) };
}

export type CellTint = "off" | "green" | "amber" | "red";

export function cellTint(c: WeekCell): CellTint {
  if (c.capacityH <= 0) return "off";
  const r = c.freeH / c.capacityH;
  return r >= 0.5 ? "green" : r >= 0.2 ? "amber" : "red";
}

export function cellLabel(c: WeekCell): string {
  if (c.capacityH <= 0) return "-";
  return (c.freeH < 10 ? c.freeH.toFixed(1) : String(Math.round(c.freeH))) + "h";
}

export function utilisation(c: WeekCell): number {
  return c.capacityH <= 0 ? 0 : (1 - c.freeH / c.capacityH) * 100;
}

export function gaugeColour(util: number): string {
  return util >= 90 ? "#E24B4A" : util >= 75 ? "#EF9F27" : "#1D9E75";
}

// Where a click at fraction f of a free block books a meeting, or null when the block is
// shorter than the meeting.
export function clickedStart(block: Interval, f: number, duration: number): number | null {
  const [s, e] = block;
  let t = Math.floor((s + f * (e - s)) / 1800) * 1800;
  if (t < s) t = s;
  if (t + duration > e) t = e - duration;
  return t < s ? null : t;
}

// ---- "Who's best placed?" --------------------------------------------------------------

export type ScoreMode = "week" | "month" | "oneoff";

export interface FixedSlot {
  weekday: number; // 0 = Sunday
  time: string; // "HH:MM"
  minutes: number;
}

export interface Score {
  accountId: string;
  index: number;
  minFreeH: number;
  totalFreeH: number;
  worstWeekH: number;
  longestBlockH: number;
  // Per fixed slot, the first week (its start) in which it does not fit, or null.
  slotFailures: (number | null)[];
  measure: number;
  qualifies: boolean;
  shortfall: number;
  tzDiffH: number;
  headline: string;
}

export function slotTime(weekStart: number, slot: FixedSlot, zone: string): number {
  const [h, m] = hm(slot.time);
  const d = dateIn(weekStart, zone);
  const c = new Date(Date.UTC(d.year, d.month - 1, d.day + ((slot.weekday + 6) % 7)));
  return wallToUnix({ year: c.getUTCFullYear(), month: c.getUTCMonth() + 1, day: c.getUTCDate(), hour: h, minute: m, second: 0 }, zone);
}

export function headline(mode: ScoreMode, s: Pick<Score, "qualifies" | "measure" | "longestBlockH" | "slotFailures">, needed: number): string {
  if (s.qualifies) {
    const spare = s.measure - needed;
    const row =
      mode === "week"
        ? ["Comfortably free every week", "Plenty of room most weeks", "Fits - but one tight week"]
        : mode === "month"
          ? ["Comfortably free this month", "Plenty of room this month", "Fits - but it's snug"]
          : ["Easily fits in one sitting", "Fits in one clear block", "Fits in one clear block"];
    return spare >= needed ? row[0] : spare >= needed / 2 ? row[1] : row[2];
  }
  if (s.measure >= needed && s.slotFailures.some((f) => f !== null)) return "1 week needs a reshuffle";
  if (mode === "oneoff") return s.longestBlockH <= 0 ? "No clear blocks at all" : "No block long enough";
  return s.measure <= 0 ? "No room in their tightest week" : "Consistently overbooked";
}

export function neededHours(text: string): number {
  const n = Number(text.trim());
  return text.trim() === "" || !Number.isFinite(n) || n < 0 ? 0 : n;
}

// Scores everyone over the horizon's weeks (their starts) and orders them best first.
export function scorePeople(
  people: readonly FreeBusyPerson[],
  horizon: readonly number[],
  mode: ScoreMode,
  needed: number,
  slots: readonly FixedSlot[],
  now: number,
  zone: string = computerZone(),
): Score[] {
  const mine = offsetAt(now, zone);
  const scores = people.map((p, index) => {
    const weekly: number[] = [];
    let longest = 0;
    const failures: (number | null)[] = slots.map(() => null);
    for (const ws of horizon) {
      const blocks = subtract(workingWindows(p.availability, ws, ws + WEEK), p.busy);
      weekly.push(total(blocks) / 3600);
      for (const [s, e] of blocks) longest = Math.max(longest, (e - s) / 3600);
      if (mode !== "oneoff") {
        slots.forEach((slot, i) => {
          if (failures[i] !== null) return;
          const t = slotTime(ws, slot, zone);
          const fits = blocks.some(([s, e]) => t >= s && t + slot.minutes * 60 <= e);
          if (!fits) failures[i] = ws;
        });
      }
    }
    const minFreeH = weekly.length ? Math.min(...weekly) : 0;
    const totalFreeH = weekly.reduce((a, b) => a + b, 0);
    const measure = mode === "week" ? minFreeH : mode === "month" ? totalFreeH : longest;
    const qualifies = measure >= needed && failures.every((f) => f === null);
    const theirZone = zoneOf(p.availability?.tz);
    const tzDiffH = Math.round(((offsetAt(now, theirZone) - mine) / 3600) * 2) / 2;
    const s = { accountId: p.accountId, index, minFreeH, totalFreeH, worstWeekH: minFreeH, longestBlockH: longest, slotFailures: failures, measure, qualifies, shortfall: Math.max(0, needed - measure), tzDiffH };
    return { ...s, headline: headline(mode, s, needed) };
  });
  return scores.sort(
    (a, b) => Number(b.qualifies) - Number(a.qualifies) || b.measure - a.measure || b.longestBlockH - a.longestBlockH || a.index - b.index,
  );
}

// ---- booking ---------------------------------------------------------------------------

// The team a booking goes to in all-teams mode: the first that holds every other attendee,
// else the one that holds most of them (earlier on a tie; the booking is then partial).
export function bookingTeam(
  others: readonly string[],
  memberTeams: ReadonlyMap<string, readonly string[]>,
  teams: readonly string[],
): { team: string | null; partial: boolean } {
  if (teams.length === 0) return { team: null, partial: false };
  if (others.length === 0) return { team: teams[0], partial: false };
  const holds = (t: string) => others.filter((a) => memberTeams.get(a)?.includes(t)).length;
  const all = teams.find((t) => holds(t) === others.length);
  if (all) return { team: all, partial: false };
  let best = teams[0];
  for (const t of teams) if (holds(t) > holds(best)) best = t;
  return { team: best, partial: true };
}

// One person's row of the capacity view: their free/busy, their teams and each week's cell.
export interface CapacityRow {
  accountId: string;
  label: string;
  person: FreeBusyPerson;
  teams: string[];
  jobRole: string | null;
  cells: WeekCell[];
}

// Whom "Find a time" asks about, and how it reads their free/busy.
export interface Person {
  accountId: string;
  label: string;
}

export type FreeBusyFetcher = (accountIds: string[], from: number, to: number) => Promise<FreeBusyPerson[]>;

export function teamFetcher(be: Backend, workspaceId: string): FreeBusyFetcher {
  return async (accountIds, fromUnix, toUnix) => readPeople(await be.invoke("team_freebusy", { workspaceId, accountIds, fromUnix, toUnix }));
}
