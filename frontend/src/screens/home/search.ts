// Rules of the home screen's search box.
import type { HomeSearchResult, StickyHit, TabHit, WorkspaceHit } from "../../bridge/types";
import type { HomeView } from "../../model/workspaces/cards";

export const SEARCH_DELAY_MS = 150;
export const SEARCH_PLACEHOLDER = "Search Workspaces, Stickies and open tabs";

export function shouldSearch(text: string, view: HomeView): boolean {
  return view === "active" && text.trim().length >= 2;
}

export type SearchChoice =
  | { kind: "workspace"; hit: WorkspaceHit }
  | { kind: "sticky"; hit: StickyHit }
  | { kind: "tab"; hit: TabHit };

// What Enter chooses: the first workspace, else the first sticky, else the first tab.
export function firstChoice(r: HomeSearchResult): SearchChoice | null {
  if (r.workspaces.length > 0) return { kind: "workspace", hit: r.workspaces[0] };
  if (r.stickies.length > 0) return { kind: "sticky", hit: r.stickies[0] };
  if (r.tabs.length > 0) return { kind: "tab", hit: r.tabs[0] };
  return null;
}

export function hasHits(r: HomeSearchResult): boolean {
  return r.workspaces.length + r.stickies.length + r.tabs.length > 0;
}

export function noMatchText(text: string): string {
  return `Nothing matches "${text.trim()}" in Workspaces, Stickies or open tabs.`;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function tabLabel(t: TabHit): string {
  return t.title !== "" ? t.title : hostOf(t.url);
}

export function isTornGroup(group: string): boolean {
  return group.startsWith("torn_");
}
