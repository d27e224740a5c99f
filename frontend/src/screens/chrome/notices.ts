// The one notice over the workspace toolbar's address field: an unresponsive page first,
// then a stalled or slow page, then the extension hint.
export interface StallNotice {
  kind: "waiting" | "stalled";
  tabId: string;
  url: string;
}

function readStall(p: unknown): { tabId: string; url: string } | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  if (typeof o.tabId !== "string") return null;
  return { tabId: o.tabId, url: typeof o.url === "string" ? o.url : "" };
}

// Applies a stall event to the notice.
export function stallEvent(n: StallNotice | null, event: "tab-stall-waiting" | "tab-stalled" | "tab-stall-clear", p: unknown): StallNotice | null {
  const s = readStall(p);
  if (!s) return n;
  if (event === "tab-stall-clear") return n && n.kind === "waiting" && n.tabId === s.tabId ? null : n;
  return { kind: event === "tab-stalled" ? "stalled" : "waiting", ...s };
}

// A notice shows only for the active tab and goes once that tab's address moves away.
export function stallShown(n: StallNotice | null, active: { id: string; url: string } | undefined): boolean {
  return !!n && !!active && n.tabId === active.id && (n.url === "" || n.url === active.url);
}

export function stallStillValid(n: StallNotice | null, active: { id: string; url: string } | undefined): StallNotice | null {
  if (!n || !active) return n;
  if (n.tabId === active.id && n.url !== "" && n.url !== active.url) return null;
  return n;
}

// Windows a page asked for without the user's press: the site, how many, and the last web
// address among them (which the user may open).
export interface BlockedNotice {
  tabId: string;
  host: string;
  url: string;
  count: number;
}

export function readBlocked(p: unknown): BlockedNotice | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  if (typeof o.tabId !== "string" || typeof o.host !== "string") return null;
  const url = typeof o.url === "string" && /^https?:\/\//i.test(o.url) ? o.url : "";
  const count = typeof o.count === "number" && o.count > 0 ? Math.floor(o.count) : 1;
  return { tabId: o.tabId, host: o.host, url, count };
}

// Shown for its tab while that tab stays on the site that asked.
export function blockedShown(n: BlockedNotice | null, active: { id: string; url: string } | undefined, hostOfUrl: (u: string) => string): boolean {
  return !!n && !!active && n.tabId === active.id && hostOfUrl(active.url) === n.host;
}

export type AddressNotice = "unresponsive" | "stall" | "extensions" | "repaired" | "blocked" | "alert" | null;

// The toolbar view is only as tall as its rows: every notice has to fit in them, so the
// short "repaired" message takes the address form too, after the others.
// An alert the desktop could not show waits behind what concerns the page in front.
export function noticeOver(unresponsiveActive: boolean, stall: boolean, extHint: boolean, repaired = false, blocked = false, alert = false): AddressNotice {
  if (unresponsiveActive) return "unresponsive";
  if (stall) return "stall";
  if (blocked) return "blocked";
  if (alert) return "alert";
  if (extHint) return "extensions";
  if (repaired) return "repaired";
  return null;
}
