// The passwords screen's rules and texts: the scope catalogue (also the import dialog's and
// the save view's), strength names, site display, the vault's health, filters, search
// groups, header lines and the outcome lines of moves and imports.
import type { CredentialRow, CredentialScope, V1ImportResult } from "../../model/vault/credentials";
import { plainName, withoutDirection } from "../../ui/Name";
import { plural } from "../../ui/plural";

export interface ScopeEntry {
  key: CredentialScope;
  label: string;
  sub: string;
}

export const SCOPE_CATALOGUE: readonly ScopeEntry[] = [
  { key: "workspace", label: "This workspace only", sub: "Not shared with your team." },
  { key: "tree", label: "This workspace + subs", sub: "Also fills in its sub-workspaces" },
  { key: "personal_xteam", label: "All except teams", sub: "Everywhere but team workspaces, just for you" },
  { key: "personal", label: "All workspaces", sub: "Available everywhere, just for you" },
  { key: "team", label: "Shared with the team", sub: "Shared with teammates who have password access" },
];

// The scopes a new entry or an import may go to: never the team's; the workspace ones only
// with a workspace, and "+ subs" only in a top-level one.
export function saveScopes(workspaceId: string | null, isSubWorkspace = false): ScopeEntry[] {
  return SCOPE_CATALOGUE.filter((s) => {
    if (s.key === "team") return false;
    if (s.key === "workspace") return !!workspaceId;
    if (s.key === "tree") return !!workspaceId && !isSubWorkspace;
    return true;
  });
}
export function defaultSaveScope(workspaceId: string | null): CredentialScope {
  return workspaceId ? "workspace" : "personal";
}

export const MOVE_LINE_MS = 6_000;
export const DRAG_THRESHOLD_PX = 8;
export const OLD_MS = 365 * 86_400 * 1000;

const STRENGTH_NAMES = ["Too short", "Strong", "Very Strong", "Immensely Strong", "Fort Knox"];
export function strengthName(s: number): string {
  return STRENGTH_NAMES[Math.max(0, Math.min(4, s))];
}
export function strengthTone(s: number): "good" | "fair" | "poor" {
  return s >= 3 ? "good" : s === 2 ? "fair" : "poor";
}

// The host of an origin; a text without a scheme is read as https; unparsable: as typed.
export function siteHost(origin: string): string {
  const withScheme = /^https?:\/\//.test(origin) ? origin : `https://${origin}`;
  try {
    return new URL(withScheme).host || origin;
  } catch {
    return origin;
  }
}

// How the screen names each sign-in's site: its host, with the scheme before it where the
// list holds that host under both schemes - only one of the two fills on a given page.
export function siteNames(rows: readonly { origin: string }[]): (origin: string) => string {
  const scheme = (origin: string) => (origin.startsWith("http://") ? "http" : "https");
  const seen = new Map<string, string>();
  const both = new Set<string>();
  for (const r of rows) {
    const host = siteHost(r.origin);
    const was = seen.get(host);
    if (was === undefined) seen.set(host, scheme(r.origin));
    else if (was !== scheme(r.origin)) both.add(host);
  }
  return (origin) => {
    const host = siteHost(origin);
    return both.has(host) ? `${scheme(origin)}://${host}` : host;
  };
}

// What the add form stores for a typed site.
export function normaliseSite(text: string): string {
  const t = text.trim();
  if (/^https?:\/\//.test(t)) {
    try {
      const u = new URL(t);
      return `${u.protocol}//${u.host}`;
    } catch {
      return t;
    }
  }
  try {
    return `https://${new URL(`https://${t}`).host}`;
  } catch {
    return t;
  }
}

export function isWeak(r: CredentialRow): boolean {
  return r.strength !== null && r.strength <= 1;
}
export function isOld(r: CredentialRow, nowMs: number): boolean {
  return nowMs - r.updatedAt > OLD_MS;
}

export function healthScore(shown: CredentialRow[], allCount: number, nowMs: number): number {
  if (shown.length === 0 || allCount === 0) return 100;
  const weak = shown.filter(isWeak).length;
  const reused = shown.filter((r) => r.reused).length;
  const old = shown.filter((r) => isOld(r, nowMs)).length;
  return Math.max(0, Math.round(100 - (100 * (2 * weak + reused + 0.5 * old)) / (2.5 * allCount)));
}

export function healthLine(shown: CredentialRow[]): string {
  if (shown.length === 0) return "Save or import a password to begin.";
  const weak = shown.filter(isWeak).length;
  if (weak > 0) return `Fix ${weak} weak ${plural(weak, "password")} to climb.`;
  const reused = shown.filter((r) => r.reused).length;
  if (reused > 0) return `${reused} reused ${plural(reused, "password")} to vary.`;
  return "Every password in good shape.";
}

export type Filter =
  | { kind: "all" }
  | { kind: "weak" }
  | { kind: "reused" }
  | { kind: "old" }
  | { kind: "scope"; scope: "personal" | "personal_xteam" }
  | { kind: "ws"; key: string; name: string };

export function filterName(f: Filter): string | null {
  switch (f.kind) {
    case "all":
      return null;
    case "weak":
      return "Weak";
    case "reused":
      return "Reused";
    case "old":
      return "Over a year old";
    case "scope":
      return f.scope === "personal" ? "All Workspaces" : "All except teams";
    case "ws":
      return plainName(f.name);
  }
}

function workspaceKey(r: CredentialRow): string {
  return r.workspaceId ?? r.workspaceName ?? "";
}
const isWorkspaceScope = (r: CredentialRow) => r.scope === "workspace" || r.scope === "tree" || r.scope === "team";

export function applyFilter(rows: CredentialRow[], f: Filter, nowMs: number): CredentialRow[] {
  switch (f.kind) {
    case "all":
      return rows;
    case "weak":
      return rows.filter(isWeak);
    case "reused":
      return rows.filter((r) => r.reused);
    case "old":
      return rows.filter((r) => isOld(r, nowMs));
    case "scope":
      return rows.filter((r) => r.scope === f.scope);
    case "ws":
      return rows.filter((r) => isWorkspaceScope(r) && workspaceKey(r) === f.key);
  }
}

export interface WorkspaceFilterRow {
  key: string;
  id: string | null;
  name: string;
  colour: string | null;
  count: number;
}
// One rail row per workspace owning rows of its own scopes, sorted by name.
export function workspaceFilters(rows: CredentialRow[]): WorkspaceFilterRow[] {
  const by = new Map<string, WorkspaceFilterRow>();
  for (const r of rows) {
    if (!isWorkspaceScope(r)) continue;
    const key = workspaceKey(r);
    const row = by.get(key) ?? { key, id: r.workspaceId, name: r.workspaceName ?? "A workspace", colour: r.workspaceColour, count: 0 };
    row.count += 1;
    by.set(key, row);
  }
  return [...by.values()].sort((a, b) => a.name.localeCompare(b.name));
}

export function matchesSearch(r: CredentialRow, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [r.origin, r.username, r.workspaceName ?? ""].some((t) => t.toLowerCase().includes(q));
}

// Rows sorted by host and grouped under the host's first letter, upper-cased ("#" for none).
export function searchGroups(rows: CredentialRow[]): { letter: string; rows: CredentialRow[] }[] {
  // Sorted and headed by the letters a reader sees: a direction control leads no group.
  const host = (r: CredentialRow) => withoutDirection(siteHost(r.origin));
  const sorted = [...rows].sort((a, b) => host(a).localeCompare(host(b)));
  const groups: { letter: string; rows: CredentialRow[] }[] = [];
  for (const r of sorted) {
    const first = host(r).charAt(0).toUpperCase();
    // Digits and signs share one heading: a "1" beside an "I" reads as the same letter.
    const letter = first && /\p{L}/u.test(first) ? first : "#";
    const last = groups[groups.length - 1];
    if (last && last.letter === letter) last.rows.push(r);
    else groups.push({ letter, rows: [r] });
  }
  return groups;
}

export function headerLine(shownCount: number, filter: Filter, workspaceCount: number): string {
  let line = `${shownCount} ${plural(shownCount, "item")}`;
  const name = filterName(filter);
  if (name) line += ` · ${name}`;
  else if (workspaceCount > 0) line += ` across ${workspaceCount} ${plural(workspaceCount, "workspace")}`;
  return line;
}

export const TICK_HINT = "Tick rows to move them.";

export function personalFillLine(n: number): string | null {
  return n > 0 ? `${n} ${plural(n, "password")} from your personal vault also fill here.` : null;
}

// Shown on the unlocked vault, where the pass that moves them has started.
export function pendingMigrationLine(n: number): string | null {
  return n > 0 ? `${n} ${plural(n, "password")} moving into the team vault…` : null;
}

// The detail pane's share switch: only a workspace's own sign-ins and its team vault's
// move between the two; "shared" is what pressing the action asks for.
export function shareSwitch(r: CredentialRow): { line: string; action: string; shared: boolean } | null {
  if (r.scope === "team") return { line: "Shared with teammates who have password access", action: "Keep private", shared: false };
  if (r.scope === "workspace") return { line: "Not shared with your team.", action: "Share with the team", shared: true };
  return null;
}

export function scopeBadge(r: CredentialRow): string {
  if (r.scope === "personal") return "All workspaces";
  if (r.scope === "personal_xteam") return "All except teams";
  if (r.scope === "team") return "Shared with the team";
  const name = plainName(r.workspaceName ?? "A workspace");
  return r.scope === "tree" ? `${name} + subs` : name;
}

export function maskedPassword(length: number | null): string {
  return "•".repeat(Math.min(length || 8, 16));
}

export function lengthLine(length: number, strength: number): string {
  return `${length} ${plural(length, "character")} · ${strengthName(strength)}`;
}

export function stripError(e: unknown): string {
  return String(e).replace(/^Error: /, "");
}

export function moveOutcome(r: { moved: number; skipped: number }): string {
  let line = `${r.moved} moved`;
  if (r.skipped > 0) line += ` - ${r.skipped} skipped (already there, or shared with a team: use Keep private first)`;
  return `${line}.`;
}

export function dragChip(n: number): string {
  return `${n} ${plural(n, "password")}`;
}

// Whether a press has become a drag: the pointer moved 8 pixels (across and down together).
export function isDrag(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) >= DRAG_THRESHOLD_PX;
}

// A rail target of a drop or the "Move to…" menu: "scope:personal", "scope:personal_xteam"
// or "ws:<id>" (that workspace's own vault); "tree:<id>" for "+ subs".
export function moveTarget(target: string): { scope: string; workspaceId: string | null } {
  if (target.startsWith("scope:")) return { scope: target.slice(6), workspaceId: null };
  if (target.startsWith("tree:")) return { scope: "tree", workspaceId: target.slice(5) };
  return { scope: "workspace", workspaceId: target.startsWith("ws:") ? target.slice(3) : target };
}

export function updatedDate(ms: number): string {
  return new Date(ms).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" });
}

export function legacyOutcome(r: V1ImportResult): string {
  const parts = [`${r.imported} ${plural(r.imported, "password")} brought across`];
  if (r.duplicates > 0) parts.push(`${r.duplicates} already saved`);
  if (r.rehomed > 0)
    parts.push(`${r.rehomed} went to your ${r.rehomedToPersonal ? "Personal vault" : "Default Workspace"} (their Zorvane 1 Workspace isn't here)`);
  if (r.unmatched > 0) parts.push(`${r.unmatched} couldn't be read`);
  let line = `${parts.join(" - ")}.`;
  if (r.needsMigration)
    line +=
      " Your Zorvane 1 Workspaces haven't been brought across yet, which is why nothing could go back where it belonged. If you migrate your Workspaces first (Home screen), you can run this again and each login will be filed in its own Workspace.";
  else if (r.imported > 0) line += " Switch the manager to Everywhere to see them all, workspace by workspace.";
  return line;
}
