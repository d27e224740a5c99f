// The Alerts bell's notices: what a row shows and how the badge counts.
import { parseDayOrInstant } from "../../model/days";

export interface Notice {
  id: string;
  kind: string;
  body: string;
  createdAt: string;
}

export const NOTICE_REFRESH_MS = 20_000;

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// Day number and short month, British order ("5 Mar"), in the computer's time: a date
// without a time is that day wherever the computer is. Nothing for a date that does not read.
export function noticeDate(createdAt: unknown): string {
  const d = parseDayOrInstant(createdAt);
  if (!d) return "";
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

// Kinds about e-mail offer a way into Settings.
export function opensSettings(kind: unknown): boolean {
  return typeof kind === "string" && kind.startsWith("mail_");
}

// The badge sums everything waiting; zero hides it.
export function badgeCount(teamInvites: number, calendarInvites: number, notices: number): number | null {
  const n = teamInvites + calendarInvites + notices;
  return n > 0 ? n : null;
}

// The notices of a list reply; a reply of another shape keeps what was shown.
export function noticesOf(reply: unknown, previous: Notice[]): Notice[] {
  const list = reply && typeof reply === "object" ? (reply as { notices?: unknown }).notices : undefined;
  if (!Array.isArray(list)) return previous;
  return list.filter((n): n is Notice => !!n && typeof n === "object" && typeof (n as Notice).id === "string");
}

export function withoutNotice(list: Notice[], id: string): Notice[] {
  return list.filter((n) => n.id !== id);
}
