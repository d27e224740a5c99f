// The teams screens' rules that need no backend: roles and access maps, the invitation
// addresses and their messages, budget amounts, the removal wording, and which team
// control a workspace card and the Share dialog show.
import { initials } from "../../ui/initials";
import { withoutDirection } from "../../ui/Name";
import { stripErrorPrefix } from "../session/errors";

export type Level = "none" | "read" | "rw" | "create";

export interface PermissionMap {
  kpi: boolean;
  contacts: boolean;
  funnel: boolean;
  emails: boolean;
  shareCreds: boolean;
  files: string;
  filesNoCopy: boolean;
  calendar: string;
  projects: string;
  defaultCategoryId: string | null;
  [key: string]: unknown;
}

export const ROLE_LABELS: Record<string, string> = { owner: "Owner", admin: "Admin", member: "Member", reporting_only: "Reporting Only" };
export const LEVEL_LABELS: Record<string, string> = { none: "None", read: "Read", rw: "R/W", create: "Create" };

export const roleLabel = (role: string): string => ROLE_LABELS[role] ?? role;
export const levelLabel = (level: unknown): string => (typeof level === "string" ? (LEVEL_LABELS[level] ?? level) : "");

export function defaultMap(role: string): PermissionMap {
  if (role === "owner")
    return { kpi: true, contacts: true, funnel: true, emails: true, shareCreds: true, files: "rw", filesNoCopy: false, calendar: "rw", projects: "create", defaultCategoryId: null };
  if (role === "reporting_only")
    return { kpi: true, contacts: false, funnel: false, emails: false, shareCreds: false, files: "none", filesNoCopy: false, calendar: "none", projects: "none", defaultCategoryId: null };
  return { kpi: false, contacts: false, funnel: false, emails: false, shareCreds: false, files: "rw", filesNoCopy: false, calendar: "rw", projects: "rw", defaultCategoryId: null };
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

// The role's defaults with each stored entry laid over them; stored permissions that are
// not an object count as none.
export function effectiveMap(role: string, stored: unknown): PermissionMap {
  const base = defaultMap(role);
  return isObject(stored) ? { ...base, ...stored } : base;
}

// What the screens let a member see: owners and admins see every area whatever is stored.
export function seesArea(role: string | undefined, stored: unknown, area: "calendar" | "projects" | "files" | "contacts" | "funnel" | "kpi"): boolean {
  if (role === "owner" || role === "admin") return true;
  const m = effectiveMap(role ?? "member", stored);
  const v = m[area];
  return typeof v === "string" ? v !== "none" : v === true;
}

// The initials of a name: "?" for none, the first two letters of one word, else the first
// letters of the first two words.
export const nameInitials = (name: string | null | undefined): string => initials(name ?? "");

// A member's badge: first letters of the first and last words of the name, else the
// e-mail's first letter.
export function memberBadge(name: string | null | undefined, email: string): string {
  const words = withoutDirection(name ?? "").trim().split(/\s+/u).filter(Boolean);
  if (words.length === 0) return ([...withoutDirection(email)][0] ?? "?").toUpperCase();
  if (words.length === 1) return [...words[0]][0].toUpperCase();
  return ([...words[0]][0] + [...words[words.length - 1]][0]).toUpperCase();
}

export const displayName = (m: { name?: string | null; email: string }): string => (m.name && m.name.trim() !== "" ? m.name : m.email);

// ---- invitation addresses --------------------------------------------------------------

const ADDRESS = /^[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

export function validAddress(text: string): boolean {
  const a = text.trim();
  return !a.startsWith(".") && !a.includes("..") && ADDRESS.test(a);
}

const quoted = (xs: readonly string[]) => xs.map((x) => `"${x}"`).join(", ");

export function invalidAddressText(parts: readonly string[]): string {
  return `${quoted(parts)} ${parts.length === 1 ? "doesn't look like an email address" : "don't look like email addresses"}.`;
}

// The field's text split into addresses to add, or the message that explains why none is.
export function parseAddresses(text: string, listed: readonly string[]): { add: string[]; error: string | null } {
  const parts: string[] = [];
  for (const raw of text.split(",")) {
    const p = raw.trim().toLowerCase();
    if (p !== "" && !parts.includes(p)) parts.push(p);
  }
  if (parts.length === 0) return { add: [], error: null };
  const bad = parts.filter((p) => !validAddress(p));
  if (bad.length > 0) return { add: [], error: invalidAddressText(bad) };
  const fresh = parts.filter((p) => !listed.includes(p));
  if (fresh.length === 0) return { add: [], error: `${parts.join(", ")} ${parts.length === 1 ? "is" : "are"} already on the list.` };
  return { add: fresh, error: null };
}

// The text a failed invitation shows.
export function inviteErrorText(raw: string, rowEmails: readonly string[]): string {
  const text = stripErrorPrefix(raw);
  if (/invalid email address/i.test(text)) return `${quoted(rowEmails)} doesn't look like an email address.`;
  if (text.includes("not_a_member") || text.includes("no_write_permission")) return "Only the Workspace's owner or an admin can invite people to it.";
  const m = /"detail"\s*:\s*("(?:[^"\\]|\\.)*")/.exec(text);
  if (m) {
    try {
      const detail: unknown = JSON.parse(m[1]);
      if (typeof detail === "string") return detail;
    } catch {
      // shown as it came
    }
  }
  return text;
}

// The notice the dialog keeps open with when some invitees have no account yet.
export function noAccountNotice(emails: readonly string[], sent: number): { lead: string; text: string } {
  const one = emails.length === 1;
  return {
    lead: `${sent === 1 ? "Invitation" : "Invitations"} sent by email.`,
    text:
      `${emails.join(", ")} ${one ? "has no" : "have no"} Zorvane account yet, so${one ? " it" : " they"} won't appear in the app until` +
      ` they sign up. If that address looks wrong, invite the one they actually sign in with.`,
  };
}

export function invitePermissions(role: string, kpi: boolean, shareCreds: boolean): Record<string, unknown> {
  const area = role === "reporting_only" ? "none" : "rw";
  return { files: area, filesNoCopy: false, calendar: area, projects: area, kpi, shareCreds };
}

// ---- budgets ---------------------------------------------------------------------------

export type BudgetMode = "hours" | "money";

// The budget the panel sends for the field's text: halves round up; text that is not a
// finite number clears the budget.
export function budgetToSend(mode: BudgetMode, text: string): { budgetHours: number | null; budgetCostMinor: number | null } {
  const t = text.trim();
  const n = t === "" ? NaN : Number(t);
  if (!Number.isFinite(n)) return { budgetHours: null, budgetCostMinor: null };
  if (mode === "hours") return { budgetHours: Math.floor(n + 0.5), budgetCostMinor: null };
  return { budgetHours: null, budgetCostMinor: Math.floor(n * 100 + 0.5) };
}

export function budgetStart(m: { budgetHours?: number | null; budgetCostMinor?: number | null }): { mode: BudgetMode; text: string } {
  if (typeof m.budgetCostMinor === "number") return { mode: "money", text: String(m.budgetCostMinor / 100) };
  return { mode: "hours", text: typeof m.budgetHours === "number" ? String(m.budgetHours) : "" };
}

// ---- removal ---------------------------------------------------------------------------

export interface HandOver {
  tasks: number;
  events: number;
  attendeeOnly: number;
}

export function readHandOver(v: unknown): HandOver {
  const o = isObject(v) ? v : {};
  const n = (x: unknown) => (typeof x === "number" && Number.isFinite(x) && x > 0 ? x : 0);
  return { tasks: n(o.tasks), events: n(o.events), attendeeOnly: n(o.attendeeOnly) };
}

// Whether the hand-over runs for real: any open work, attendee-only entries included, so
// the departing member leaves no attendee list behind.
export const needsRealRun = (h: HandOver): boolean => h.tasks + h.events + h.attendeeOnly > 0;
// Whether the user is asked first (the Share dialog removes at once otherwise).
export const hasOwnWork = (h: HandOver): boolean => h.tasks + h.events > 0;

export function workCounts(h: HandOver): string {
  return `${h.tasks} ${h.tasks === 1 ? "task" : "tasks"} and ${h.events} ${h.events === 1 ? "calendar entry" : "calendar entries"}`;
}

// What goes with a removed member: the time they recorded that the server never got, which
// they keep on their own computer.
export const LEAVES_WITH_MEMBER = "Time they recorded here but had not yet sent leaves with them, kept on their own computer.";

export function removeConfirmText(member: string, workspace: string, h: HandOver, recipient: string): string {
  const head = `Remove ${member} from "${workspace}"? They'll lose access on their next sync. ${LEAVES_WITH_MEMBER}`;
  if (!hasOwnWork(h)) return head;
  return (
    `${head} Their open work moves to ${recipient}: ${workCounts(h)}, through the usual assignment flow with notifications; ` +
    "calendar entries can be accepted or declined. Timesheets and chat messages are kept."
  );
}

export function handOverPanelText(h: HandOver, recipient: string): string {
  return (
    `They have open work here: ${workCounts(h)}. Removing them hands it to ${recipient} through the usual assignment flow, ` +
    `with notifications; calendar entries can be accepted or declined. Their timesheets and chat messages are kept. ${LEAVES_WITH_MEMBER}`
  );
}

// ---- memberships, cards and the Share dialog -------------------------------------------

// Apart, so that home's first script carries the cards' team buttons without the rest.
export { cardTeamButton, isShared, readMemberships, sessionEnded, type CardTeamAction, type MembershipRecord } from "./membershipRecords";

// The user's role in the Share dialog: their own row's, else "owner" for a manager who is
// not listed, else none.
export function shareDialogRole(members: readonly { email: string; role: string }[], myEmail: string, canManage: boolean): string | null {
  const mine = members.find((m) => myEmail !== "" && m.email === myEmail);
  if (mine) return mine.role;
  return canManage ? "owner" : null;
}

export const capitalised = (s: string): string => (s === "" ? s : s[0].toUpperCase() + s.slice(1));

// The workspaces an invitation may cover: the parent (or the workspace itself) and the
// parent's live children.
export function inviteFamily<W extends { id: string; parentId: string | null; archivedAt: string | null }>(all: readonly W[], id: string): W[] {
  const self = all.find((w) => w.id === id);
  if (!self) return [];
  const parent = (self.parentId && all.find((w) => w.id === self.parentId)) || self;
  return [parent, ...all.filter((w) => w.parentId === parent.id && w.archivedAt === null)];
}
