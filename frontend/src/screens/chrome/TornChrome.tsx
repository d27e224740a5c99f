// The toolbar of a torn window: its own strip, a navigation row and a third row for a
// permission prompt or the bookmarks bar. The backend calls four functions on the page.
import "./chrome.css";
import { PomodoroPill } from "./parts";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { routeAddress, zoomText } from "./address";
import { AddressBar, useAddressFocus } from "./AddressBar";
import { call, has, ok, on } from "../../model/browsing/backend";
import { BookmarksBar, useBookmarkTree } from "./BookmarksBar";
import { useHideHints } from "../../ui/hints";
import { Icons } from "../../ui/lineIcons";
import { KNOWN_ACTIONS } from "../../ui/keys";
import { ExpansionController, tornThirdRow } from "./layout";
import { PermissionRow } from "./Prompts";
import { useToolbarExtensions } from "../../model/extensions/useToolbarExtensions";
import { noticeOver } from "./notices";
import { TabNoticeCover, useTabNotices } from "./TabNotices";
import { TabStrip } from "./TabStrip";
import { hostOf, type Tab } from "../../model/browsing/tabs";
import { BookmarkStar, ChromeRow, FindRow, addressFields, HistoryButtons, InstallPrompt, ReloadButton, TabMenuLayer, ZoomReset, readTargets, useRunAction, useShownStarred, useToolbarListeners, type MenuState } from "./ToolbarParts";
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

  const blurAddress = useCallback(() => addressRef.current?.blur(), []);
  const runHere = useRunAction({ ws, torn: win, tabsRef: c.tabsRef, refresh, blurAddress, focusAddress, openFind, bookmark });
  const run = useCallback((action: string) => {
    if (win) runHere(action);
  }, [win, runHere]);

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

  useToolbarListeners({ ws, win, key: win, run, bookmark }, () => [
    // The find bar opens here too when the find shortcut names this window.
    on<unknown>(`find-open-${win}`, () => has("find_start") && setFindSignal((n) => n + 1)),
    on<unknown>(`chrome-blur-${win}`, () => {
      addressRef.current?.blur();
      setMenu(null);
    }),
    on<unknown>(`bookmarks-changed-${ws}`, () => tree.reload()),
  ], [tree]);

  useShownStarred({ ws, url: c.active?.url ?? "", setStarred, needsCommand: false });

  const openMenu = async (tab: Tab, x: number, y: number) => {
    const list = readTargets(await call<unknown>("list_torn_windows", { workspaceId: ws }), win);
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
  const notice = noticeOver(!!active && c.marks.unresponsive.has(active.id), tabNotices.stallVisible, false, false, tabNotices.blockedVisible, tabNotices.alert !== null);
  const winArg = win ? { windowId: win } : {};

  return (
    <div className="chrome-view" style={{ "--chrome": c.colour } as CSSProperties} data-testid="torn-toolbar">
      <div className="chrome" ref={chromeRef}>
        <ChromeRow region="strip" row="strip">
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
        </ChromeRow>
        <ChromeRow region="navigation" row="nav">
          <HistoryButtons commands={{ back: "torn_go_back", forward: "torn_go_forward" }} run={run} reload={<ReloadButton command="torn_reload" run={run} />} />
          <AddressBar
            ref={addressRef}
            {...addressFields(c)}
            onSubmit={submit}
            after={<BookmarkStar url={activeUrl} starred={starred} onToggle={() => active && bookmark(active.url, active.title)} />}
            cover={
              notice === "unresponsive" || notice === "stall" || notice === "blocked" || notice === "alert" ? (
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
          <ZoomReset zoom={zoom} ws={ws} win={win} />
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
        </ChromeRow>
        {third && (
          <ChromeRow region="third row" row="third">
            {prompt ? (
              <PermissionRow request={prompt} onAnswer={c.answerPrompt} />
            ) : (
              <BookmarksBar ws={ws} nodes={tree.bar} onOpen={(u) => void call("open_url_here", { workspaceId: ws, url: u, ...winArg })} onManager={() => void ok("create_tab", { workspaceId: ws, ...winArg, url: "zorvane://bookmarks" }).then((d) => d && void refresh())} />
            )}
          </ChromeRow>
        )}
        <FindRow target={{ workspaceId: ws, windowId: win }} activeTabId={active?.id ?? null} signal={findSignal} onClosed={() => setFindSignal(0)} />
      </div>
      <TabMenuLayer ws={ws} win={win} menu={menu} tabs={c.tabs} onClose={() => setMenu(null)} onChanged={() => void refresh()} onBookmarked={setStarred} />
      <InstallPrompt card={installCard} top={chromeHeight} onAnswer={ext.answer} />
    </div>
  );
}
