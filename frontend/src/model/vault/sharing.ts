// The sharing status of a workspace as the backend reports it, read defensively.
export type MemberShareState = "off" | "waiting" | "blocked" | "pending" | "granted";

export interface ShareMember {
  accountId: string;
  label: string;
  state: MemberShareState;
}

export interface PwshareStatus {
  vaultExists: boolean;
  iOwnIt: boolean;
  sharedEntries: number;
  consentAcked: boolean;
  members: ShareMember[];
  mode: "all" | "approve";
  sharing: boolean;
  iManage: boolean;
  pendingMigration: number;
}

const STATES: MemberShareState[] = ["off", "waiting", "blocked", "pending", "granted"];

export function readPwshareStatus(v: unknown): PwshareStatus | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const members = Array.isArray(o.members)
    ? o.members.flatMap((m) =>
        m && typeof m.accountId === "string" && typeof m.label === "string" && STATES.includes(m.state)
          ? [{ accountId: m.accountId, label: m.label, state: m.state as MemberShareState }]
          : [],
      )
    : [];
  const count = (x: unknown) => (typeof x === "number" && Number.isFinite(x) && x > 0 ? x : 0);
  return {
    vaultExists: o.vaultExists === true,
    iOwnIt: o.iOwnIt === true,
    sharedEntries: count(o.sharedEntries),
    consentAcked: o.consentAcked === true,
    members,
    mode: o.mode === "approve" ? "approve" : "all",
    sharing: o.sharing === true,
    iManage: o.iManage === true,
    pendingMigration: count(o.pendingMigration),
  };
}

export const SHARE_STATE_TEXT: Record<Exclude<MemberShareState, "off" | "blocked">, string> = {
  granted: "Has the team's passwords",
  pending: "Sharing on next unlock…",
  waiting: "Waiting for them to set up their vault",
};

// Someone invited with password access who has not joined yet: the share waits for them too,
// though the team's member keys know nothing of them before they join.
export const INVITED_STATE_TEXT = "Waiting for them to accept the invitation";
// The block with nobody in it: every teammate's password access is off.
export const NOBODY_SHARING_TEXT = "No teammate has password access yet.";

// Whether an invitation's permissions give password access (an invitation is never for an
// owner, so the permission alone decides).
export function invitationSharesPasswords(permissions: unknown): boolean {
  return !!permissions && typeof permissions === "object" && !Array.isArray(permissions) && (permissions as Record<string, unknown>).shareCreds === true;
}

// Where a teammate stands: a share still to be made waits for the unlock only while the
// vault is locked; an unlocked vault's pass is under way.
export function shareStateText(m: ShareMember, vaultUnlocked: boolean): string {
  if (m.state === "pending" && vaultUnlocked) return `Sharing with ${m.label}…`;
  return SHARE_STATE_TEXT[m.state as keyof typeof SHARE_STATE_TEXT] ?? "";
}

export const keyChangedText = (label: string): string =>
  label +
  "'s security key has changed. That happens when someone resets their vault (they lost both their master password and recovery code) - but it is also what an attack would look like. Check with them first, then confirm to share the team's passwords with the new key.";
