// Pure helpers of the editor's availability, filing, tracked-time and chat controls.
import { dateOfUnix, timeOf, type CalendarEntry, type EntryDraft } from "../../model/calendar/logic";

export interface Person {
  accountId: string;
  label: string;
  jobRole: string | null;
}
export interface Category {
  id: string;
  name: string;
}
export interface Attachment {
  fileId: string;
  name: string;
}

// Who the entry claims: its list, or for a new entry in a team the user alone.
export function claimed(d: Pick<EntryDraft, "id" | "attendees">, me: string | null): string[] {
  if (d.attendees) return d.attendees;
  return d.id === null && me ? [me] : [];
}

// "Blocks my time" puts the user on the attendee list, "Show as free" takes them off it.
export function withMyTime(attendees: string[] | null, me: string, blocks: boolean): string[] {
  const now = attendees ?? [];
  if (blocks) return now.includes(me) ? now : [...now, me];
  return now.filter((x) => x !== me);
}
export const blocksMyTime = (attendees: string[] | null, me: string | null) => attendees === null || (me !== null && attendees.includes(me));

// A new all-day event that names no one is saved naming no one, so it claims nobody's day;
// the editor shows it as blocking the user's time, so when the user left that as shown they
// are named, and it reads back as it was saved (and as the provider holds it, busy).
export function withShownAvailability<D extends Pick<EntryDraft, "id" | "type" | "allDay" | "attendees">>(d: D, me: string | null): D {
  if (d.id !== null || d.type !== "event" || !d.allDay || d.attendees !== null || me === null) return d;
  return { ...d, attendees: [me] };
}

export function toggled(list: readonly string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

export function jobRoles(people: readonly Person[]): string[] {
  return [...new Set(people.map((p) => p.jobRole).filter((r): r is string => !!r))].sort((a, b) => a.localeCompare(b));
}

// Minutes as "45m", "2h" or "1h 5m".
export function minutesText(m: number): string {
  const whole = Math.max(0, Math.round(m));
  if (whole < 60) return `${whole}m`;
  const rest = whole % 60;
  return `${Math.floor(whole / 60)}h${rest ? ` ${rest}m` : ""}`;
}
export function trackedLine(actual: number, estimate: number | null): string {
  return `Tracked ${minutesText(actual)}${estimate ? ` of ${minutesText(estimate)} estimated` : ""}`;
}

export const ENTRY_CARD = "card:entry:";
// The editor's "Share to chat" line: the date, and the start time of a timed draft.
export function shareBody(d: Pick<EntryDraft, "title" | "date" | "allDay" | "startTime">): string {
  return `📌 ${d.title.trim()} - ${d.allDay ? d.date : `${d.date} ${d.startTime}`}`;
}
// The menu's "Send to Chat" line: the start or due time when the entry has one.
export function sendBody(e: Pick<CalendarEntry, "title" | "startUnix" | "dueUnix" | "allDay">): string {
  const at = e.startUnix ?? e.dueUnix;
  if (at == null) return `📅 ${e.title}`;
  const when = dateOfUnix(at).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" });
  return `📅 ${e.title} · ${e.allDay ? when : `${when} ${timeOf(at)}`}`;
}

export function readCategories(v: unknown): Category[] {
  if (!Array.isArray(v)) return [];
  return v.filter((c) => c && typeof c.id === "string" && typeof c.name === "string").map((c) => ({ id: c.id as string, name: c.name as string }));
}

export function readAttachments(list: readonly unknown[]): Attachment[] {
  return list.filter((a): a is Attachment => !!a && typeof (a as Attachment).fileId === "string" && typeof (a as Attachment).name === "string");
}

// The editor's head line for an entry that lives in an outside calendar too.
export function providerLine(e: Pick<CalendarEntry, "externalProvider" | "externalOrigin" | "attendeeEmails"> | null): string | null {
  if (!e || !e.externalProvider) return null;
  const name = e.externalProvider.toLowerCase() === "google" ? "Google Calendar" : "Outlook";
  if (e.externalOrigin !== "local") return `From ${name}`;
  return (e.attendeeEmails?.length ?? 0) > 0 ? `In ${name} with guests` : null;
}
