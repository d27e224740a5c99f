// Texts and rules of the workspace dialogs that need no browser.
import type { CreateWorkspaceInput, RosterMember, Workspace } from "../../bridge/types";

// The favicon service the backend also uses for a workspace's logo.
export const FAVICON_SERVICE = "https://www.google.com";
export const DEFAULT_HOMEPAGE = "https://www.google.com/";

export function faviconForHost(host: string): string {
  return `${FAVICON_SERVICE}/s2/favicons?domain=${encodeURIComponent(host)}&sz=64`;
}

// The favicon address a typed company site would give, or null when it gives none.
export function faviconPreview(site: string): string | null {
  const s = site.trim();
  if (s === "") return null;
  try {
    const host = new URL(s.startsWith("http") ? s : `https://${s}`).host;
    return host ? faviconForHost(host) : null;
  } catch {
    return null;
  }
}

// The `domain` value of a favicon address, to show which site a logo came from.
export function faviconDomain(logo: string | null): string | null {
  if (!logo || !logo.startsWith(`${FAVICON_SERVICE}/s2/favicons?`)) return null;
  try {
    return new URL(logo).searchParams.get("domain");
  } catch {
    return null;
  }
}

export function isUploaded(logo: string | null): boolean {
  return logo?.startsWith("data:") ?? false;
}

// Editing the site drops a logo found from the old site, but never one the user uploaded.
export function logoAfterSiteEdit(logo: string | null): string | null {
  return isUploaded(logo) ? logo : null;
}

// The single letter a new workspace's preview shows before it has a logo.
export function previewLetter(name: string): string {
  const t = name.trim();
  return t === "" ? "?" : [...t][0].toUpperCase();
}

export interface NewWorkspaceForm {
  name: string;
  colour: string;
  site: string;
  uploadedLogo: string | null;
}

// Blank fields are left out so the backend applies its own defaults.
export function createInput(f: NewWorkspaceForm): CreateWorkspaceInput {
  const input: CreateWorkspaceInput = { colour: f.colour };
  const name = f.name.trim();
  const site = f.site.trim();
  if (name) input.name = name;
  if (site) input.companyUrl = site;
  if (f.uploadedLogo) input.logo = f.uploadedLogo;
  return input;
}

export const SEARCH_ENGINES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "default", label: "Use app default" },
  { value: "google", label: "Google" },
  { value: "bing", label: "Bing" },
  { value: "duckduckgo", label: "DuckDuckGo" },
  { value: "ecosia", label: "Ecosia" },
];

export function searchEngineChoice(stored: string): string {
  return SEARCH_ENGINES.some((e) => e.value === stored && e.value !== "default") ? stored : "default";
}

export function childrenOf(all: readonly Workspace[], id: string): Workspace[] {
  return all.filter((w) => w.parentId === id);
}

function subsPhrase(names: readonly string[]): string {
  return names.length === 1 ? "sub-workspace" : `${names.length} sub-workspaces`;
}

export interface DeleteWarning {
  lead: string;
  rest: string;
}

export function deleteWarning(subNames: readonly string[]): DeleteWarning {
  const subs = subNames.length > 0 ? `, including its ${subsPhrase(subNames)} (${subNames.join(", ")})` : "";
  return {
    lead: "This cannot be undone.",
    rest: ` All of its data is destroyed permanently - timesheets, files, calendars, projects, stickies and bookmarks${subs}. Team members lose their copies too.`,
  };
}

// Case and inner spaces count; only spaces at the ends of the typed text are forgiven.
export function deleteConfirmed(typed: string, name: string): boolean {
  return typed.trim() === name;
}

export function archiveLines(subNames: readonly string[], maxMembers: number): string[] {
  const lines = [
    "It moves to the Archive and can be restored any time.",
    "All data is preserved: timesheets, files, calendars, stickies and bookmarks.",
  ];
  if (subNames.length > 0) {
    const lead = subNames.length === 1 ? "Its sub-workspace" : `Its ${subNames.length} sub-workspaces`;
    lines.push(`${lead} (${subNames.join(", ")}) will be archived with it.`);
  }
  if (maxMembers > 1) {
    lines.push(`This is a team workspace. Archiving removes it for all ${maxMembers} team members; restoring lets you reinvite them.`);
  }
  return lines;
}

export type ParentState = "live" | "archived" | "missing";

export function parentState(sub: Workspace, all: readonly Workspace[]): ParentState {
  const parent = all.find((w) => w.id === sub.parentId);
  if (!parent) return "missing";
  return parent.archivedAt === null ? "live" : "archived";
}

// One member removed from an archived family, kept so a restore can invite them back.
export interface ArchivedRosterMember {
  email: string;
  name: string | null;
  role: string;
  permissions?: unknown;
  workspaceIds: string[];
}

// A stored list that is missing, not JSON, not an array or empty is no list.
export function parseRoster(text: string | null): ArchivedRosterMember[] | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v) || v.length === 0) return null;
    return v as ArchivedRosterMember[];
  } catch {
    return null;
  }
}

// Members are merged by e-mail address; the first workspace met gives name, role and access.
export function addRemovedMember(list: ArchivedRosterMember[], m: RosterMember, workspaceId: string): void {
  let entry = list.find((x) => x.email === m.email);
  if (!entry) {
    entry = { email: m.email, name: m.name ?? null, role: m.role, workspaceIds: [] };
    if (m.permissions !== undefined) entry.permissions = m.permissions;
    list.push(entry);
  }
  entry.workspaceIds.push(workspaceId);
}

export function reinviteRole(role: string): string {
  if (role === "admin") return "admin";
  if (role === "overseer" || role === "reporting_only") return "reporting_only";
  return "member";
}

export function reinviteTarget(m: ArchivedRosterMember, restoredId: string): string {
  const ids = m.workspaceIds ?? [];
  if (ids.includes(restoredId)) return restoredId;
  return ids[0] ?? restoredId;
}
