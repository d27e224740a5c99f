// The workspace toolbar's tool buttons: one list, each button opening a built-in page in
// a tab, shown when the workspace's areas and the member's access allow it. Sections add
// their buttons at the end and never reorder another's.
import { useCallback, useEffect, useState } from "react";
import { call, has, on } from "../../model/browsing/backend";
import { useDueCounts } from "../../model/calendar/dueCounts";
import { liveBackend } from "../../bridge/backend";
import { badgeText } from "../../model/chat/logic";
import { useChatUnread } from "../../model/chat/useChatUnread";

export interface ToolContext {
  has(name: string): boolean;
  // The workspace's area switches; an area not named is on.
  areas: Readonly<Record<string, boolean>>;
  // The user's role and stored access in the workspace's team; no role for a workspace
  // nobody shares.
  role: string | undefined;
  permissions: unknown;
}

export interface ToolButton {
  key: string;
  label: string;
  url: string;
  shown(c: ToolContext): boolean;
}

const areaOn = (c: ToolContext, area: string) => c.areas[area] !== false;
const manages = (c: ToolContext) => c.role === "owner" || c.role === "admin";
// An area owners and admins grant: open to them, to a workspace nobody shares, and to a
// member whose access names it true.
const grants = (c: ToolContext, area: string) =>
  c.role === undefined || manages(c) || (typeof c.permissions === "object" && c.permissions !== null && (c.permissions as Record<string, unknown>)[area] === true);

// A member's stored projects access ("rw", "read" or "none"); owners, admins and a
// workspace nobody shares have full access.
const projectsLevel = (c: ToolContext) => {
  if (c.role === undefined || manages(c)) return "rw";
  const v = typeof c.permissions === "object" && c.permissions !== null ? (c.permissions as Record<string, unknown>).projects : undefined;
  return typeof v === "string" ? v : "rw";
};

export const TOOL_BUTTONS: readonly ToolButton[] = [
  { key: "team", label: "Team", url: "zorvane://team", shown: (c) => c.has("team_roster") && areaOn(c, "team") },
  {
    key: "capacity",
    label: "Capacity",
    url: "zorvane://capacity",
    shown: (c) => c.has("team_freebusy") && c.has("team_roster") && areaOn(c, "capacity") && manages(c),
  },
  { key: "files", label: "Files", url: "zorvane://files", shown: (c) => c.has("cfm_list") && c.has("cfm_ensure_root") && areaOn(c, "files") },
  { key: "calendar", label: "Calendar", url: "zorvane://calendar", shown: (c) => c.has("list_entries") && areaOn(c, "calendar") },
  { key: "chat", label: "Chat", url: "zorvane://chat", shown: (c) => c.has("chat_conversations") && c.has("chat_messages") && areaOn(c, "chat") },
  {
    key: "pipeline",
    label: "Pipeline",
    url: "zorvane://pipeline",
    shown: (c) => c.has("deals_list") && c.has("deal_save") && areaOn(c, "pipeline") && grants(c, "funnel"),
  },
  {
    key: "projects",
    label: "Projects",
    url: "zorvane://projects",
    shown: (c) => c.has("list_projects") && areaOn(c, "projects") && projectsLevel(c) !== "none",
  },
  { key: "timesheet", label: "Timesheet", url: "zorvane://timesheet", shown: (c) => c.has("list_time_entries") && areaOn(c, "timesheet") },
  {
    key: "contacts",
    label: "Contacts",
    url: "zorvane://contacts",
    shown: (c) => c.has("contacts_list") && c.has("contact_save") && areaOn(c, "contacts") && grants(c, "contacts"),
  },
];

export function shownTools(c: ToolContext): ToolButton[] {
  return TOOL_BUTTONS.filter((b) => b.shown(c));
}

// The access that decides the buttons is read from the memberships when the toolbar
// shows and again after each sync.
export function ToolButtons({ ws }: { ws: string }) {
  const [access, setAccess] = useState<{ role: string | undefined; permissions: unknown }>({ role: undefined, permissions: null });
  const read = useCallback(() => {
    void call<unknown>("team_memberships").then((ms) => {
      if (!Array.isArray(ms)) return;
      const mine = ms.find((m) => m && typeof m === "object" && m.workspaceId === ws);
      setAccess({ role: typeof mine?.role === "string" ? mine.role : undefined, permissions: mine?.permissions ?? null });
    });
  }, [ws]);
  useEffect(() => {
    read();
    return on("sync-applied", read);
  }, [read]);
  const due = useDueCounts(liveBackend).find((c) => c.workspaceId === ws)?.count ?? 0;
  const chat = useChatUnread(liveBackend, has("create_tab"));
  if (!has("create_tab")) return null;
  const tools = shownTools({ has, areas: {}, ...access });
  // The chat button counts every conversation, team channels included.
  const titleOf = (t: ToolButton) => (t.key !== "chat" ? t.label : chat.all > 0 ? `Open Chats - ${chat.all} unread` : "Open Chats");
  // The buttons give way before the address field does: on a narrow window the row scrolls.
  return (
    <div className="tool-buttons">
      {tools.map((t) => (
        <button key={t.key} type="button" className="chrome-text-btn" data-tool={t.key} title={titleOf(t)} onClick={() => void call("create_tab", { workspaceId: ws, url: t.url })}>
          {t.label}
          {t.key === "calendar" && due > 0 && <span className="cal-tag"> {due}</span>}
          {t.key === "chat" && chat.all > 0 && <span className="rail-badge">{badgeText(chat.all)}</span>}
        </button>
      ))}
    </div>
  );
}

