// The workspace toolbar's tool buttons: one list, each button opening a built-in page in
// a tab, shown when the workspace's areas and the member's access allow it. Sections add
// their buttons at the end and never reorder another's.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { call, has, on } from "../../model/browsing/backend";
import { useDueCounts } from "../../model/calendar/dueCounts";
import { liveBackend } from "../../bridge/backend";
import { badgeText } from "../../model/chat/logic";
import { useChatUnread } from "../../model/chat/useChatUnread";
import { toolsShown, toolsWidth } from "./fit";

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
  {
    key: "rates",
    label: "Workspace Billing Rates",
    url: "zorvane://rates",
    shown: (c) => c.has("list_rates") && c.has("set_rate") && (c.role === undefined || manages(c)),
  },
];

export function shownTools(c: ToolContext): ToolButton[] {
  return TOOL_BUTTONS.filter((b) => b.shown(c));
}

// The access that decides the buttons is read from the memberships when the toolbar
// shows and again after each sync. The buttons that do not fit the room the row leaves
// them go to "More" at their end, in their order; a hidden copy of the row gives each
// button's own width, badges included.
// An access read while the pointer is over the buttons waits until it leaves them: a button
// that came or went would move its neighbours from under the pointer, and the click meant
// for one would open another.
export function ToolButtons({ ws, onOverlay }: { ws: string; onOverlay?(name: string, open: boolean): void }) {
  type Access = { role: string | undefined; permissions: unknown };
  const [access, setAccess] = useState<Access>({ role: undefined, permissions: null });
  const pointerIn = useRef(false);
  const held = useRef<Access | null>(null);
  const read = useCallback(() => {
    void call<unknown>("team_memberships").then((ms) => {
      if (!Array.isArray(ms)) return;
      const mine = ms.find((m) => m && typeof m === "object" && m.workspaceId === ws);
      const next = { role: typeof mine?.role === "string" ? mine.role : undefined, permissions: mine?.permissions ?? null };
      if (pointerIn.current) held.current = next;
      else setAccess(next);
    });
  }, [ws]);
  const pointerLeft = () => {
    pointerIn.current = false;
    if (held.current) setAccess(held.current);
    held.current = null;
  };
  useEffect(() => {
    read();
    return on("sync-applied", read);
  }, [read]);
  const due = useDueCounts(liveBackend).find((c) => c.workspaceId === ws)?.count ?? 0;
  const chat = useChatUnread(liveBackend, has("create_tab"));
  const tools = has("create_tab") ? shownTools({ has, areas: {}, ...access }) : [];
  const boxRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const fit = useToolFit(boxRef, measureRef, tools.length);
  const shown = Math.min(fit.shown, tools.length);
  const rest = tools.slice(shown);
  const [moreAt, setMoreAt] = useState<{ left: number; top: number } | null>(null);
  // The menu goes when every button fits again.
  const moreOpen = moreAt !== null && rest.length > 0;
  useEffect(() => onOverlay?.("tools-more", moreOpen), [moreOpen, onOverlay]);
  useEffect(() => {
    if (rest.length === 0) setMoreAt(null);
  }, [rest.length]);
  useEffect(() => on(`chrome-blur-${ws}`, () => setMoreAt(null)), [ws]);
  useEffect(() => {
    if (!moreOpen) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setMoreAt(null);
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [moreOpen]);
  if (tools.length === 0) return null;
  // The chat button counts every conversation, team channels included.
  const titleOf = (t: ToolButton) => (t.key !== "chat" ? t.label : chat.all > 0 ? `Open Chats - ${chat.all} unread` : "Open Chats");
  const badge = (t: ToolButton) =>
    t.key === "calendar" && due > 0 ? <span className="cal-tag"> {due}</span> : t.key === "chat" && chat.all > 0 ? <span className="rail-badge">{badgeText(chat.all)}</span> : null;
  const open = (t: ToolButton) => void call("create_tab", { workspaceId: ws, url: t.url });
  return (
    <div
      className="tool-buttons"
      ref={boxRef}
      style={fit.basis !== null ? { flexBasis: fit.basis } : undefined}
      onMouseEnter={() => (pointerIn.current = true)}
      onMouseLeave={pointerLeft}
    >
      {tools.slice(0, shown).map((t) => (
        <button key={t.key} type="button" className="chrome-text-btn" data-tool={t.key} title={titleOf(t)} onClick={() => open(t)}>
          {t.label}
          {badge(t)}
        </button>
      ))}
      {rest.length > 0 && (
        <button
          type="button"
          className={"chrome-text-btn" + (moreOpen ? " is-open" : "")}
          data-tool="more"
          aria-haspopup="menu"
          aria-expanded={moreOpen}
          onClick={(e) => {
            if (moreOpen) return setMoreAt(null);
            const r = e.currentTarget.getBoundingClientRect();
            setMoreAt({ left: Math.max(4, Math.min(r.left, window.innerWidth - 224)), top: r.bottom + 4 });
          }}
        >
          More
        </button>
      )}
      <div className="tool-measure" ref={measureRef} aria-hidden="true">
        {tools.map((t) => (
          <span key={t.key} className="chrome-text-btn">
            {t.label}
            {badge(t)}
          </span>
        ))}
        <span className="chrome-text-btn">More</span>
      </div>
      {moreAt && moreOpen && (
        <>
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setMoreAt(null)} />
          <div className="tab-menu tool-more-menu" role="menu" aria-label="More" style={moreAt}>
            {rest.map((t) => (
              <button
                key={t.key}
                type="button"
                role="menuitem"
                className="menu-item"
                data-tool={t.key}
                title={titleOf(t)}
                onClick={() => {
                  setMoreAt(null);
                  open(t);
                }}
              >
                {t.label}
                {badge(t)}
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  );
}

// The buttons that show, measured whenever the row's room or a button's width changes.
// The room is what the buttons hold now and what the row's growing neighbour (the address
// field) holds beyond its least; `basis` is what the shown buttons and "More" take, so
// nothing is left empty between them and the next control. Without a way to watch sizes
// every button shows.
function useToolFit(box: RefObject<HTMLDivElement | null>, measure: RefObject<HTMLDivElement | null>, count: number) {
  const [fit, setFit] = useState<{ shown: number; basis: number | null }>({ shown: Number.POSITIVE_INFINITY, basis: null });
  useLayoutEffect(() => {
    const b = box.current;
    const m = measure.current;
    const row = b?.parentElement;
    if (!b || !m || !row || typeof ResizeObserver === "undefined") return;
    const growers = Array.from(row.children).filter((e): e is HTMLElement => e !== b && e instanceof HTMLElement && parseFloat(getComputedStyle(e).flexGrow) > 0);
    const update = () => {
      const spans = Array.from(m.children) as HTMLElement[];
      const widths = spans.slice(0, -1).map((e) => e.getBoundingClientRect().width);
      const more = spans.at(-1)?.getBoundingClientRect().width ?? 0;
      const gap = parseFloat(getComputedStyle(b).columnGap) || 0;
      const spare = growers.reduce((n, e) => n + Math.max(0, e.getBoundingClientRect().width - (parseFloat(getComputedStyle(e).minWidth) || 0)), 0);
      const shown = toolsShown(widths, b.getBoundingClientRect().width + spare, gap, more);
      const basis = shown >= widths.length ? toolsWidth(widths, gap) : toolsWidth(widths.slice(0, shown), gap) + (shown > 0 ? gap : 0) + more;
      setFit((f) => (f.shown === shown && f.basis !== null && Math.abs(f.basis - basis) < 0.5 ? f : { shown, basis }));
    };
    const watch = new ResizeObserver(update);
    // The row too: a window resize that only the address field takes up changes no size
    // watched below when the field came after this ran.
    watch.observe(row);
    watch.observe(b);
    watch.observe(m);
    growers.forEach((e) => watch.observe(e));
    return () => watch.disconnect();
  }, [box, measure, count]);
  return fit;
}
