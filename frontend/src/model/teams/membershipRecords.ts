// The user's team memberships as the backend lists them, and what a workspace card's team
// button offers for one.

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export interface MembershipRecord {
  workspaceId: string;
  role: string;
  permissions?: unknown;
  budgetHours?: number | null;
  budgetCostMinor?: number | null;
  memberCount: number;
  pendingCount: number;
  parentId?: string | null;
  parentName?: string | null;
}

export function readMemberships(v: unknown): MembershipRecord[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((m) => {
    if (!isObject(m) || typeof m.workspaceId !== "string" || typeof m.role !== "string") return [];
    const n = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
    return [{ ...m, workspaceId: m.workspaceId, role: m.role, memberCount: n(m.memberCount), pendingCount: n(m.pendingCount) } as MembershipRecord];
  });
}

// "401" as a word in an error text means the server session has ended.
export const sessionEnded = (text: string | null | undefined): boolean => typeof text === "string" && /\b401\b/.test(text);

export const isShared = (m: MembershipRecord | undefined): boolean => !!m && (m.memberCount > 1 || m.pendingCount > 0);

export type CardTeamAction = "invite" | "manage" | "members";

export function cardTeamButton(m: MembershipRecord | undefined): { label: string; title: string; action: CardTeamAction } {
  if (!isShared(m)) return { label: "Add team", title: "Share this workspace", action: "invite" };
  if (m!.role === "owner") return { label: "Manage team", title: "Manage team", action: "manage" };
  return { label: "Team", title: "Team members", action: "members" };
}
