// The toolbar of a torn window: its own strip, a navigation row and a third row for a
// permission prompt or the bookmarks bar. The backend calls four functions on the page.
import "./chrome.css";
import { PomodoroPill } from "../timetrack/Pomodoro";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { routeAddress, zoomText } from "./address";
import { AddressBar, useAddressFocus } from "./AddressBar";
import { call, has, MODIFIER, ok, on } from "./backend";
import { BookmarksBar, useBookmarkTree } from "./BookmarksBar";
import { FindBar } from "./FindBar";
import { StarIcon } from "../home/icons";
import { useHideHints } from "../../ui/hints";
import { Icons } from "./icons";
import { actionForKey, KNOWN_ACTIONS } from "./keys";
import { ExpansionController, tornThirdRow } from "./layout";
import type { WindowTarget } from "./menu";
import { nameForPage } from "./names";
import { PermissionRow } from "./Prompts";
import { InstallCardView } from "../extensions/ToolbarExtensions";
import { useToolbarExtensions } from "../extensions/useToolbarExtensions";
import { noticeOver } from "./notices";
import { Region } from "./Region";
import { runAction } from "./runner";
import { TabMenu } from "./TabMenu";
import { TabNoticeCover, useTabNotices } from "./TabNotices";
import { TabStrip } from "./TabStrip";
import { hostOf, type Tab } from "./tabs";
import { useChrome } from "./useChrome";
import { useHeightReport, useNoContextMenu } from "./useChromeFrame";

declare global {
  interface Window {
    __zorvaneRefresh?: () => void;
    __zorvaneLoading?: (tabId: unknown, loading: unknown) => void;
    __zorvaneTabHealth?: (tabId: unknown, healthy: unknown) => void;
    __zorvaneShortcut?: (action: unknown) => void;
  }
}

interface MenuState {
  tab: Tab;
  x: number;
  y: number;
  targets: WindowTarget[];
}

export default function TornChrome({ ws, win, url }: { ws: string; win: string; url: string }) {
  const c = useChrome({ ws, win, torn: true }, url);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [findSignal, setFindSignal] = useState(0);
  const [starred, setStarred] = useState(false);
  const chromeRef = useRef<HTMLDivElement>(null);
  const addressRef = useRef<HTMLInputElement>(null);
  const focusAddress = useAddressFocus(addressRef);
  const tree = useBookmarkTree(ws);
  const expansion = useRef<ExpansionController | null>(null);
  if (!expansion.current) expansion.current = new ExpansionController((expanded) => win && void call("set_torn_toolbar_expanded", { windowId: win, expanded }));

  // Store installs asked for by a tab of this window wait for the user's answer here.
  const ext = useToolbarExtensions(ws, win);
  useNoContextMenu();
  const [chromeHeight, setChromeHeight] = useState(0);
  useHeightReport(chromeRef, (height) => {
    setChromeHeight(height);
    if (win) void call("set_torn_chrome_height", { windowId: win, height });
  });
  useEffect(() => expansion.current!.start(), []);
  useEffect(() => expansion.current!.setOverlay("menu", menu !== null), [menu]);
  useEffect(() => expansion.current!.setPrompts(ext.cards.length), [ext.cards.length]);
  useHideHints(menu !== null || ext.cards.length > 0);

  useEffect(() => {
    if (win) void call("reveal_torn_tab", { windowId: win });
  }, [win]);

  const refresh = c.refresh;
  const bookmark = useCallback((u: string, title: string) => {
    if (!/^https?:/i.test(u)) return;
    void call<unknown>("toggle_bookmark", { workspaceId: ws, url: u, title: title || hostOf(u) }).then((b) => {
      if (typeof b === "boolean") setStarred(b);
      tree.reload();
    });
  }, [ws, tree]);

  const openFind = useCallback(() => {
    if (has("open_find")) void call("open_find", { workspaceId: ws, windowId: win });
    else if (has("find_start")) setFindSignal((n) => n + 1);
  }, [ws, win]);

  const run = useCallback((action: string) => {
    if (!win) return;
    // Typing in the field holds back the address of the tab about to open.
    if (action === "new-tab") addressRef.current?.blur();
    void runAction(action, {
      ws,
      torn: win,
      tabs: c.tabsRef.current,
      ok,
      refresh: () => refresh(),
      focusAddress,
      openFind,
      bookmarkActive: () => {
        const a = c.tabsRef.current.find((t) => t.isActive);
        if (a) bookmark(a.url, a.title);
      },
    });
  }, [ws, win, c.tabsRef, refresh, focusAddress, openFind, bookmark]);

  // The functions the backend calls on this page.
  useLayoutEffect(() => {
    window.__zorvaneRefresh = () => void refresh();
    window.__zorvaneLoading = (id, loading) => typeof id === "string" && typeof loading === "boolean" && c.setLoading(id, loading);
    window.__zorvaneTabHealth = (id, healthy) => typeof id === "string" && typeof healthy === "boolean" && c.setUnresponsive(id, !healthy);
    window.__zorvaneShortcut = (a) => typeof a === "string" && KNOWN_ACTIONS.has(a) && run(a);
    return () => {
      delete window.__zorvaneRefresh;
      delete window.__zorvaneLoading;
      delete window.__zorvaneTabHealth;
      delete window.__zorvaneShortcut;
    };
  }, [refresh, run]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = actionForKey(e);
      if (!action) return;
      e.preventDefault();
      run(action);
    };
    document.addEventListener("keydown", onKey);
    const stops = [
      // The find bar opens here too when the find shortcut names this window.
      on<unknown>(`find-open-${win}`, () => has("find_start") && setFindSignal((n) => n + 1)),
      on<unknown>(`chrome-blur-${win}`, () => {
        addressRef.current?.blur();
        setMenu(null);
      }),
      on<unknown>(`bookmarks-changed-${ws}`, () => tree.reload()),
      on<unknown>(`ctx-action-${win}`, (p) => {
        if (!p || typeof p !== "object") return;
        const o = p as { action?: unknown; url?: unknown; title?: unknown };
        const u = typeof o.url === "string" ? o.url : "";
        const title = typeof o.title === "string" ? o.title : "";
        if (o.action === "bookmark") bookmark(u, title);
        else if (o.action === "sticky" && u) void call("add_sticky", { workspaceId: ws, name: nameForPage(u, title), url: u, icon: null });
        else if (o.action === "fill-login") void call("autofill_fill_active", { workspaceId: ws, windowId: win, focused: true });
      }),
    ];
    return () => {
      document.removeEventListener("keydown", onKey);
      stops.forEach((s) => s());
    };
  }, [ws, win, run, bookmark, tree]);

  // Whether the shown page is bookmarked; an answer for an address no longer shown is dropped.
  const shownUrl = c.active?.url ?? "";
  useEffect(() => {
    setStarred(false);
    if (!/^https?:/i.test(shownUrl)) return;
    let live = true;
    void call<unknown>("is_bookmarked", { workspaceId: ws, url: shownUrl }).then((b) => live && setStarred(b === true));
    return () => {
      live = false;
    };
  }, [ws, shownUrl]);

  const openMenu = async (tab: Tab, x: number, y: number) => {
    const others = await call<unknown>("list_torn_windows", { workspaceId: ws });
    const list = Array.isArray(others)
      ? others.flatMap((t) => (t && typeof t === "object" && typeof (t as { id?: unknown }).id === "string" && (t as { id: string }).id !== win ? [{ id: (t as { id: string }).id, title: String((t as { title?: unknown }).title ?? "") }] : []))
      : [];
    setMenu({ tab, x, y, targets: [{ id: null, title: "Main window" }, ...list] });
  };

  const submit = (text: string) => {
    const route = routeAddress(text, ws, c.tabsRef.current, win);
    if (!route || !has(route.command)) return;
    addressRef.current?.blur();
    void ok(route.command, route.args).then((done) => done && route.command === "create_tab" && void refresh());
  };

  const active = c.active;
  const zoom = zoomText(c.zoom);
  const activeUrl = active?.url ?? "";
  const prompt = c.prompts[0];
  // Install cards wait behind the permission prompts.
  const installCard = prompt ? undefined : ext.cards[0];
  // Without the bookmark commands the row is only for prompts.
  const third = c.prompts.length > 0 || (tree.available && tornThirdRow(active, c.workspace?.homepageUrl ?? "", 0));
  const tabNotices = useTabNotices(active);
  const notice = noticeOver(!!active && c.marks.unresponsive.has(active.id), tabNotices.stallVisible, false, false, tabNotices.blockedVisible);
  const winArg = win ? { windowId: win } : {};

  return (
    <div className="chrome-view" style={{ "--chrome": c.colour } as CSSProperties} data-testid="torn-toolbar">
      <div className="chrome" ref={chromeRef}>
        <Region name="strip">
          <div className="chrome-row chrome-strip-row">
            <TabStrip
              tabs={c.tabs}
              marks={c.marks}
              mail={c.mail}
              lead={
                <span className="torn-lead">
                  <Icons.mark />
                  {c.workspace && <span className="torn-name" title={c.workspace.name}><bdi>{c.workspace.name}</bdi></span>}
                </span>
              }
              onSwitch={(t) => void ok("switch_tab", { workspaceId: ws, tabId: t.id, ...winArg }).then((d) => d && void refresh())}
              onClose={(t) => void ok("close_tab", { workspaceId: ws, tabId: t.id, ...winArg }).then((d) => d && void refresh())}
              onNew={() => run("new-tab")}
              onMenu={(t, x, y) => void openMenu(t, x, y)}
              onReorder={(ids) => void ok("reorder_tabs", { tabIds: ids }).then((d) => d && void refresh())}
            />
          </div>
        </Region>
        <Region name="navigation">
          <div className="chrome-row chrome-nav-row">
            {has("torn_go_back") && <button type="button" className="chrome-btn" title="Back" aria-label="Back" onClick={() => run("back")}><Icons.back /></button>}
            {has("torn_go_forward") && <button type="button" className="chrome-btn" title="Forward" aria-label="Forward" onClick={() => run("forward")}><Icons.forward /></button>}
            {has("torn_reload") && <button type="button" className="chrome-btn" title="Reload" aria-label="Reload" onClick={() => run("reload")}><Icons.reload /></button>}
            <AddressBar
              ref={addressRef}
              text={c.address.text}
              onText={c.setAddressText}
              onFocus={c.startEditing}
              onBlur={c.endEditing}
              onSubmit={submit}
              after={
                has("toggle_bookmark") && /^https?:/i.test(activeUrl) ? (
                  <button
                    type="button"
                    className={"chrome-btn address-btn" + (starred ? " is-starred" : "")}
                    title={starred ? "Remove bookmark" : `Bookmark this page (${MODIFIER}+D)`}
                    aria-pressed={starred}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      if (active) bookmark(active.url, active.title);
                    }}
                  >
                    <StarIcon filled={starred} />
                  </button>
                ) : null
              }
              cover={
                notice === "unresponsive" || notice === "stall" || notice === "blocked" ? (
                  <TabNoticeCover
                    kind={notice}
                    active={active}
                    notices={tabNotices}
                    reload={() => void call("torn_reload", { windowId: win })}
                    dismissUnresponsive={(id) => c.setUnresponsive(id, false)}
                  />
                ) : null
              }
            />
            {zoom && has("zoom_active_tab") && (
              <button type="button" className="chrome-text-btn" title="Reset zoom to 100%" onClick={() => void call("zoom_active_tab", { workspaceId: ws, ...winArg, action: "reset" })}>{zoom}</button>
            )}
            {has("move_tab") && win && (
              <button
                type="button"
                className="chrome-btn"
                title="Move this tab back into the main window"
                aria-label="Dock to main"
                onClick={() => {
                  const t = active ?? c.tabs[0];
                  if (t) void ok("move_tab", { workspaceId: ws, tabId: t.id, fromWindow: win }).then((d) => d && void refresh());
                }}
              >
                <Icons.dock />
              </button>
            )}
            <PomodoroPill />
          </div>
        </Region>
        {third && (
          <Region name="third row">
            <div className="chrome-row chrome-third-row">
              {prompt ? (
                <PermissionRow request={prompt} onAnswer={c.answerPrompt} />
              ) : (
                <BookmarksBar ws={ws} nodes={tree.bar} onOpen={(u) => void call("open_url_here", { workspaceId: ws, url: u, ...winArg })} onManager={() => void ok("create_tab", { workspaceId: ws, ...winArg, url: "zorvane://bookmarks" }).then((d) => d && void refresh())} />
              )}
            </div>
          </Region>
        )}
        {findSignal > 0 && (
          <Region name="find">
            <div className="chrome-row chrome-find-row">
              <FindBar target={{ workspaceId: ws, windowId: win }} activeTabId={active?.id ?? null} openSignal={findSignal} onClosed={() => setFindSignal(0)} />
            </div>
          </Region>
        )}
      </div>
      {menu && (
        <Region name="menu">
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setMenu(null)} onContextMenu={(e) => { e.preventDefault(); setMenu(null); }} />
          <TabMenu ws={ws} win={win} tab={menu.tab} tabs={c.tabs} x={menu.x} y={menu.y} targets={menu.targets} onClose={() => setMenu(null)} onChanged={() => void refresh()} onBookmarked={setStarred} />
        </Region>
      )}
      {installCard && (
        <Region name="prompt">
          <InstallCardView card={installCard} top={chromeHeight} onAnswer={ext.answer} />
        </Region>
      )}
    </div>
  );
}
