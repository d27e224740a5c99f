// The toolbar of a workspace's windows: tab strip, navigation row with the address and its
// notices, a third row, the find bar, and the overlays (tab menu, permission card) for
// which the view is stretched over the whole window. The workspace window shows it whole;
// a torn window (`torn`, named by its id) keeps its own strip, the address with its
// notices, the dock button and a third row for a permission prompt or the bookmarks bar.
// The backend calls four functions on a torn window's page.
import "./chrome.css";
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { liveBackend } from "../../bridge/backend";
import { problemReportParts, stallLine } from "../../model/session/problemReport";
import { invoke } from "../../bridge/index";
import { anchorOf } from "../../ui/anchor";
import { useHideHints } from "../../ui/hints";
import { DownloadsButton } from "./parts";
import type { Suggestion } from "../../model/browsing/suggestions";
import { showsBar, toolbarRoute } from "../../model/browsing/bookmarks";
import { routeAddress, zoomText } from "./address";
import { BookmarksMenu, readEntries, type BarEntry } from "./BookmarkMenus";
import { BookmarksBar, useBookmarkTree } from "./BookmarksBar";
import { AddressBar, useAddressFocus } from "./AddressBar";
import { call, has, note, ok, on, windowLabel } from "../../model/browsing/backend";
import { Icons } from "../../ui/lineIcons";
import { OfflineMark } from "../../ui/OfflineMark";
import { KNOWN_ACTIONS } from "../../ui/keys";
import { ExpansionController, tornThirdRow, type Area } from "./layout";
import { noticeOver } from "./notices";
import { TabNoticeCover, useTabNotices } from "./TabNotices";
import { PermissionCard, PermissionRow } from "./Prompts";
import { Region } from "./Region";
import { SwitcherButton, SwitcherMenu } from "./Switcher";
import { TabStrip } from "./TabStrip";
import { clickSwitches, hostOf, type Tab } from "../../model/browsing/tabs";
import { BookmarkStar, ChromeRow, FindRow, addressFields, HistoryButtons, InstallPrompt, ReloadButton, TabMenuLayer, ZoomReset, readTargets, useRunAction, useShownStarred, useToolbarListeners, type MenuState } from "./ToolbarParts";
import { useChrome } from "./useChrome";
import { afterShownFrame, useHeightReport, useNoContextMenu } from "./useChromeFrame";
import { suspectHintAllowed } from "../../model/extensions/extensions";
import { ToolbarExtensions } from "./parts";
import { useToolbarExtensions } from "../../model/extensions/useToolbarExtensions";
import { ToolButtons } from "./tools";
import { ToolbarTimer } from "./parts";
import { PomodoroPill } from "./parts";
import { PasswordKey } from "./PasswordKey";
import { StrongPassword } from "./StrongPassword";
import { Name, plainName } from "../../ui/Name";

const ProblemReportDialog = lazy(() => import("../../ui/ProblemReportDialog").then((m) => ({ default: m.ProblemReportDialog })));

declare global {
  interface Window {
    __zorvaneRefresh?: () => void;
    __zorvaneLoading?: (tabId: unknown, loading: unknown) => void;
    __zorvaneTabHealth?: (tabId: unknown, healthy: unknown) => void;
    __zorvaneShortcut?: (action: unknown) => void;
  }
}

const REPAIRED_MS = 7000;

// A torn window: its id ("" when the page's address lacks it) and the address it opened on.
export interface TornWindow {
  win: string;
  url: string;
}

export default function WorkspaceChrome({ workspaceId, torn }: { workspaceId: string; torn?: TornWindow }) {
  const ws = workspaceId;
  const isTorn = torn !== undefined;
  // The commands name a torn window by its id and the workspace window by none.
  const win = torn ? torn.win : null;
  const winArg = win ? { windowId: win } : {};
  const c = useChrome({ ws, win: win ?? ws, torn: isTorn }, torn?.url);
  // Store installs asked for by a tab of this window wait for the user's answer here.
  const ext = useToolbarExtensions(ws, win ?? ws);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [switcher, setSwitcher] = useState(false);
  const [findSignal, setFindSignal] = useState(0);
  const [extHint, setExtHint] = useState(false);
  const [repaired, setRepaired] = useState<string | null>(null);
  const [starred, setStarred] = useState(false);
  const [bmMenu, setBmMenu] = useState<{ left: number; top: number } | null>(null);
  const [entries, setEntries] = useState<BarEntry[]>([]);
  const tree = useBookmarkTree(ws, !isTorn);
  const chromeRef = useRef<HTMLDivElement>(null);
  const addressRef = useRef<HTMLInputElement>(null);
  const focusAddress = useAddressFocus(addressRef);
  const label = windowLabel(ws);
  const expansion = useRef<ExpansionController | null>(null);
  if (!expansion.current)
    expansion.current = new ExpansionController((expanded, areas) => {
      if (!isTorn) void call("set_toolbar_expanded", areas ? { workspaceId: ws, expanded, areas } : { workspaceId: ws, expanded });
      else if (win) void call("set_torn_toolbar_expanded", { windowId: win, expanded });
    });

  useNoContextMenu();
  const [chromeHeight, setChromeHeight] = useState(0);
  useHeightReport(chromeRef, (height) => {
    setChromeHeight(height);
    expansion.current?.setRows(window.innerWidth, height);
    if (!isTorn) void call("set_chrome_height", { workspaceId: ws, height });
    else if (win) void call("set_torn_chrome_height", { windowId: win, height });
  });

  // A torn window's permission prompts wait in its third row, not over the page.
  const overlayPrompts = (isTorn ? 0 : c.prompts.length) + ext.cards.length;
  // A reloaded view never leaves the window covered.
  useEffect(() => expansion.current!.start(), []);
  useEffect(() => expansion.current!.setOverlay("menu", menu !== null), [menu]);
  useEffect(() => expansion.current!.setOverlay("switcher", switcher), [switcher]);
  useEffect(() => expansion.current!.setOverlay("bookmarks-menu", bmMenu !== null), [bmMenu]);
  const pomodoroOverlay = useCallback((open: boolean) => expansion.current?.setOverlay("pomodoro", open), []);
  const timerOverlay = useCallback((name: string, open: boolean, area?: Area | null) => expansion.current?.setOverlay(name, open, area), []);
  useEffect(() => {
    const wide = () => expansion.current?.setRows(window.innerWidth, chromeRef.current?.getBoundingClientRect().height ?? 0);
    window.addEventListener("resize", wide);
    return () => window.removeEventListener("resize", wide);
  }, []);
  const barMenuOpen = useCallback((open: boolean) => expansion.current?.setOverlay("bookmarks-bar", open), []);
  useEffect(() => expansion.current!.setPrompts(overlayPrompts), [overlayPrompts]);
  useHideHints(menu !== null || switcher || overlayPrompts > 0);
  // A prompt that comes over the page closes the open menu.
  const promptCount = useRef(0);
  useEffect(() => {
    if (!isTorn && c.prompts.length > promptCount.current) {
      setMenu(null);
      setSwitcher(false);
    }
    promptCount.current = c.prompts.length;
  }, [c.prompts.length, isTorn]);

  // One debug-log line per window once its toolbar has been drawn on screen with the
  // window's tabs: the window-opening measures read it (the page's load alone comes before
  // the chrome's chunk and its first draw, and a toolbar made ahead draws out of sight).
  const paintNoted = useRef(false);
  useEffect(() => {
    if (isTorn || paintNoted.current || c.tabs.length === 0) return;
    paintNoted.current = true;
    afterShownFrame(() => note(`toolbar painted ${ws}`));
  }, [isTorn, ws, c.tabs.length]);

  useEffect(() => {
    if (!isTorn) void call("reveal_active_tab", { workspaceId: ws });
    else if (win) void call("reveal_torn_tab", { windowId: win });
  }, [ws, win, isTorn]);

  const openFind = useCallback(() => {
    if (has("open_find")) void call("open_find", { workspaceId: ws, windowId: win });
    else if (has("find_start")) setFindSignal((n) => n + 1);
  }, [ws, win]);

  const reloadTree = tree.reload;
  const bookmark = useCallback((url: string, title: string) => {
    if (!/^https?:/i.test(url)) return;
    void call<unknown>("toggle_bookmark", { workspaceId: ws, url, title: title || hostOf(url) }).then((b) => {
      if (typeof b === "boolean") setStarred(b);
      // The workspace window hears of the change; a torn window reads its bar again.
      if (isTorn) reloadTree();
    });
  }, [ws, isTorn, reloadTree]);

  const refresh = c.refresh;
  const blurAddress = useCallback(() => addressRef.current?.blur(), []);
  const runHere = useRunAction({ ws, torn: win, tabsRef: c.tabsRef, refresh, blurAddress, focusAddress, openFind, bookmark });
  // A torn page without its window's id has nothing to act on.
  const run = useCallback((action: string) => {
    if (!isTorn || win) runHere(action);
  }, [isTorn, win, runHere]);

  // The functions the backend calls on a torn window's page.
  useLayoutEffect(() => {
    if (!isTorn) return;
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
  }, [isTorn, refresh, run]); // eslint-disable-line react-hooks/exhaustive-deps

  const key = win ?? ws;
  useToolbarListeners({ ws, win, key, run, bookmark }, () => [
    // The find bar opens here too when the find shortcut names this window.
    on<unknown>(`find-open-${key}`, () => has("find_start") && setFindSignal((n) => n + 1)),
    on<unknown>(`chrome-blur-${key}`, () => {
      addressRef.current?.blur();
      setMenu(null);
      setSwitcher(false);
      setBmMenu(null);
    }),
    ...(isTorn
      ? [on<unknown>(`bookmarks-changed-${ws}`, () => reloadTree())]
      : [
          on<unknown>(`shortcut-${ws}`, (a) => typeof a === "string" && KNOWN_ACTIONS.has(a) && run(a)),
          on<unknown>(`ext-suspect-${ws}`, () => setExtHint(true)),
          on<unknown>("workspace-autorepaired", (p) => {
            const o = p && typeof p === "object" ? (p as { workspaceId?: unknown; name?: unknown }) : null;
            if (!o || o.workspaceId !== ws || !document.hasFocus()) return;
            const name = typeof o.name === "string" ? o.name : "";
            setRepaired(name ? `Repaired ${name}'s browser storage` : "Repaired browser storage");
          }),
        ]),
  ], [isTorn, reloadTree]);

  useEffect(() => {
    if (!repaired) return;
    const t = setTimeout(() => setRepaired(null), REPAIRED_MS);
    return () => clearTimeout(t);
  }, [repaired]);

  const active = c.active;
  const tabNotices = useTabNotices(active, ws);
  useEffect(() => expansion.current?.setOverlay("problem-report", tabNotices.problem !== null), [tabNotices.problem]);
  const suggestionsOpen = useCallback((open: boolean) => expansion.current?.setOverlay("suggestions", open), []);
  // An open tab is switched to (its window brought forward when it is another); anything
  // else goes where a typed address goes.
  const pickSuggestion = (s: Suggestion) => {
    addressRef.current?.blur();
    if (s.kind === "tab" && s.tabId) {
      const windowId = s.windowId ?? ws;
      void ok("switch_tab", { workspaceId: ws, tabId: s.tabId, windowId }).then((done) => {
        if (done) void refresh();
        if (done && windowId !== ws) void call("focus_window", { label: windowId });
      });
      return;
    }
    submit(s.url);
  };
  // Whether the shown page is bookmarked, asked again in the workspace window after any
  // change of the tree; an answer for an address no longer shown is dropped.
  const shownUrl = active?.url ?? "";
  const [treeVersion, setTreeVersion] = useState(0);
  useEffect(() => {
    if (isTorn) return;
    const loadEntries = () => void call<unknown>("list_bookmarks", { workspaceId: ws }).then((p) => p !== undefined && setEntries(readEntries(p)));
    loadEntries();
    const bump = () => {
      setTreeVersion((n) => n + 1);
      reloadTree();
      loadEntries();
    };
    const stops = [on<unknown>(`bookmarks-changed-${ws}`, bump), on<unknown>("sync-applied", bump)];
    return () => stops.forEach((s) => s());
  }, [ws, isTorn, reloadTree]);
  useShownStarred({ ws, url: shownUrl, setStarred, needsCommand: !isTorn, version: treeVersion });

  const openMenu = async (tab: Tab, x: number, y: number) => {
    const list = await call<unknown>("list_torn_windows", { workspaceId: ws });
    const targets = isTorn ? [{ id: null, title: "Main window" }, ...readTargets(list, win ?? undefined)] : readTargets(list);
    setMenu({ tab, x, y, targets });
  };

  // A stored address opens by the toolbar's rule; the dropdowns close first.
  const openStored = (url: string) => {
    setBmMenu(null);
    const route = toolbarRoute(url, c.tabsRef.current.find((t) => t.isActive)?.url ?? "", ws);
    if (!route || !has(route.command)) return;
    void ok(route.command, route.args).then((done) => { if (done && route.command === "create_tab") void refresh(); });
  };
  const openManager = () => run("bookmarks");

  const submit = (text: string) => {
    const route = routeAddress(text, ws, c.tabsRef.current, win);
    if (!route || !has(route.command)) return;
    addressRef.current?.blur();
    void ok(route.command, route.args).then((done) => { if (done && route.command === "create_tab") void refresh(); });
  };

  const onEmptyStrip = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", { label }).catch(() => {});
    else invoke("plugin:window|start_dragging", { label }).catch(() => {});
  };

  const activeUnresponsive = !!active && c.marks.unresponsive.has(active.id);
  const notice = noticeOver(
    activeUnresponsive,
    tabNotices.stallVisible,
    !isTorn && extHint && suspectHintAllowed(ext.rows),
    !isTorn && repaired !== null,
    tabNotices.blockedVisible,
    tabNotices.alert !== null,
  );
  const loadingActive = !isTorn && !!active && c.marks.loading.has(active.id);
  const zoom = zoomText(c.zoom);
  const live = isTorn ? [] : c.tabs.filter((t) => c.marks.capturing.has(t.id));
  const homepage = c.workspace?.homepageUrl ?? "";
  const prompt = c.prompts[0];
  // Install cards wait behind the permission prompts.
  const installCard = prompt ? undefined : ext.cards[0];
  const canSwitch = !isTorn && has("open_workspace") && has("close_workspace") && has("list_workspaces");
  const style = { "--chrome": c.colour } as CSSProperties;
  // A torn window's third row holds its prompt or, without the bookmark commands, only that.
  const third = isTorn ? c.prompts.length > 0 || (tree.available && tornThirdRow(active, homepage, 0)) : tree.available && showsBar(active?.url, homepage);
  const reloadTab = isTorn ? () => void call("torn_reload", { windowId: win }) : has("workspace_reload") ? () => void call("workspace_reload", { workspaceId: ws }) : undefined;

  const cover =
    notice === "unresponsive" || notice === "stall" || notice === "blocked" || notice === "alert" ? (
      <TabNoticeCover kind={notice} active={active} notices={tabNotices} reload={reloadTab} dismissUnresponsive={(id) => c.setUnresponsive(id, false)} />
    ) : notice === "extensions" ? (
      <>
        <span className="cover-text">Pages are loading slowly - an extension may be interfering.</span>
        {has("open_extensions_panel") && <button type="button" className="chrome-text-btn" onClick={(e) => { setExtHint(false); void call("open_extensions_panel", { workspaceId: ws, anchor: anchorOf(e.currentTarget) }); }}>Extensions</button>}
        <button type="button" className="chrome-text-btn" onClick={() => setExtHint(false)}>Dismiss</button>
      </>
    ) : notice === "repaired" && repaired ? (
      <>
        <span className="cover-text">{repaired}</span>
        <button type="button" className="chrome-text-btn" onClick={() => setRepaired(null)}>Dismiss</button>
      </>
    ) : null;

  const lead = isTorn ? (
    <span className="torn-lead">
      <Icons.mark />
      {c.workspace && <span className="torn-name" title={plainName(c.workspace.name)}><Name text={c.workspace.name} /></span>}
    </span>
  ) : canSwitch && c.workspace ? (
    <SwitcherButton name={c.workspace.name} open={switcher} onToggle={() => { setMenu(null); setSwitcher((o) => !o); }} />
  ) : undefined;

  return (
    <div className="chrome-view" style={style} data-testid={isTorn ? "torn-toolbar" : "workspace-toolbar"}>
      <div className="chrome" ref={chromeRef}>
        <ChromeRow region="strip" row="strip">
          <TabStrip
            tabs={c.tabs}
            marks={c.marks}
            mail={c.mail}
            onSwitch={(t) => clickSwitches(c.tabs, t.id, isTorn) && void ok("switch_tab", { workspaceId: ws, tabId: t.id, ...winArg }).then((d) => { if (d) void refresh(); })}
            onClose={(t) => void ok("close_tab", { workspaceId: ws, tabId: t.id, ...winArg }).then((d) => { if (d) void refresh(); })}
            onNew={() => run("new-tab")}
            onMenu={(t, x, y) => void openMenu(t, x, y)}
            onReorder={(ids) => void ok("reorder_tabs", { tabIds: ids }).then((d) => { if (d) void refresh(); })}
            onEmptyMouseDown={isTorn ? undefined : onEmptyStrip}
            lead={lead}
          />
          {!isTorn && (
            <div className="chrome-window-buttons">
              <PomodoroPill onOverlay={pomodoroOverlay} />
              <button type="button" className="chrome-btn" title="Minimise" aria-label="Minimise" onClick={() => invoke("plugin:window|minimize", { label }).catch(() => {})}><Icons.minimise /></button>
              <button type="button" className="chrome-btn" title="Maximise" aria-label="Maximise" onClick={() => invoke("plugin:window|toggle_maximize", { label }).catch(() => {})}><Icons.maximise /></button>
              <button type="button" className="chrome-btn chrome-btn-close" title="Close" aria-label="Close" onClick={() => invoke("plugin:window|close", { label }).catch(() => {})}><Icons.close /></button>
            </div>
          )}
        </ChromeRow>
        <ChromeRow region="navigation" row="nav">
          <HistoryButtons
            commands={isTorn ? { back: "torn_go_back", forward: "torn_go_forward" } : { back: "workspace_go_back", forward: "workspace_go_forward" }}
            run={run}
            reload={
              loadingActive && active && has("stop_loading") ? (
                <button type="button" className="chrome-btn" title="Stop loading" aria-label="Stop loading" onClick={() => void call("stop_loading", { tabId: active.id })}><Icons.stop /></button>
              ) : (
                <ReloadButton command={isTorn ? "torn_reload" : "workspace_reload"} run={run} />
              )
            }
          />
          {!isTorn && homepage && has("navigate_workspace") && (
            <button type="button" className="chrome-btn" title="Home" aria-label="Home" onClick={() => void call("navigate_workspace", { workspaceId: ws, url: homepage })}><Icons.home /></button>
          )}
          <AddressBar
            ref={addressRef}
            {...addressFields(c)}
            onSubmit={submit}
            suggest={
              isTorn
                ? undefined
                : {
                    workspaceId: ws,
                    blocked: menu !== null || switcher,
                    onPick: pickSuggestion,
                    onOpenChange: suggestionsOpen,
                  }
            }
            cover={cover}
            after={
              <>
                {/* Inside the address field's end: coming and going, it moves no button of the toolbar. */}
                <OfflineMark />
                <StrongPassword ws={ws} activeTabId={active?.id ?? null} />
                <BookmarkStar
                  url={shownUrl}
                  starred={starred}
                  onToggle={() => active && bookmark(active.url, active.title)}
                  otherwise={!isTorn && starred ? <span className="address-star" title="Bookmarked"><Icons.star /></span> : null}
                />
              </>
            }
          />
          {!isTorn && has("list_bookmarks") && (
            <button
              type="button"
              className={"chrome-text-btn" + (bmMenu ? " is-open" : "")}
              aria-haspopup="menu"
              aria-expanded={bmMenu !== null}
              onClick={(e) => {
                if (bmMenu) return setBmMenu(null);
                const r = e.currentTarget.getBoundingClientRect();
                setMenu(null);
                setSwitcher(false);
                setBmMenu({ left: Math.max(4, Math.min(r.left, window.innerWidth - 324)), top: r.bottom + 4 });
              }}
            >
              Bookmarks
            </button>
          )}
          <ZoomReset zoom={zoom} ws={ws} win={win} />
          {isTorn && has("move_tab") && win && (
            <button
              type="button"
              className="chrome-btn"
              title="Move this tab back into the main window"
              aria-label="Dock to main"
              onClick={() => {
                const t = active ?? c.tabs[0];
                if (t) void ok("move_tab", { workspaceId: ws, tabId: t.id, fromWindow: win }).then((d) => { if (d) void refresh(); });
              }}
            >
              <Icons.dock />
            </button>
          )}
          <PasswordKey ws={ws} win={win} activeUrl={active?.url ?? null} activeTabId={active?.id ?? null} torn={isTorn} onOverlay={timerOverlay} />
          {isTorn ? (
            <PomodoroPill />
          ) : (
            <>
              <ToolButtons ws={ws} onOverlay={timerOverlay} />
              <ToolbarTimer ws={ws} workspaceName={c.workspace?.name ?? ""} activeUrl={active?.url ?? null} onOverlay={timerOverlay} pageTop={chromeHeight} />
              {has("list_downloads") && <DownloadsButton workspaceId={ws} accent={c.colour} />}
              <ToolbarExtensions ws={ws} rows={ext.rows} activeUrl={active?.url ?? null} />
            </>
          )}
          {live.length > 0 && (
            <button
              type="button"
              className="chrome-live"
              title={`${live.length} tab${live.length === 1 ? "" : "s"} using your camera or microphone - click to go there`}
              onClick={() => void ok("switch_tab", { workspaceId: ws, tabId: live[0].id }).then((d) => { if (d) void refresh(); })}
            >
              LIVE
            </button>
          )}
        </ChromeRow>
        {third && (
          <ChromeRow region="third row" row="third">
            {isTorn && prompt ? (
              <PermissionRow request={prompt} onAnswer={c.answerPrompt} />
            ) : isTorn ? (
              <BookmarksBar ws={ws} nodes={tree.bar} onOpen={(u) => void call("open_url_here", { workspaceId: ws, url: u, ...winArg })} onManager={() => void ok("create_tab", { workspaceId: ws, ...winArg, url: "zorvane://bookmarks" }).then((d) => { if (d) void refresh(); })} />
            ) : (
              <BookmarksBar ws={ws} nodes={tree.bar} tree={tree.tree} onOpen={openStored} onManager={openManager} onMenuOpen={barMenuOpen} />
            )}
          </ChromeRow>
        )}
        <FindRow target={{ workspaceId: ws, ...(win !== null ? { windowId: win } : {}) }} activeTabId={active?.id ?? null} signal={findSignal} onClosed={() => setFindSignal(0)} />
      </div>
      <TabMenuLayer ws={ws} win={win ?? undefined} menu={menu} tabs={c.tabs} onClose={() => setMenu(null)} onChanged={() => void refresh()} onBookmarked={setStarred} />
      {bmMenu && (
        <Region name="bookmarks menu">
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setBmMenu(null)} />
          <BookmarksMenu ws={ws} entries={entries} style={{ left: bmMenu.left, top: bmMenu.top }} onOpen={openStored} onManager={() => { setBmMenu(null); openManager(); }} onClose={() => setBmMenu(null)} />
        </Region>
      )}
      {switcher && (
        <Region name="switcher">
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setSwitcher(false)} />
          <SwitcherMenu ws={ws} onClose={() => setSwitcher(false)} />
        </Region>
      )}
      {!isTorn && prompt && (
        <Region name="prompt">
          <PermissionCard request={prompt} top={chromeHeight} onAnswer={c.answerPrompt} />
        </Region>
      )}
      <InstallPrompt card={installCard} top={chromeHeight} onAnswer={ext.answer} />
      {tabNotices.problem !== null && (
        <Suspense fallback={null}>
          <ProblemReportDialog
            open
            onOpenChange={(o) => !o && tabNotices.closeProblem()}
            {...problemReportParts(liveBackend, tabNotices.stalls)}
            extras={tabNotices.stalls.map(stallLine)}
            about={tabNotices.problem}
          />
        </Suspense>
      )}
    </div>
  );
}
