// The address field's rules, one for both toolbars.
import type { Tab } from "../../model/browsing/tabs";

// The new-tab page shows an empty address field.
export function displayAddress(url: unknown): string {
  if (typeof url !== "string") return "";
  return /^zorvane:\/\/newtab(?:[/?#]|$)/i.test(url) ? "" : url;
}

// An address that arrives while the user edits the field is kept aside and applied when
// editing ends (unless the user submitted something else meanwhile).
export interface AddressState {
  text: string;
  editing: boolean;
  held: string | null;
}

export function addressArrived(s: AddressState, url: unknown): AddressState {
  if (typeof url !== "string") return s;
  const shown = displayAddress(url);
  return s.editing ? { ...s, held: shown } : { ...s, text: shown, held: null };
}

export function editingEnded(s: AddressState): AddressState {
  return { text: s.held ?? s.text, editing: false, held: null };
}

export type Route =
  | { command: "create_tab"; args: Record<string, unknown> }
  | { command: "open_url_here"; args: Record<string, unknown> }
  | { command: "navigate_workspace"; args: Record<string, unknown> };

// Where typed text goes. Program pages open in a new tab, except that one typed on the new
// tab page takes that tab's place (open_url_here, which shows a tab that has the page
// already instead); a program page in the active tab is replaced through open_url_here;
// otherwise the active tab navigates. The torn window always goes through open_url_here
// with its own window id.
export function routeAddress(raw: string, ws: string, tabs: readonly Tab[], torn: string | null): Route | null {
  const url = raw.trim();
  if (!url) return null;
  const builtin = (u: string) => u.toLowerCase().startsWith("zorvane://");
  const active = tabs.find((t) => t.isActive);
  if (builtin(url)) {
    if (!torn && active && /^zorvane:\/\/newtab(?:[?#]|$)/.test(active.url) && !/^zorvane:\/\/newtab(?:[/?#]|$)/i.test(url))
      return { command: "open_url_here", args: { workspaceId: ws, url } };
    return { command: "create_tab", args: torn ? { workspaceId: ws, windowId: torn, url } : { workspaceId: ws, url } };
  }
  if (torn) return { command: "open_url_here", args: { workspaceId: ws, url, windowId: torn } };
  if (active && builtin(active.url)) return { command: "open_url_here", args: { workspaceId: ws, url } };
  return { command: "navigate_workspace", args: { workspaceId: ws, url } };
}

// The zoom button's text, or null at 100 %.
export function zoomText(factor: unknown): string | null {
  if (typeof factor !== "number" || !Number.isFinite(factor) || factor <= 0) return null;
  const pct = Math.round(factor * 100);
  return pct === 100 ? null : `${pct}%`;
}
