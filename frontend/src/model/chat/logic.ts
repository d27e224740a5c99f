// The chat screen's rules without a browser: names and labels, titles, colours, which
// conversations are listed, the workspace files and bookings go to, "Seen by", offline
// texts and unread badges.
import { initials } from "../../ui/initials";
import { withoutDirection } from "../../ui/Name";

export interface ChatContact {
  accountId: string;
  name: string | null;
  email: string;
  avatar: string | null;
  former: boolean;
  sharedWorkspaceIds: string[];
}

// A conversation as the list names it, kept with the unread counts that read it.
import type { ChatConversation } from "./unread";
export type { ChatConversation } from "./unread";

export interface ChatMessage {
  id: string;
  conversationId?: string;
  seq: number;
  senderId: string;
  kind: string;
  body: string;
  createdAt: number;
  editedAt: unknown;
  deleted: boolean;
}

export interface ChatWorkspace {
  id: string;
  name: string;
  archivedAt: string | null;
}

export interface People {
  me: string;
  contacts: readonly ChatContact[];
}

export const COLOURS = ["#17805f", "#7556f0", "#4b66e3", "#bc4782", "#c94342", "#2e74ba", "#b046ae", "#0d816b"] as const;

export function colourOf(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return COLOURS[h % 8];
}

export const titleInitials = initials;

export function personInitials(name: string | null, email: string): string {
  const words = withoutDirection(name ?? "").trim().split(/\s+/u).filter(Boolean);
  if (words.length > 0) {
    const first = [...words[0]][0];
    return (words.length > 1 ? first + [...words[words.length - 1]][0] : first).toUpperCase();
  }
  const e = [...withoutDirection(email).trim()];
  return e.length > 0 ? e[0].toUpperCase() : "?";
}

const contactOf = (p: People, id: string) => p.contacts.find((c) => c.accountId === id);
const nameOrEmail = (c: ChatContact) => (c.name && c.name !== "" ? c.name : c.email);

export function labelOf(p: People, id: string): string {
  if (id === p.me) return "You";
  const c = contactOf(p, id);
  if (!c) return "Former member";
  return c.former ? initials(nameOrEmail(c)) : nameOrEmail(c);
}

export function avatarNameOf(p: People, id: string): string {
  if (id === p.me) return "You";
  const c = contactOf(p, id);
  return c ? nameOrEmail(c) : "Former member";
}

export function hoverOf(p: People, id: string): string {
  const c = contactOf(p, id);
  if (id !== p.me && (!c || c.former)) return "Former member";
  return labelOf(p, id);
}

export function pictureOf(p: People, id: string, myPicture: string | null): string | null {
  if (id === p.me) return myPicture;
  const c = contactOf(p, id);
  return c && !c.former ? c.avatar : null;
}

// The contacts who share a team channel's workspace.
export function channelPeople(p: People, ws: string | null): ChatContact[] {
  return ws === null ? [] : p.contacts.filter((c) => c.sharedWorkspaceIds.includes(ws));
}

export function conversationTitle(c: ChatConversation, p: People, names: ReadonlyMap<string, string>): string {
  if (c.kind === "team") return (c.workspaceId !== null && names.get(c.workspaceId)) || "Team chat";
  if (c.kind === "group") {
    if (c.title && c.title !== "") return c.title;
    const others = c.memberIds.filter((m) => m !== p.me).map((m) => labelOf(p, m));
    return others.length > 0 ? others.join(", ") : "Group";
  }
  const other = c.memberIds.find((m) => m !== p.me);
  return other !== undefined ? labelOf(p, other) : "Direct message";
}

export function memberLine(c: ChatConversation, p: People): string {
  if (c.kind === "team") return ["You", ...channelPeople(p, c.workspaceId).map(nameOrEmail)].join(", ");
  return c.memberIds.map((m) => labelOf(p, m)).join(", ");
}

// A team channel is listed only while its workspace is known and live, and while somebody
// shares it or it holds messages: whoever left, what the team wrote stays readable to every
// member who still has the workspace.
export function listedConversations(
  list: readonly ChatConversation[],
  p: People,
  workspaces: { loaded: boolean; live: ReadonlySet<string> },
): ChatConversation[] {
  return list.filter((c) => {
    if (c.kind !== "team") return true;
    if (workspaces.loaded && (c.workspaceId === null || !workspaces.live.has(c.workspaceId))) return false;
    return channelPeople(p, c.workspaceId).length > 0 || c.lastMessage !== null || (c.lastMsgAt !== null && c.lastMsgAt !== undefined);
  });
}

export function filterConversations(list: readonly ChatConversation[], text: string, p: People, names: ReadonlyMap<string, string>): ChatConversation[] {
  const q = text.trim().toLowerCase();
  if (q === "") return [...list];
  return list.filter((c) => {
    const parts = [conversationTitle(c, p, names), ...c.memberIds.map((m) => labelOf(p, m))];
    if (c.kind === "team") parts.push(...channelPeople(p, c.workspaceId).map(nameOrEmail));
    return parts.join(" ").toLowerCase().includes(q);
  });
}

// The message search runs on two characters or more.
export const searchText = (text: string): string | null => (text.trim().length >= 2 ? text.trim() : null);

function two(n: number) {
  return String(n).padStart(2, "0");
}
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function timeLabel(at: number | string | null | undefined, now: Date = new Date()): string {
  if (at === null || at === undefined) return "";
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return "";
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? hm : `${d.getDate()} ${MONTHS[d.getMonth()]} ${hm}`;
}

export function fileSize(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

// The members who have read the user's latest message.
export function seenBy(c: ChatConversation, messages: readonly ChatMessage[], receipts: ReadonlyMap<string, number>, p: People): string | null {
  const mine = [...messages].reverse().find((m) => m.senderId === p.me);
  if (!mine || mine.seq === 0) return null;
  const seen = c.memberIds.filter((m) => m !== p.me && (receipts.get(m) ?? 0) >= mine.seq);
  if (seen.length === 0) return null;
  return "Seen by " + (seen.length === c.memberIds.length - 1 ? "all" : seen.map((m) => labelOf(p, m)).join(", "));
}

// The workspace files and bookings of a conversation go to: a team channel's own, else the
// first workspace of the first other member that every other member shares.
export function sharedWorkspace(c: ChatConversation, p: People, allowed: (ws: string) => boolean = () => true): string | null {
  if (c.kind === "team") return c.workspaceId !== null && allowed(c.workspaceId) ? c.workspaceId : null;
  const others = c.memberIds.filter((m) => m !== p.me);
  if (others.length === 0) return null;
  const lists = others.map((m) => contactOf(p, m)?.sharedWorkspaceIds ?? []);
  return lists[0].find((ws) => allowed(ws) && lists.every((l) => l.includes(ws))) ?? null;
}

// A file card's name for the save dialog: the body's name, cut to a plain base name.
export function fileCardName(body: string): string {
  let name = body.startsWith("📎 ") ? body.slice("📎 ".length) : body;
  const cut = name.indexOf(" · ");
  if (cut >= 0) name = name.slice(0, cut);
  name = name.replace(/[\u0000-\u001f\u007f]/gu, "");
  name = name.split(/[\\/]/u).pop() ?? "";
  name = name.replace(/[:*?"<>|]/gu, "").trim();
  if (name === "." || name === "..") name = "";
  return name === "" ? "file" : name;
}

// The server's answer to somebody who is no longer a member of a conversation.
export const NO_ACCESS = "no_access";

// What a conversation closed to the user says where its message box was: what was written
// stays to be read, nothing more can be sent.
export function closedText(c: ChatConversation): string {
  if (c.kind === "team")
    return "You are no longer a member of this team, so its chat is closed to you: what was written while you were in it stays here to read, and you can't send messages here.";
  return "You are no longer in this conversation, so it is closed to you: what was written while you were in it stays here to read, and you can't send messages here.";
}

// Every person as last seen sharing a team with the user, kept through later lists that
// no longer hold them (the user left or was removed).
export function rememberContacts(known: Map<string, ChatContact>, list: readonly ChatContact[]): void {
  for (const c of list) if (!c.former || !known.has(c.accountId)) known.set(c.accountId, c);
}

// The people of a conversation closed to the user: its members keep the names they had
// while the user was in it, rather than becoming former members.
export function withKnownNames(p: People, known: ReadonlyMap<string, ChatContact>): People {
  const now = new Map(p.contacts.map((c) => [c.accountId, c]));
  for (const [id, c] of known) {
    const current = now.get(id);
    if (!current || current.former) now.set(id, { ...c, former: false });
  }
  return { me: p.me, contacts: [...now.values()] };
}

export const OFFLINE_TEXT = "You're offline - anything you send is queued and will go out the moment you reconnect.";
// While offline the conversations are asked again this often.
export const OFFLINE_RETRY_MS = 5000;
export const isOfflineError = (text: string): boolean => /error sending request|timed out|dns error|connect/u.test(text);

// The unread counts live apart, so that home's first script carries them without the chat's logic.
export { badgeText, cardChatCount, cardChatTitle, conversationsOf, unreadCounts } from "./unread";

export const EMOJI = [..."😀😃😄😁😅😂🙂😉😊😍😎🤔😌😢😭😴😱🤯🥳🎉🙃😬🙄😤👍👎👌🙏👏🙌💪👋🤝"].concat(
  ["✌️", "🤞", "🫶", "🤙", "👀", "🧠", "💡", "❤️", "🧡", "💛", "💚", "💙", "💜", "🖤", "💔", "✨", "🔥", "⭐", "💯", "✅", "❌", "⚠️", "❓", "❗", "📌", "📎", "📅", "⏰", "☕", "🚀", "🎯"],
);

// Replies of the chat commands, read defensively.
export const contactsOf = (v: unknown): ChatContact[] =>
  v && typeof v === "object" && Array.isArray((v as { contacts?: unknown }).contacts)
    ? ((v as { contacts: unknown[] }).contacts.filter((c) => c && typeof c === "object" && typeof (c as ChatContact).accountId === "string") as ChatContact[]).map((c) => ({
        ...c,
        email: typeof c.email === "string" ? c.email : "",
        sharedWorkspaceIds: Array.isArray(c.sharedWorkspaceIds) ? c.sharedWorkspaceIds : [],
      }))
    : [];
export const messagesOf = (v: unknown): { messages: ChatMessage[]; hasMore: boolean } => {
  const o = v && typeof v === "object" ? (v as { messages?: unknown; hasMore?: unknown }) : {};
  return {
    messages: Array.isArray(o.messages) ? (o.messages.filter((m) => m && typeof m === "object") as ChatMessage[]) : [],
    hasMore: o.hasMore === true,
  };
};

// ---- bookings --------------------------------------------------------------------------

export interface ChatMembership {
  workspaceId: string;
  role: string;
  permissions?: unknown;
}

export const membershipsOf = (v: unknown): ChatMembership[] =>
  Array.isArray(v) ? (v.filter((m) => m && typeof m === "object" && typeof (m as ChatMembership).workspaceId === "string") as ChatMembership[]) : [];

// Bookings go only where the user may write the calendar: a known membership whose calendar
// permission is not "read" (owners and admins always write).
export function calendarWritable(memberships: readonly ChatMembership[], ws: string): boolean {
  const m = memberships.find((x) => x.workspaceId === ws);
  if (!m) return false;
  if (m.role === "owner" || m.role === "admin") return true;
  const p = m.permissions;
  return !(p && typeof p === "object" && (p as Record<string, unknown>).calendar === "read");
}

// Where "Find a time" books and with whom; null leaves the button out.
export function bookingPlace(c: ChatConversation, p: People, memberships: readonly ChatMembership[]): { workspaceId: string; members: string[] } | null {
  const ws = sharedWorkspace(c, p, (w) => calendarWritable(memberships, w));
  if (ws === null) return null;
  const members = c.kind === "team" ? channelPeople(p, c.workspaceId).map((x) => x.accountId) : c.memberIds.filter((m) => m !== p.me);
  return members.length > 0 ? { workspaceId: ws, members } : null;
}

// The people the find-a-time dialog offers: the user first, then the other members.
export function bookingPeople(place: { members: readonly string[] }, p: People): { accountId: string; label: string }[] {
  return [{ accountId: p.me, label: "You" }, ...place.members.filter((id) => id !== p.me).map((id) => ({ accountId: id, label: avatarNameOf(p, id) }))];
}

export const bookedText = (title: string, startUnix: number, now?: Date): string => `📅 Booked "${title}" - ${timeLabel(startUnix * 1000, now)}`;

// The calendar entry an invitation card names, when it still waits for the user's answer.
export function waitingInvite(m: ChatMessage, waiting: ReadonlySet<string>): string | null {
  if (m.deleted || !m.kind.startsWith("card:entry:")) return null;
  const id = m.kind.slice("card:entry:".length);
  return id !== "" && waiting.has(id) ? id : null;
}

export const inviteIdsOf = (v: unknown): Set<string> =>
  new Set(Array.isArray(v) ? v.filter((e) => e && typeof e === "object" && typeof (e as { id?: unknown }).id === "string").map((e) => (e as { id: string }).id) : []);
