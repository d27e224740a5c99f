// The state both toolbars keep: the workspace, the window's tabs and their marks, the
// address, the zoom and the permission queue. Everything is read from the backend and
// refreshed on its events; nothing is kept across loads.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { addressArrived, editingEnded, type AddressState } from "./address";
import { call, on } from "../../model/browsing/backend";
import { chromeColour, DEFAULT_WORKSPACE_COLOUR } from "../../model/browsing/colour";
import { readCaptures } from "../../model/workspaces/marks";
import { dropRequest, enqueue, readPermissionRequest, type PermissionRequest } from "./permissions";
import { keepUnchanged, readCounts, readTabs, withShownTab, type Tab } from "../../model/browsing/tabs";
import { takeIfIn } from "../../model/browsing/askedAhead";

export interface WorkspaceInfo {
  name: string;
  colour: string;
  homepageUrl: string;
}

function readWorkspace(w: unknown): WorkspaceInfo | null {
  if (!w || typeof w !== "object") return null;
  const o = w as Record<string, unknown>;
  return {
    name: typeof o.name === "string" ? o.name : "",
    colour: typeof o.colour === "string" ? o.colour : DEFAULT_WORKSPACE_COLOUR,
    homepageUrl: typeof o.homepageUrl === "string" ? o.homepageUrl : "",
  };
}

const toggled = (s: ReadonlySet<string>, id: string, inSet: boolean) => {
  if (s.has(id) === inSet) return s;
  const n = new Set(s);
  if (inSet) n.add(id);
  else n.delete(id);
  return n;
};

export interface ChromeWindow {
  ws: string;
  // The window id the tab commands name: the workspace id for the workspace window, the
  // torn label for a torn window ("" when the page lacks it).
  win: string;
  torn: boolean;
}

// The workspace as read, or what is shown when the reading is no workspace or the same one:
// an unchanged reading draws nothing again.
const sameOrNew = (old: WorkspaceInfo | null, now: WorkspaceInfo | null): WorkspaceInfo | null =>
  !now || (old && old.name === now.name && old.colour === now.colour && old.homepageUrl === now.homepageUrl) ? old : now;

// What get_tabs is asked with for the window.
const tabsArgs = ({ ws, win, torn }: ChromeWindow): Record<string, unknown> =>
  torn ? { workspaceId: ws, windowId: win } : { workspaceId: ws };

export function useChrome({ ws, win, torn }: ChromeWindow, initialAddress = "") {
  // What the page asked for as it started, when it has come: the first draw shows it.
  const [workspace, setWorkspace] = useState<WorkspaceInfo | null>(() => (ws ? readWorkspace(takeIfIn("get_workspace", { id: ws })) : null));
  const [first] = useState(() => (win ? readTabs(takeIfIn("get_tabs", tabsArgs({ ws, win, torn }))) : null));
  const [tabs, setTabs] = useState<Tab[]>(first ?? []);
  const [loading, setLoading] = useState<ReadonlySet<string>>(new Set());
  const [unresponsive, setUnresponsive] = useState<ReadonlySet<string>>(new Set());
  const [capturing, setCapturing] = useState<ReadonlySet<string>>(new Set());
  const [mail, setMail] = useState<Record<string, number>>({});
  const [zoom, setZoom] = useState(1);
  const zoomEvents = useRef(0);
  const [address, setAddress] = useState<AddressState>(() => {
    const start: AddressState = { text: initialAddress, editing: false, held: null };
    const active = first?.find((t) => t.isActive);
    return active ? addressArrived(start, active.url) : start;
  });
  const [prompts, setPrompts] = useState<PermissionRequest[]>([]);
  // An answer to get_tabs is applied only if no tab event arrived after it was asked.
  const tabEvents = useRef(0);
  const tabsRef = useRef<Tab[]>([]);
  tabsRef.current = tabs;

  // `pulled`: a reading a sync round brought tells the address only where the shown tab's own
  // changed, so that it never puts back an address over the one the window was just told of.
  const applyTabs = useCallback((list: Tab[], pulled = false) => {
    const before = tabsRef.current.find((t) => t.isActive);
    setTabs((old) => keepUnchanged(old, list));
    const active = list.find((t) => t.isActive);
    if (!active || (pulled && before?.id === active.id && before.url === active.url)) return;
    setAddress((s) => addressArrived(s, active.url));
  }, []);

  // `pulled`: read because a sync round brought changes; the window goes on showing its tab.
  const refresh = useCallback(async (pulled = false) => {
    if (!win) return;
    const asked = tabEvents.current;
    const args = tabsArgs({ ws, win, torn });
    const answer = await call<unknown>("get_tabs", args);
    const list = readTabs(answer);
    if (!list || asked !== tabEvents.current) return;
    applyTabs(pulled ? withShownTab(list, tabsRef.current.find((t) => t.isActive)?.id) : list, pulled);
  }, [ws, win, torn, applyTabs]);

  const readMail = useCallback(() => {
    void call<unknown>("mail_unread_tabs").then((c) => c !== undefined && setMail(readCounts(c)));
  }, []);

  useEffect(() => {
    // The name and colour it shows change when the workspace is edited, here or on another computer.
    const readSelf = () => {
      if (ws) void call<unknown>("get_workspace", { id: ws }).then((w) => setWorkspace((old) => sameOrNew(old, readWorkspace(w))));
    };
    readSelf();
    void refresh();
    readMail();
    // A toolbar made while the pointer rested on its workspace's card starts hidden, before
    // its window and often before its tabs exist: it reads both again as it comes into view.
    const onShown = () => {
      if (document.visibilityState !== "visible") return;
      readSelf();
      void refresh();
    };
    document.addEventListener("visibilitychange", onShown);
    const captures = (p: unknown) => {
      const mine = readCaptures(p).filter((c) => c.group === win).map((c) => c.tabId);
      setCapturing(new Set(mine));
    };
    void call<unknown>("media_state").then((p) => p !== undefined && captures(p));
    const stops = [
      on<unknown>(`tabs-changed-${win}`, (p) => {
        const list = readTabs(p);
        if (!list) return;
        tabEvents.current += 1;
        applyTabs(list);
      }),
      on<unknown>(`url-changed-${win}`, (u) => setAddress((s) => addressArrived(s, u))),
      on<unknown>(`zoom-changed-${win}`, (z) => {
        if (typeof z !== "number" || !Number.isFinite(z) || z <= 0) return;
        zoomEvents.current += 1;
        setZoom(z);
      }),
      on<unknown>(`permission-request-${win}`, (p) => {
        const r = readPermissionRequest(p);
        if (r) setPrompts((q) => enqueue(q, r));
      }),
      on<unknown>(`permission-withdrawn-${win}`, (p) => {
        const id = p && typeof p === "object" ? (p as { id?: unknown }).id : undefined;
        if (typeof id === "number") setPrompts((q) => dropRequest(q, id));
      }),
      on<unknown>("media-capture-changed", captures),
      on<unknown>("mail-unread-changed", readMail),
      on<unknown>("workspaces-changed", readSelf),
      // Tabs pulled from the server (the owner's, on a teammate's computer) are told by it alone.
      on<unknown>("sync-applied", () => {
        readSelf();
        void refresh(true);
      }),
    ];
    if (!torn) {
      stops.push(
        on<unknown>(`tab-loading-${win}`, (p) => {
          const o = p as { tabId?: unknown; loading?: unknown } | null;
          if (o && typeof o.tabId === "string" && typeof o.loading === "boolean") setLoading((s) => toggled(s, o.tabId as string, o.loading as boolean));
        }),
        on<unknown>(`tab-health-${win}`, (p) => {
          const o = p as { tabId?: unknown; responsive?: unknown } | null;
          if (o && typeof o.tabId === "string" && typeof o.responsive === "boolean") setUnresponsive((s) => toggled(s, o.tabId as string, !o.responsive));
        }),
      );
    }
    return () => {
      document.removeEventListener("visibilitychange", onShown);
      stops.forEach((s) => s());
    };
  }, [ws, win, torn, refresh, readMail, applyTabs]);

  const active = useMemo(() => tabs.find((t) => t.isActive), [tabs]);

  // The zoom of the shown page, asked again when another address shows.
  const activeUrl = active?.url ?? "";
  useEffect(() => {
    if (!ws || !activeUrl) return;
    let live = true;
    // The page's own zoom event after this read was asked is newer than its answer.
    const asked = zoomEvents.current;
    void call<unknown>("get_url_zoom", { workspaceId: ws, url: activeUrl }).then((z) => {
      if (live && asked === zoomEvents.current && typeof z === "number" && Number.isFinite(z) && z > 0) setZoom(z);
    });
    return () => {
      live = false;
    };
  }, [ws, activeUrl]);

  return {
    workspace,
    colour: chromeColour(workspace?.colour ?? DEFAULT_WORKSPACE_COLOUR),
    tabs,
    tabsRef,
    active,
    refresh,
    marks: { loading, unresponsive, capturing },
    setLoading: (id: string, on: boolean) => setLoading((s) => toggled(s, id, on)),
    setUnresponsive: (id: string, on: boolean) => setUnresponsive((s) => toggled(s, id, on)),
    mail,
    zoom,
    address,
    setAddressText: (text: string) => setAddress((s) => ({ ...s, text })),
    startEditing: () => setAddress((s) => ({ ...s, editing: true })),
    endEditing: () => setAddress(editingEnded),
    prompts,
    answerPrompt: (id: number, allow: boolean) => {
      setPrompts((q) => dropRequest(q, id));
      void call("respond_permission", { id, allow, remember: true });
    },
  };
}

export type Chrome = ReturnType<typeof useChrome>;
