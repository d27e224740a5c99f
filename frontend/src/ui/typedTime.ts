// Reading times and dates as people type them: digits with or without a colon or
// separator, in the order the computer's locale writes dates. Values travel as the
// program stores them: "HH:MM" (24-hour) and "YYYY-MM-DD".

const pad = (n: number) => String(n).padStart(2, "0");

export interface Reading {
  // The value read, or null when the text cannot be read.
  value: string | null;
  // Whether the text is already all a person would type: a field takes it while typing,
  // not only when they leave it, so a half-typed "06" is never taken for 06:00 in passing.
  complete: boolean;
}

const NONE: Reading = { value: null, complete: false };

// "0658", "6:58", "658", "15", "1500", "3pm", "3:30 p.m.", "12am", "06.58".
export function readTime(text: string): Reading {
  const t = text.trim().toLowerCase().replace(/\s+/g, "").replace(/([ap])\.?m\.?$/, "$1m").replace(/\./g, ":");
  const m = /^(\d{1,4})(?::(\d{0,2}))?(a|am|p|pm)?$/.exec(t);
  if (!m) return NONE;
  const [, digits, afterColon, suffix] = m;
  let h: number, min: number;
  if (afterColon !== undefined) {
    if (digits.length > 2 || afterColon.length !== 2) return NONE;
    h = Number(digits);
    min = Number(afterColon);
  } else if (digits.length <= 2) {
    h = Number(digits);
    min = 0;
  } else {
    h = Number(digits.slice(0, digits.length - 2));
    min = Number(digits.slice(-2));
  }
  if (min > 59) return NONE;
  if (suffix) {
    if (h < 1 || h > 12) return NONE;
    h = (h % 12) + (suffix.startsWith("p") ? 12 : 0);
  } else if (h > 23) return NONE;
  const complete = Boolean(suffix && suffix.endsWith("m")) || afterColon !== undefined || (afterColon === undefined && digits.length === 4);
  return { value: `${pad(h)}:${pad(min)}`, complete };
}

type Part = "day" | "month" | "year";

// The order the locale writes a numeric date in, and how it looks as a hint.
export function dateOrder(locale?: string): Part[] {
  const parts = new Intl.DateTimeFormat(locale, { day: "2-digit", month: "2-digit", year: "numeric" }).formatToParts(new Date(2026, 10, 22));
  const order = parts.map((p) => p.type).filter((t): t is Part => t === "day" || t === "month" || t === "year");
  return order.length === 3 ? order : ["day", "month", "year"];
}

export function datePattern(locale?: string): string {
  const sep = new Intl.DateTimeFormat(locale, { day: "2-digit", month: "2-digit", year: "numeric" }).formatToParts(new Date(2026, 10, 22)).find((p) => p.type === "literal")?.value ?? "/";
  return dateOrder(locale).map((p) => (p === "day" ? "DD" : p === "month" ? "MM" : "YYYY")).join(sep);
}

export function showDate(value: string, locale?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return value;
  const sep = datePattern(locale).replace(/[DMY]/g, "").charAt(0) || "/";
  const of: Record<Part, string> = { year: m[1], month: m[2], day: m[3] };
  return dateOrder(locale).map((p) => of[p]).join(sep);
}

function dayOf(y: number, mo: number, d: number): string | null {
  if (mo < 1 || mo > 12 || d < 1) return null;
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return `${y}-${pad(mo)}-${pad(d)}`;
}

// A date in the locale's order ("22/11/2026", "22.11.26", "22112026", "2211") or as
// "2026-11-22"; a missing year is this year, a two-digit year this century.
export function readDate(text: string, now: Date = new Date(), locale?: string): Reading {
  const t = text.trim();
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (iso) {
    const v = dayOf(Number(iso[1]), Number(iso[2]), Number(iso[3]));
    return { value: v, complete: v !== null };
  }
  const order = dateOrder(locale);
  let pieces: string[];
  if (/^\d+$/.test(t)) {
    // Digits alone split by the locale's order: two for day and month, the rest the year.
    const yearFirst = order[0] === "year";
    if (t.length === 8) pieces = yearFirst ? [t.slice(0, 4), t.slice(4, 6), t.slice(6)] : [t.slice(0, 2), t.slice(2, 4), t.slice(4)];
    else if (t.length === 6) pieces = yearFirst ? [t.slice(0, 2), t.slice(2, 4), t.slice(4)] : [t.slice(0, 2), t.slice(2, 4), t.slice(4)];
    else if (t.length === 4 && !yearFirst) pieces = [t.slice(0, 2), t.slice(2)];
    else return NONE;
  } else {
    pieces = t.split(/\s*[/.\-\s]\s*/).filter((p) => p !== "");
    if (!pieces.every((p) => /^\d+$/.test(p))) return NONE;
  }
  const of: Partial<Record<Part, string>> = {};
  const used = pieces.length === 2 ? order.filter((p) => p !== "year") : order;
  if (pieces.length !== used.length) return NONE;
  used.forEach((p, i) => (of[p] = pieces[i]));
  const yearText = of.year;
  let year = now.getFullYear();
  if (yearText !== undefined) {
    if (yearText.length === 4) year = Number(yearText);
    else if (yearText.length === 2) year = 2000 + Number(yearText);
    else return NONE;
  }
  if (of.day!.length > 2 || of.month!.length > 2) return NONE;
  const v = dayOf(year, Number(of.month), Number(of.day));
  return { value: v, complete: v !== null && yearText?.length === 4 };
}
