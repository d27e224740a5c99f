// What the extension screens read from the backend, and the rules they share: where a
// toolbar button leads, when the engine's notice shows, how a copy is summed up.
import { withoutDirection } from "../../ui/Name";

// The same sentence as the backend's: the engine keeps extensions but does not run them.
export const NOT_RUNNING_NOTICE =
  "This browser engine does not run extensions. Zorvane keeps them for this workspace, but they do not run here.";

export interface ExtensionInfo {
  id: string;
  name: string;
  enabled: boolean;
  pinned: boolean;
  hasPopup: boolean;
  iconUrl?: string;
  popupUrl?: string;
  optionsUrl?: string;
  lastPageUrl?: string;
  running: boolean;
}

export interface WorkspaceExtension {
  workspaceId: string;
  workspaceName: string;
  id: string;
  name: string;
  version?: string;
  needsReinstall: boolean;
  running: boolean;
}

export interface InstallCard {
  id: number;
  workspaceId: string;
  storeId: string;
  name: string;
  version: string;
  permissions: string[];
  source: string;
  // The host of the page that asked for the install.
  site: string;
  running: boolean;
}

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

// Rows as the backend sent them; anything malformed is left out.
export function readRows(v: unknown): ExtensionInfo[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((r) => {
    if (!r || typeof r !== "object") return [];
    const o = r as Record<string, unknown>;
    if (typeof o.id !== "string" || typeof o.name !== "string") return [];
    return [{
      id: o.id,
      name: o.name,
      enabled: o.enabled === true,
      pinned: o.pinned === true,
      hasPopup: o.hasPopup === true,
      iconUrl: str(o.iconUrl),
      popupUrl: str(o.popupUrl),
      optionsUrl: str(o.optionsUrl),
      lastPageUrl: str(o.lastPageUrl),
      running: o.running === true,
    }];
  });
}

export function readCard(v: unknown): InstallCard | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== "number" || typeof o.storeId !== "string") return null;
  return {
    id: o.id,
    workspaceId: str(o.workspaceId) ?? "",
    storeId: o.storeId,
    name: str(o.name) ?? o.storeId,
    version: str(o.version) ?? "",
    permissions: Array.isArray(o.permissions) ? o.permissions.filter((p): p is string => typeof p === "string").slice(0, 20) : [],
    source: str(o.source) ?? "",
    site: str(o.site) ?? "",
    running: o.running === true,
  };
}

// Only the program's own data pictures are shown; anything else gives the letter.
export function safeIcon(url: string | undefined): string | null {
  return url && /^data:image\//i.test(url) ? url : null;
}

export function initialOf(name: string): string {
  return (Array.from(withoutDirection(name).trim())[0] ?? "?").toUpperCase();
}

export type ToolbarAction =
  | { command: "open_extension_popup"; args: Record<string, unknown> }
  | { command: "open_extension_page_window"; args: Record<string, unknown> }
  | { command: "open_extensions_panel"; args: Record<string, unknown> };

// A toolbar button opens the popup, else the last page, else the options, else the panel.
export function toolbarClick(ws: string, row: ExtensionInfo, activeUrl: string | null): ToolbarAction {
  if (row.hasPopup) {
    const args: Record<string, unknown> = { workspaceId: ws, extensionId: row.id, title: row.name };
    if (activeUrl) args.activeUrl = activeUrl;
    return { command: "open_extension_popup", args };
  }
  if (row.lastPageUrl) return { command: "open_extension_page_window", args: { workspaceId: ws, url: row.lastPageUrl } };
  if (row.optionsUrl) return { command: "open_extension_page_window", args: { workspaceId: ws, url: row.optionsUrl } };
  return { command: "open_extensions_panel", args: { workspaceId: ws } };
}

export function toolbarPins(rows: ExtensionInfo[]): ExtensionInfo[] {
  return rows.filter((r) => r.pinned).slice(0, 4);
}

// The engine's notice shows while a listed row says it does not run.
export function showsNotice(rows: ExtensionInfo[]): boolean {
  return rows.some((r) => !r.running);
}

// The slow-page hint blames extensions only where one actually runs.
export function suspectHintAllowed(rows: ExtensionInfo[]): boolean {
  return rows.some((r) => r.running);
}

// "added to 2 · 1 already had it · 1 failed", or "nothing to do".
export function copySummary(outcomes: { outcome: string }[]): string {
  const n = (k: string) => outcomes.filter((o) => o.outcome === k).length;
  const parts: string[] = [];
  if (n("copied")) parts.push(`added to ${n("copied")}`);
  if (n("already")) parts.push(`${n("already")} already had it`);
  if (n("failed")) parts.push(`${n("failed")} failed`);
  return parts.length ? parts.join(" · ") : "nothing to do";
}

export interface ExtensionGroup {
  name: string;
  version?: string;
  entries: WorkspaceExtension[];
  // The copy's source: the first entry that needs no reinstall, else the first.
  source: WorkspaceExtension;
}

export function groupByName(entries: WorkspaceExtension[]): ExtensionGroup[] {
  const groups: ExtensionGroup[] = [];
  const byName = new Map<string, ExtensionGroup>();
  for (const e of entries) {
    let g = byName.get(e.name);
    if (!g) {
      g = { name: e.name, version: e.version, entries: [], source: e };
      byName.set(e.name, g);
      groups.push(g);
    }
    g.entries.push(e);
  }
  for (const g of groups) g.source = g.entries.find((e) => !e.needsReinstall) ?? g.entries[0];
  return groups;
}

export function readAll(v: unknown): WorkspaceExtension[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((r) => {
    if (!r || typeof r !== "object") return [];
    const o = r as Record<string, unknown>;
    if (typeof o.workspaceId !== "string" || typeof o.id !== "string" || typeof o.name !== "string") return [];
    return [{
      workspaceId: o.workspaceId,
      workspaceName: str(o.workspaceName) ?? "",
      id: o.id,
      name: o.name,
      version: str(o.version),
      needsReinstall: o.needsReinstall === true,
      running: o.running === true,
    }];
  });
}
