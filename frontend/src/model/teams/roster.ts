// A workspace's roster as the team commands answer it: active members, pending invitations
// and former members, each entry checked for the fields the screens rely on.
export interface RosterMember {
  accountId: string;
  email: string;
  name: string | null;
  role: string;
  permissions: unknown;
  budgetHours: number | null;
  budgetCostMinor: number | null;
}

export interface RosterPending {
  id: string;
  email: string;
  role: string;
  permissions: unknown;
}

export interface RosterInactive {
  email: string;
  kind: string;
  // When they went, in seconds; 0 when the server did not say.
  at?: number;
}

export interface Roster {
  canManage: boolean;
  myRole: string;
  activeMembers: RosterMember[];
  pending: RosterPending[];
  inactive: RosterInactive[];
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v.filter((x) => x && typeof x === "object") as T[]) : []);

export function readRoster(v: unknown): Roster | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  return {
    canManage: o.canManage === true,
    myRole: typeof o.myRole === "string" ? o.myRole : "",
    activeMembers: list<RosterMember>(o.activeMembers).filter((m) => typeof m.accountId === "string" && typeof m.email === "string"),
    pending: list<RosterPending>(o.pending).filter((p) => typeof p.id === "string" && typeof p.email === "string"),
    inactive: list<RosterInactive>(o.inactive).filter((i) => typeof i.email === "string"),
  };
}

// The former members the team page lists: a person invited again (pending) or back in the
// team is listed there once, under what they are now, not a second time as removed or left;
// one who went more than once is listed once, as they went last.
export function formerOnly(roster: Pick<Roster, "activeMembers" | "pending" | "inactive">): RosterInactive[] {
  const key = (email: string) => email.trim().toLowerCase();
  const now = new Set([...roster.activeMembers.map((m) => key(m.email)), ...roster.pending.map((p) => key(p.email))]);
  const last = new Map<string, RosterInactive>();
  for (const i of roster.inactive) {
    const k = key(i.email);
    if (now.has(k)) continue;
    const kept = last.get(k);
    if (!kept || (i.at ?? 0) > (kept.at ?? 0)) last.set(k, i);
  }
  return roster.inactive.filter((i) => last.get(key(i.email)) === i);
}
