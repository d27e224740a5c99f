// The e-mail menu's links and placement, and the record panel's e-mail trail: search,
// filters, order, month groups and reply subjects.
import type { ContactEmail } from "./ContactParts";

const enc = encodeURIComponent;

export function gmailComposeUrl(to: string, bcc: string | null, subject: string | null): string {
  let q = `view=cm&fs=1&to=${enc(to)}`;
  if (bcc) q += `&bcc=${enc(bcc)}`;
  if (subject) q += `&su=${enc(subject)}`;
  return `https://mail.google.com/mail/?${q}`;
}

export function outlookComposeUrl(to: string, bcc: string | null, subject: string | null): string {
  const q = [`to=${enc(to)}`];
  if (bcc) q.push(`bcc=${enc(bcc)}`);
  if (subject) q.push(`subject=${enc(subject)}`);
  return `https://outlook.office.com/mail/deeplink/compose?${q.join("&")}`;
}

/** The menu's top-left corner: under the button, kept 300 px from the right and 200 px from the bottom. */
export function menuPosition(button: { left: number; bottom: number }, win: { width: number; height: number }): { left: number; top: number } {
  return { left: Math.max(0, Math.min(button.left, win.width - 300)), top: Math.max(0, Math.min(button.bottom + 4, win.height - 200)) };
}

export function replySubject(subject: string | null): string | null {
  const s = subject?.trim();
  if (!s) return null;
  return /^re:/i.test(s) ? s : `Re: ${s}`;
}

export type TrailFilter = "all" | "out" | "in" | "atts";

function attachmentCount(m: ContactEmail): number {
  try {
    const v: unknown = JSON.parse(m.attachments ?? "[]");
    return Array.isArray(v) ? v.filter((a) => a && typeof a === "object").length : 0;
  } catch {
    return 0;
  }
}
export { attachmentCount };

const time = (m: ContactEmail) => m.sentAt ?? m.createdAt;

export function trailCounts(mails: readonly ContactEmail[]): Record<TrailFilter, number> {
  const out = mails.filter((m) => m.direction === "out").length;
  return { all: mails.length, out, in: mails.length - out, atts: mails.filter((m) => attachmentCount(m) > 0).length };
}

/** The trail's e-mails after search, filter and order, grouped by month. */
export function trailGroups(
  mails: readonly ContactEmail[],
  search: string,
  filter: TrailFilter,
  newestFirst: boolean,
  locale?: string,
): { month: string; mails: ContactEmail[] }[] {
  const q = search.trim().toLowerCase();
  const kept = mails.filter((m) => {
    if (filter === "out" && m.direction !== "out") return false;
    if (filter === "in" && m.direction === "out") return false;
    if (filter === "atts" && attachmentCount(m) === 0) return false;
    if (!q) return true;
    return [m.subject, m.bodyText, m.fromAddr, m.toAddrs].some((v) => (v ?? "").toLowerCase().includes(q));
  });
  kept.sort((a, b) => (newestFirst ? time(b) - time(a) : time(a) - time(b)));
  const groups: { month: string; mails: ContactEmail[] }[] = [];
  for (const m of kept) {
    const month = new Date(time(m) * 1000).toLocaleDateString(locale, { month: "long", year: "numeric" }).toUpperCase();
    if (groups.at(-1)?.month !== month) groups.push({ month, mails: [] });
    groups.at(-1)!.mails.push(m);
  }
  return groups;
}
