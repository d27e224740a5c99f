// The tab strip's rules, shared by the workspace toolbar and the torn window's toolbar.

export interface Tab {
  id: string;
  url: string;
  title: string;
  isActive: boolean;
  isPinned: boolean;
  isFocused: boolean;
  isMuted: boolean;
  isAudible: boolean;
  isIncognito: boolean;
  isAsleep: boolean;
}

const bool = (v: unknown) => v === true;
const text = (v: unknown) => (typeof v === "string" ? v : "");

// A tab list from the backend, read field by field: a record without a text id is left
// out, any other field of the wrong kind takes its empty value.
export function readTabs(payload: unknown): Tab[] | null {
  const list = Array.isArray(payload) ? payload : payload && typeof payload === "object" ? (payload as { tabs?: unknown }).tabs : undefined;
  if (!Array.isArray(list)) return null;
  const out: Tab[] = [];
  const seen = new Set<string>();
  for (const r of list) {
    if (!r || typeof r !== "object") continue;
    const o = r as Record<string, unknown>;
    if (typeof o.id !== "string" || o.id === "" || seen.has(o.id)) continue;
    seen.add(o.id);
    out.push({
      id: o.id,
      url: text(o.url),
      title: text(o.title),
      isActive: bool(o.isActive),
      isPinned: bool(o.isPinned),
      isFocused: bool(o.isFocused),
      isMuted: bool(o.isMuted),
      isAudible: bool(o.isAudible),
      isIncognito: bool(o.isIncognito),
      isAsleep: bool(o.isAsleep),
    });
  }
  return out;
}

// The host of a web address, or "" for any other (program pages have no host to show).
export function hostOf(url: string): string {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.host : "";
  } catch {
    return "";
  }
}

// A page's source shows as text, which names nothing: its tab is named by the address it
// shows the source of, as the row keeps it.
const SOURCE_PREFIX = "view-source:";

export function tabLabel(t: Pick<Tab, "title" | "url">): string {
  const title = t.title.trim();
  if (title) return title;
  if (t.url.startsWith(SOURCE_PREFIX) && t.url.length > SOURCE_PREFIX.length) return t.url;
  return hostOf(t.url) || "New tab";
}

export function tabTooltip(t: Pick<Tab, "title" | "url" | "isIncognito">): string {
  return tabLabel(t) + (t.isIncognito ? " · Private" : "");
}

export type TabIcon = "warning" | "live" | "spinner" | "muted" | "speaker" | "star" | "private" | "favicon";

export interface TabMarks {
  unresponsive: ReadonlySet<string>;
  capturing: ReadonlySet<string>;
  loading: ReadonlySet<string>;
}

// The one icon a tab shows, the first that applies.
export function tabIcon(t: Tab, m: TabMarks): TabIcon {
  if (m.unresponsive.has(t.id)) return "warning";
  if (m.capturing.has(t.id)) return "live";
  if (m.loading.has(t.id)) return "spinner";
  if (t.isMuted) return "muted";
  if (t.isAudible) return "speaker";
  if (t.isFocused) return "star";
  if (t.isIncognito) return "private";
  return "favicon";
}

// A tab's unread mail badge: nothing at 0, "99+" above 99.
export function mailBadge(count: number | undefined): { text: string; title: string } | null {
  if (typeof count !== "number" || !Number.isFinite(count) || count <= 0) return null;
  const n = Math.floor(count);
  return { text: n > 99 ? "99+" : String(n), title: `${n} new email${n === 1 ? "" : "s"}` };
}

// A sleeping tab that is not the one shown is drawn faded.
export function tabFaded(t: Tab): boolean {
  return t.isAsleep && !t.isActive;
}

// The tab one step away (+1 next, −1 previous). With two or more focused tabs the step
// stays among them; otherwise it walks the whole list, wrapping around.
export function neighbourTab(tabs: readonly Tab[], dir: 1 | -1): Tab | null {
  const activeIndex = tabs.findIndex((t) => t.isActive);
  const focused = tabs.map((t, i) => ({ t, i })).filter((x) => x.t.isFocused);
  if (focused.length >= 2) {
    const at = focused.findIndex((x) => x.i === activeIndex);
    if (at >= 0) return focused[(at + dir + focused.length) % focused.length].t;
    if (dir === 1) return (focused.find((x) => x.i > activeIndex) ?? focused[0]).t;
    const before = focused.filter((x) => activeIndex >= 0 && x.i < activeIndex);
    return (before[before.length - 1] ?? focused[focused.length - 1]).t;
  }
  if (tabs.length >= 2 && activeIndex >= 0) return tabs[(activeIndex + dir + tabs.length) % tabs.length];
  return null;
}

// The tab a "switch-N" or "switch-last" action names.
export function numberedTab(tabs: readonly Tab[], action: string): Tab | null {
  if (action === "switch-last") return tabs[tabs.length - 1] ?? null;
  const m = /^switch-([1-8])$/.exec(action);
  return m ? tabs[Number(m[1]) - 1] ?? null : null;
}

// Where the pointer over a tab puts the drop: its index, one more on its right half.
export function dropIndexAt(index: number, pointerX: number, left: number, width: number): number {
  return pointerX > left + width / 2 ? index + 1 : index;
}

// The order after dropping `dragged` at `dropIndex` of the current list; pinned tabs come
// first. A dragged tab that is no longer in the list cancels the drop (null).
export function dropOrder(tabs: readonly Pick<Tab, "id" | "isPinned">[], dragged: string, dropIndex: number): string[] | null {
  const from = tabs.findIndex((t) => t.id === dragged);
  if (from < 0) return null;
  const ids = tabs.map((t) => t.id).filter((id) => id !== dragged);
  let at = from < dropIndex ? dropIndex - 1 : dropIndex;
  at = Math.max(0, Math.min(ids.length, at));
  ids.splice(at, 0, dragged);
  const pinned = new Set(tabs.filter((t) => t.isPinned).map((t) => t.id));
  return [...ids.filter((id) => pinned.has(id)), ...ids.filter((id) => !pinned.has(id))];
}

// A click on a tab switches to it, except in the workspace toolbar when it is already the
// only active tab there.
export function clickSwitches(tabs: readonly Tab[], id: string, torn: boolean): boolean {
  if (torn) return true;
  const active = tabs.filter((t) => t.isActive);
  return !(active.length === 1 && active[0].id === id);
}

// Apart, so that home's first script carries the reader without the tab strip's rules.
export { readCounts } from "./unreadTabs";

const SAME_KEYS = ["url", "title", "isActive", "isPinned", "isFocused", "isMuted", "isAudible", "isIncognito", "isAsleep"] as const;

// The new list with every unchanged record kept as the object it was, so the strip redraws
// only the tabs that changed (and the list itself when nothing changed at all).
export function keepUnchanged(old: readonly Tab[], next: Tab[]): Tab[] {
  const byId = new Map(old.map((t) => [t.id, t]));
  let same = old.length === next.length;
  const out = next.map((t, i) => {
    const o = byId.get(t.id);
    const keep = o && SAME_KEYS.every((k) => o[k] === t[k]) ? o : t;
    if (keep !== old[i]) same = false;
    return keep;
  });
  return same ? (old as Tab[]) : out;
}

// The list with the tab this window shows as its active one, when it is still listed: rows
// pulled from the server carry the active tab of whoever changed them last (a teammate, the
// account's other computer), which this window does not show.
export function withShownTab(next: Tab[], shown: string | undefined): Tab[] {
  if (shown === undefined || !next.some((t) => t.id === shown)) return next;
  return next.map((t) => (t.isActive === (t.id === shown) ? t : { ...t, isActive: t.id === shown }));
}
