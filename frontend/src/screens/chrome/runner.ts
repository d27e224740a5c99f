// One runner for every shortcut: keys pressed in the toolbar, "shortcut-{ws}" events and
// the torn view's __zorvaneShortcut (pages forward their keys that way).
import { neighbourTab, numberedTab, type Tab } from "../../model/browsing/tabs";

export interface RunnerContext {
  ws: string;
  // The torn window's label, or null for the workspace window.
  torn: string | null;
  tabs: readonly Tab[];
  // Runs a command; true on success. Missing commands answer false.
  ok(name: string, args: Record<string, unknown>): Promise<boolean>;
  // Reads the window's tabs again; a promise ends once they are shown.
  refresh(): void | Promise<unknown>;
  focusAddress(): void;
  openFind(): void;
  bookmarkActive(): void;
}

export async function runAction(action: string, c: RunnerContext): Promise<void> {
  const win = c.torn ? { windowId: c.torn } : {};
  const after = async (name: string, args: Record<string, unknown>) => {
    if (await c.ok(name, args)) c.refresh();
  };
  const active = c.tabs.find((t) => t.isActive);
  const switchTo = (t: Tab | null) => (t && !t.isActive ? after("switch_tab", { workspaceId: c.ws, tabId: t.id, ...win }) : Promise.resolve());
  switch (action) {
    case "new-tab":
      // The new tab's address field takes what the user types next.
      if (!(await c.ok("create_tab", { workspaceId: c.ws, ...win }))) return;
      await c.refresh();
      return c.focusAddress();
    case "reopen-tab":
      return after("reopen_closed_tab", { workspaceId: c.ws, ...win });
    case "close-tab":
      return active ? after("close_tab", { workspaceId: c.ws, tabId: active.id, ...win }) : undefined;
    case "reload":
    case "hard-reload":
      await (c.torn ? c.ok("torn_reload", { windowId: c.torn }) : c.ok("workspace_reload", { workspaceId: c.ws }));
      return;
    case "back":
      await (c.torn ? c.ok("torn_go_back", { windowId: c.torn }) : c.ok("workspace_go_back", { workspaceId: c.ws }));
      return;
    case "forward":
      await (c.torn ? c.ok("torn_go_forward", { windowId: c.torn }) : c.ok("workspace_go_forward", { workspaceId: c.ws }));
      return;
    case "find":
      return c.openFind();
    case "history":
      await c.ok("open_history", { workspaceId: c.ws });
      return;
    case "downloads":
      await c.ok("open_downloads", { workspaceId: c.ws });
      return;
    case "bookmark":
      return c.bookmarkActive();
    case "bookmarks":
      return after("create_tab", { workspaceId: c.ws, ...win, url: "zorvane://bookmarks" });
    case "zoom-in":
    case "zoom-out":
    case "zoom-reset":
      await c.ok("zoom_active_tab", { workspaceId: c.ws, ...win, action: action.slice(5) });
      return;
    case "focus-address":
      return c.focusAddress();
    case "next-tab":
      return switchTo(neighbourTab(c.tabs, 1));
    case "prev-tab":
      return switchTo(neighbourTab(c.tabs, -1));
    case "fullscreen":
      await c.ok("tab_group_fullscreen_toggle", { group: c.torn ?? c.ws });
      return;
    default:
      if (action.startsWith("switch-")) return switchTo(numberedTab(c.tabs, action));
  }
}
