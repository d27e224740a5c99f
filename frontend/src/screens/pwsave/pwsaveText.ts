// The save-password card's texts and choices, apart from the view so they can be checked.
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
