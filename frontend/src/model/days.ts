// Days as the person at this computer lives them. A date-only text ("2026-12-01") names a
// day on the wall calendar, not an instant: read through UTC it lands on the day before for
// everyone west of Greenwich. Everything here reads and builds days in the computer's zone,
// and day boundaries are local midnights (23 or 25 hours apart across a clock change).

const pad = (n: number) => String(n).padStart(2, "0");
const DAY_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

// The local midnight a "YYYY-MM-DD" text names; null for any other text or a day that
// does not exist ("2026-02-30").
export function parseDay(text: unknown): Date | null {
  if (typeof text !== "string") return null;
  const m = DAY_TEXT.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const day = new Date(y, mo - 1, d);
  if (day.getFullYear() !== y || day.getMonth() !== mo - 1 || day.getDate() !== d) return null;
  return day;
}

// A stored date that may be a day ("2026-12-01") or an instant ("2026-12-01T09:30:00Z"):
// a day stays that day here, an instant is the moment it names.
export function parseDayOrInstant(text: unknown): Date | null {
  if (typeof text !== "string") return null;
  if (DAY_TEXT.test(text.trim())) return parseDay(text);
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

// The "YYYY-MM-DD" of the local day holding a moment.
export const dayText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const todayText = (now: Date = new Date()) => dayText(now);

export const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
// The next local midnight: the exclusive end of the day holding the moment.
export const endOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// The calendar month holding the moment: its first local midnight and the next month's.
export function monthOf(d: Date): { start: Date; end: Date } {
  return { start: new Date(d.getFullYear(), d.getMonth(), 1), end: new Date(d.getFullYear(), d.getMonth() + 1, 1) };
}

export const unixOf = (d: Date) => Math.floor(d.getTime() / 1000);
export const dateOfUnix = (s: number) => new Date(s * 1000);

// Local midnight of a day text in Unix seconds; null when the text is not a day.
export function dayStartUnix(text: unknown): number | null {
  const d = parseDay(text);
  return d ? unixOf(d) : null;
}

// Whole local days from one moment's day to another's, clock changes counted as one day.
export function daysBetween(from: Date, to: Date): number {
  return Math.round((Date.UTC(to.getFullYear(), to.getMonth(), to.getDate()) - Date.UTC(from.getFullYear(), from.getMonth(), from.getDate())) / 86_400_000);
}
