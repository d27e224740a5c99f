// The save-password card's texts and choices, apart from the view so they can be checked.
import type { PwshareStatus } from "../../model/vault/sharing";

export type SaveScope = "workspace" | "tree" | "personal_xteam" | "personal";

export interface PendingCapture {
  origin: string;
  username: string;
}

export interface ScopeCard {
  scope: SaveScope;
  title: string;
  description: string;
}

// The host of a captured origin; the origin itself when it does not read as an address.
export function hostOf(origin: string): string {
  try {
    return new URL(origin).host || origin;
  } catch {
    return origin;
  }
}

// Shown on the card a moment before it closes, once the sign-in is in the vault.
export const SAVED_SHOWS_MS = 1200;
export function savedLine(capture: PendingCapture): string {
  return `Saved for ${hostOf(capture.origin)}`;
}

export function leadLine(capture: PendingCapture): string {
  const who = capture.username ? ` as ${capture.username}` : "";
  return `For ${hostOf(capture.origin)}${who}. Change where it autofills any time from the Vault.`;
}

// The four places a saved sign-in may autofill, in their order.
export function scopeCards(workspaceName: string | null, sharesAndManages = false): ScopeCard[] {
  const name = workspaceName && workspaceName.trim() !== "" ? workspaceName : "this workspace";
  return [
    {
      scope: "workspace",
      title: "This workspace only",
      description: sharesAndManages ? "Not shared with your team." : `Only autofills here, in ${name}.`,
    },
    { scope: "tree", title: "This workspace + its Sub-Workspaces", description: `${name} and every Sub-Workspace nested under it.` },
    { scope: "personal_xteam", title: "All Workspaces Except for Teams", description: "Every personal workspace you own, never a Team." },
    { scope: "personal", title: "All Workspaces", description: "Autofills anywhere you are signed in." },
  ];
}

// The pending capture from `capture_pending`; null for anything else.
export function readCapture(v: unknown): PendingCapture | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.origin !== "string") return null;
  return { origin: o.origin, username: typeof o.username === "string" ? o.username : "" };
}

// Set by the program when the panel's window cannot show what lies behind it (a screen
// without a compositor): the card then fills the window rather than floating on a ground
// that would show as plain grey.
export function solidWindow(w: unknown = globalThis): boolean {
  return !!w && typeof w === "object" && (w as { __zvSolidWindow?: unknown }).__zvSolidWindow === true;
}

// The team switch, from the workspace's sharing status (none when it could not be read).
export interface TeamChoice {
  // "Share with the team" is offered at all.
  offered: boolean;
  // It starts switched on.
  preselected: boolean;
  description: string;
  // The workspace shares its passwords and the user manages that.
  sharesAndManages: boolean;
}

export function teamChoice(status: PwshareStatus | null): TeamChoice {
  if (!status) return { offered: false, preselected: false, description: "", sharesAndManages: false };
  const offered = status.iOwnIt || status.vaultExists;
  const all = status.mode === "all";
  return {
    offered,
    preselected: offered && status.iManage && all && status.sharing && status.consentAcked,
    description: all && status.iManage ? "Shared with teammates who have password access." : "Teammates can fill it, never see the plain text.",
    sharesAndManages: status.sharing && status.iManage,
  };
}
