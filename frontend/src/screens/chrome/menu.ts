// The tab context menu's rules: which entries it offers, where it sits, which tabs the
// closing entries close, and the order of its lists.
import { hostOf, type Tab } from "../../model/browsing/tabs";

export const MENU_WIDTH = 256;

export interface WindowTarget {
  id: string | null;
  title: string;
}

export type EntryKey =
  | "tear" | "move" | "new" | "private" | "sticky" | "focus" | "inspect" | "bookmark" | "send" | "duplicate"
  | "cleardata" | "sep1" | "note" | "share" | "pin" | "mute" | "sep2" | "close" | "close-others" | "close-right";

export interface Entry {
  key: EntryKey;
  label: string;
}

// The commands each entry needs; an entry whose command the backend lacks is left out.
const NEEDS: Partial<Record<EntryKey, string[]>> = {
  tear: ["tear_out_tab"],
  move: ["move_tab"],
  new: ["create_tab"],
  private: ["create_tab"],
  sticky: ["add_sticky"],
  focus: ["set_tab_focused"],
  inspect: ["open_tab_devtools"],
  bookmark: ["toggle_bookmark"],
  send: ["send_tab_to_workspace", "close_tab"],
  duplicate: ["create_tab"],
  cleardata: ["clear_site_data"],
  note: ["timer_add_note"],
  share: ["chat_contacts", "chat_create", "chat_send"],
  pin: ["set_tab_pinned"],
  mute: ["set_tab_muted"],
  close: ["close_tab"],
  "close-others": ["close_tab"],
  "close-right": ["close_tab"],
};

export function menuEntries(tab: Pick<Tab, "url" | "isFocused" | "isPinned" | "isMuted">, targets: readonly WindowTarget[], has: (name: string) => boolean): Entry[] {
  const builtin = tab.url.toLowerCase().startsWith("zorvane://");
  const web = /^https?:/i.test(tab.url);
  const all: (Entry | false)[] = [
    !builtin && { key: "tear", label: "Move Tab to New Window" },
    !builtin && targets.length > 0 && { key: "move", label: "Move Tab to another Window" },
    { key: "new", label: "New Tab" },
    { key: "private", label: "New Private Tab" },
    { key: "sticky", label: "Save to Stickies" },
    { key: "focus", label: tab.isFocused ? "Unfocus Tab" : "Focus Tab" },
    { key: "inspect", label: "Inspect page" },
    { key: "bookmark", label: "Bookmark this Tab" },
    { key: "send", label: "Send Tab to another Workspace" },
    { key: "duplicate", label: "Duplicate Tab" },
    web && { key: "cleardata", label: "Clear This Site's Data" },
    { key: "sep1", label: "" },
    { key: "note", label: "Add Note to Timesheet" },
    { key: "share", label: "Share Tab With" },
    { key: "pin", label: tab.isPinned ? "Unpin Tab" : "Pin Tab" },
    { key: "mute", label: tab.isMuted ? "Unmute Tab" : "Mute Tab" },
    { key: "sep2", label: "" },
    { key: "close", label: "Close Tab" },
    { key: "close-others", label: "Close Other Tabs" },
    { key: "close-right", label: "Close Tabs to the Right" },
  ];
  const shown = all.filter((e): e is Entry => e !== false && (NEEDS[e.key] ?? []).every(has));
  // No separator at the ends or twice in a row.
  return shown.filter((e, i) => {
    if (!e.key.startsWith("sep")) return true;
    const prev = shown[i - 1];
    const next = shown[i + 1];
    return prev !== undefined && next !== undefined && !prev.key.startsWith("sep") && !next.key.startsWith("sep");
  });
}

export function menuPlacement(x: number, y: number, pageWidth: number, pageHeight: number) {
  return { left: Math.max(0, Math.min(x, pageWidth - 264)), top: y + 4, maxHeight: Math.max(0, pageHeight - 52) };
}

export function closeOtherIds(tabs: readonly Pick<Tab, "id" | "isPinned">[], id: string): string[] {
  return tabs.filter((t) => t.id !== id && !t.isPinned).map((t) => t.id);
}

export function closeRightIds(tabs: readonly Pick<Tab, "id" | "isPinned">[], id: string): string[] {
  const at = tabs.findIndex((t) => t.id === id);
  if (at < 0) return [];
  return tabs.slice(at + 1).filter((t) => !t.isPinned).map((t) => t.id);
}

export interface WorkspaceRow {
  id: string;
  name: string;
  colour: string;
  parentId: string | null;
  archivedAt: unknown;
}

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);

// Where a tab can be sent: live workspaces other than this one, its children first, then
// its parent, then the rest, each group by name.
export function sendTargets(list: readonly WorkspaceRow[], ws: string): WorkspaceRow[] {
  const self = list.find((w) => w.id === ws);
  const live = list.filter((w) => w.id !== ws && (w.archivedAt === null || w.archivedAt === undefined));
  const children = live.filter((w) => w.parentId === ws).sort(byName);
  const parent = live.filter((w) => self?.parentId != null && w.id === self.parentId && !children.includes(w));
  const rest = live.filter((w) => !children.includes(w) && !parent.includes(w)).sort(byName);
  return [...children, ...parent, ...rest];
}

export interface Contact {
  accountId: string;
  name: string;
  email: string;
  sharedWorkspaceIds: string[];
}

export function contactLabel(c: Contact): string {
  return c.name || c.email;
}

export function shareTargets(list: readonly Contact[], ws: string): Contact[] {
  const cmp = (a: Contact, b: Contact) => contactLabel(a).localeCompare(contactLabel(b));
  const shared = list.filter((c) => c.sharedWorkspaceIds.includes(ws)).sort(cmp);
  const rest = list.filter((c) => !c.sharedWorkspaceIds.includes(ws)).sort(cmp);
  return [...shared, ...rest];
}

export function shareBody(tab: Pick<Tab, "title" | "url">): string {
  return (tab.title ? tab.title + "\n" : "") + tab.url;
}

export function bookmarkTitle(tab: Pick<Tab, "title" | "url">): string {
  return tab.title || hostOf(tab.url) || tab.url;
}

// The host the clear-data panel names; an address without one is named whole.
export function siteName(url: string): string {
  return hostOf(url) || url;
}
