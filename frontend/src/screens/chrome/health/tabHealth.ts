// The tab-health state of a workspace window's toolbar, as pure functions: which tabs do
// not answer (from "tab-health-{window}"), the one waiting/stalled notice (from
// "tab-stall-waiting", "tab-stalled", "tab-stall-clear") and the repaired-storage notice
// (from "workspace-autorepaired").

export interface TabHealthPayload {
  tabId: string;
  responsive: boolean;
}

export const UNRESPONSIVE_TEXT = "This page has stopped responding. You can wait, or reload it.";

// False adds the tab, true removes it. The same set comes back when nothing changed.
export function applyTabHealth(set: ReadonlySet<string>, p: TabHealthPayload): ReadonlySet<string> {
  if (typeof p?.tabId !== "string") return set;
  if (!p.responsive === set.has(p.tabId)) return set;
  const next = new Set(set);
  if (p.responsive) next.delete(p.tabId);
  else next.add(p.tabId);
  return next;
}

export function withoutTab(set: ReadonlySet<string>, tabId: string): ReadonlySet<string> {
  if (!set.has(tabId)) return set;
  const next = new Set(set);
  next.delete(tabId);
  return next;
}

export interface StallNotice {
  kind: "waiting" | "stalled";
  tabId: string;
  url: string;
}

export interface StallPayload {
  tabId: string;
  url: string;
}

function valid(p: StallPayload | undefined): p is StallPayload {
  return typeof p?.tabId === "string" && typeof p?.url === "string";
}

// At most one notice: the latest one wins.
export function onStallWaiting(_current: StallNotice | null, p: StallPayload): StallNotice | null {
  return valid(p) ? { kind: "waiting", tabId: p.tabId, url: p.url } : _current;
}

export function onStalled(_current: StallNotice | null, p: StallPayload): StallNotice | null {
  return valid(p) ? { kind: "stalled", tabId: p.tabId, url: p.url } : _current;
}

// Content arrived: a waiting notice of that tab goes; a stalled one stays.
export function onStallClear(current: StallNotice | null, p: { tabId: string }): StallNotice | null {
  if (current && current.kind === "waiting" && current.tabId === p?.tabId) return null;
  return current;
}

// The notice shows only while its tab is active and still on the notice's address; it is
// dropped once the active tab's address moved on.
export function keepNotice(current: StallNotice | null, activeTabId: string | null, activeUrl: string | null) {
  if (!current) return null;
  if (current.tabId === activeTabId && activeUrl !== null && activeUrl !== current.url) return null;
  return current;
}

export function noticeVisible(current: StallNotice | null, activeTabId: string | null): boolean {
  return !!current && current.tabId === activeTabId;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function waitingText(url: string): [string, string] {
  return [`Waiting for ${hostOf(url)}.`, "No answer yet - retrying automatically."];
}

export function stalledText(url: string): [string, string] {
  return ["This page isn\u2019t responding.", `${hostOf(url)} didn\u2019t answer, and retrying didn\u2019t help.`];
}

export const PRIVATE_TAB_TIP =
  "Private tabs run without extensions on a fresh session - if the page loads there, something in this Workspace is blocking it";

export interface AutorepairedPayload {
  workspaceId: string;
  name: string;
  why: string;
  extNames: string[];
}

export const REPAIRED_NOTICE_MS = 7000;

export function repairedText(p: AutorepairedPayload | null | undefined): string | null {
  if (!p || typeof p !== "object") return null;
  return typeof p.name === "string" && p.name !== ""
    ? `Repaired ${p.name}'s browser storage`
    : "Repaired browser storage";
}
