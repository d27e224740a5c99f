// How one workspace's address book is shown: the person's letters and colour, the
// "last emailed" and "quiet" labels, the header counts, the tag chips, and which
// contacts the search and filters leave, in which order.
import { withoutDirection } from "../../ui/Name";
import { tagList } from "./csv";
import { EMAIL_PATTERN } from "./mailto";

/** A contact as `contacts_list` gives it. */
export interface Contact {
  id: string;
  workspaceId: string;
  name: string;
  firstName: string | null;
  lastName: string | null;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  links: string | null;
  notes: string | null;
  tags: string | null;
  dnd: boolean;
  createdAt: number;
  updatedAt: number;
}

/** First letters of the first two words of the name, "?" when it has none. */
export function personInitials(name: string): string {
  const words = withoutDirection(name).trim().split(/\s+/u).filter(Boolean);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((w) => String.fromCodePoint(w.codePointAt(0)!))
    .join("")
    .toUpperCase();
}

const NAME_COLOURS = ["#2563eb", "#0b7f75", "#ab5e05", "#7c3aed", "#db2777", "#04815a"];

/** A 16-bit hash over UTF-16 units, the same for tag tints and name colours. */
export function textHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) & 0xffff;
  return h;
}

export function nameColour(name: string): string {
  return NAME_COLOURS[textHash(name) % NAME_COLOURS.length];
}

export const isValidEmail = (text: string): boolean => text.trim() === "" || EMAIL_PATTERN.test(text.trim());
export const INVALID_EMAIL_TEXT = "That does not look like a valid email address";

/** When the contact was last e-mailed, from Unix seconds. */
export function lastEmailedText(at: number | undefined, nowSeconds: number): string {
  if (!at) return "Never emailed";
  const ago = nowSeconds - at;
  if (ago < 3600) return "Emailed just now";
  if (ago < 86400) return `Emailed ${Math.max(1, Math.floor(ago / 3600))}h ago`;
  const days = Math.floor(ago / 86400);
  if (days === 1) return "Emailed yesterday";
  if (days < 14) return `Emailed ${days} days ago`;
  if (days < 60) return `Emailed ${Math.floor(days / 7)} weeks ago`;
  return `Emailed ${Math.floor(days / 30)} months ago`;
}

/** The quiet badge: its text and tone, or null when none shows. */
export function quietBadge(
  contact: Pick<Contact, "email" | "updatedAt">,
  lastTouch: number | undefined,
  enabled: boolean,
  nowSeconds: number,
): { text: string; tone: "amber" | "red" } | null {
  if (!enabled || !contact.email) return null;
  const reference = Math.max(lastTouch ?? 0, contact.updatedAt ?? 0);
  if (reference === 0) return null;
  const days = Math.floor(nowSeconds / 86400 - reference / 86400);
  if (days < 14) return null;
  return { text: `Quiet for ${days}d`, tone: days >= 30 ? "red" : "amber" };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function subtitleText(contacts: number, keyContacts: number, subWorkspaces: number): string {
  let text = `${contacts} ${contacts === 1 ? "person" : "people"}`;
  if (keyContacts > 0) text += ` · ${plural(keyContacts, "key contact")}`;
  if (subWorkspaces > 0) text += ` · ${plural(subWorkspaces, "sub-Workspace")}`;
  return text;
}

export type TagFilter = { kind: "all" } | { kind: "none" } | { kind: "tag"; tag: string };

export interface Chip {
  label: string;
  filter: TagFilter;
}

/** "All n", one chip per tag by use (ties by first appearance), then "No tag n". */
export function tagChips(contacts: readonly Contact[]): Chip[] {
  if (contacts.length === 0) return [];
  const counts = new Map<string, number>();
  let untagged = 0;
  for (const c of contacts) {
    const tags = tagList(c.tags);
    if (tags.length === 0) untagged++;
    for (const t of new Set(tags)) counts.set(t, (counts.get(t) ?? 0) + 1);
  }
  // Map keeps first-appearance order and the sort is stable.
  const byUse = [...counts].sort((a, b) => b[1] - a[1]);
  const chips: Chip[] = [{ label: `All ${contacts.length}`, filter: { kind: "all" } }];
  for (const [tag, n] of byUse) chips.push({ label: `${tag} ${n}`, filter: { kind: "tag", tag } });
  if (untagged > 0) chips.push({ label: `No tag ${untagged}`, filter: { kind: "none" } });
  return chips;
}

export const sameFilter = (a: TagFilter, b: TagFilter) => a.kind === b.kind && (a.kind !== "tag" || a.tag === (b as { tag: string }).tag);

/** The contacts left by filter and search, in order, split into key contacts and the rest. */
export function visibleContacts(
  contacts: readonly Contact[],
  filter: TagFilter,
  query: string,
  recentFirst: boolean,
  lastEmailed: Readonly<Record<string, number>>,
): { key: Contact[]; others: Contact[] } {
  const q = query.trim().toLowerCase();
  let list = contacts.filter((c) => {
    const tags = tagList(c.tags);
    if (filter.kind === "none" && tags.length > 0) return false;
    if (filter.kind === "tag" && !tags.includes(filter.tag)) return false;
    if (!q) return true;
    return [c.name, c.role, c.company, c.email, c.phone, ...tags].some((v) => (v ?? "").toLowerCase().includes(q));
  });
  if (recentFirst) list = [...list].sort((a, b) => (lastEmailed[b.id] ?? 0) - (lastEmailed[a.id] ?? 0));
  const key: Contact[] = [];
  const others: Contact[] = [];
  for (const c of list) (tagList(c.tags).length > 0 ? key : others).push(c);
  return { key, others };
}

/** A link as typed, made openable: "https://" in front unless it names http(s) itself. */
export function linkTarget(link: string): string {
  const t = link.trim();
  return /^https?:\/\//i.test(t) ? t : `https://${t}`;
}

/** Attachment sizes as the logged e-mails show them. */
export function sizeText(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

/** The strings of a JSON array text; anything else gives none. */
export function stringArray(text: string | null | undefined): string[] {
  return tagList(text ?? null);
}
