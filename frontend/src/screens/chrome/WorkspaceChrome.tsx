// The workspace window's toolbar view: tab strip with the window buttons, navigation row
// with the address and its notices, the find bar, and the overlays (tab menu, permission
// card) for which the view is stretched over the whole window.
import "./chrome.css";
import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { invoke } from "../../bridge/index";
import { anchorOf } from "../../ui/anchor";
import { useHideHints } from "../../ui/hints";
import { DownloadsButton } from "../browsing/DownloadsButton";
import type { Suggestion } from "../browsing/suggestions";
import { showsBar, toolbarRoute } from "../browsing/bookmarks";
import { routeAddress, zoomText } from "./address";
import { BookmarksMenu, readEntries, type BarEntry } from "./BookmarkMenus";
import { BookmarksBar, useBookmarkTree } from "./BookmarksBar";
import { AddressBar, useAddressFocus } from "./AddressBar";
import { call, has, ok, on, windowLabel } from "./backend";
import { Icons } from "./icons";
import { KNOWN_ACTIONS } from "./keys";
import { ExpansionController } from "./layout";
import { noticeOver } from "./notices";
import { TabNoticeCover, useTabNotices } from "./TabNotices";
import { PermissionCard } from "./Prompts";
import { Region } from "./Region";
import { SwitcherButton, SwitcherMenu } from "./Switcher";
import { TabStrip } from "./TabStrip";
import { clickSwitches, hostOf, type Tab } from "./tabs";
import { BookmarkStar, ChromeRow, FindRow, addressFields, HistoryButtons, InstallPrompt, ReloadButton, TabMenuLayer, ZoomReset, readTargets, useRunAction, useShownStarred, useToolbarListeners, type MenuState } from "./ToolbarParts";
import { useChrome } from "./useChrome";
import { useHeightReport, useNoContextMenu } from "./useChromeFrame";
import { suspectHintAllowed } from "../extensions/extensions";
import { ToolbarExtensions } from "../extensions/ToolbarExtensions";
import { useToolbarExtensions } from "../extensions/useToolbarExtensions";
import { ToolButtons } from "./tools";
import { ToolbarTimer } from "../timetrack/ToolbarTimer";
import { PomodoroPill } from "../timetrack/Pomodoro";

const REPAIRED_MS = 7000;

export default function WorkspaceChrome({ workspaceId }: { workspaceId: string }) {
  const ws = workspaceId;
  const c = useChrome({ ws, win: ws, torn: false });
  const ext = useToolbarExtensions(ws, ws);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [switcher, setSwitcher] = useState(false);
  const [findSignal, setFindSignal] = useState(0);
  const [extHint, setExtHint] = useState(false);
  const [repaired, setRepaired] = useState<string | null>(null);
  const [starred, setStarred] = useState(false);
  const [bmMenu, setBmMenu] = useState<{ left: number; top: number } | null>(null);
  const [entries, setEntries] = useState<BarEntry[]>([]);
  const tree = useBookmarkTree(ws, true);
  const chromeRef = useRef<HTMLDivElement>(null);
  const addressRef = useRef<HTMLInputElement>(null);
  const focusAddress = useAddressFocus(addressRef);
  const label = windowLabel(ws);
  const expansion = useRef<ExpansionController | null>(null);
  if (!expansion.current) expansion.current = new ExpansionController((expanded) => void call("set_toolbar_expanded", { workspaceId: ws, expanded }));

  useNoContextMenu();
  const [chromeHeight, setChromeHeight] = useState(0);
  useHeightReport(chromeRef, (height) => {
    setChromeHeight(height);
    void call("set_chrome_height", { workspaceId: ws, height });
  });

  // A reloaded view never leaves the window covered.
  useEffect(() => expansion.current!.start(), []);
  useEffect(() => expansion.current!.setOverlay("menu", menu !== null), [menu]);
  useEffect(() => expansion.current!.setOverlay("switcher", switcher), [switcher]);
  useEffect(() => expansion.current!.setOverlay("bookmarks-menu", bmMenu !== null), [bmMenu]);
  const pomodoroOverlay = useCallback((open: boolean) => expansion.current?.setOverlay("pomodoro", open), []);
  const timerOverlay = useCallback((name: string, open: boolean) => expansion.current?.setOverlay(name, open), []);
  const barMenuOpen = useCallback((open: boolean) => expansion.current?.setOverlay("bookmarks-bar", open), []);
  useEffect(() => expansion.current!.setPrompts(c.prompts.length + ext.cards.length), [c.prompts.length, ext.cards.length]);
  useHideHints(menu !== null || switcher || c.prompts.length + ext.cards.length > 0);
  // A prompt that comes closes the open menu.
  const promptCount = useRef(0);
  useEffect(() => {
    if (c.prompts.length > promptCount.current) {
      setMenu(null);
      setSwitcher(false);
    }
    promptCount.current = c.prompts.length;
  }, [c.prompts.length]);

  useEffect(() => {
    void call("reveal_active_tab", { workspaceId: ws });
  }, [ws]);

  const openFind = useCallback(() => {
    if (has("open_find")) void call("open_find", { workspaceId: ws, windowId: null });
    else if (has("find_start")) setFindSignal((n) => n + 1);
  }, [ws]);

  const bookmark = useCallback((url: string, title: string) => {
    if (!/^https?:/i.test(url)) return;
    void call<unknown>("toggle_bookmark", { workspaceId: ws, url, title: title || hostOf(url) }).then((b) => typeof b === "boolean" && setStarred(b));
  }, [ws]);

  const blurAddress = useCallback(() => addressRef.current?.blur(), []);
  const run = useRunAction({ ws, torn: null, tabsRef: c.tabsRef, refresh: c.refresh, blurAddress, focusAddress, openFind, bookmark });

  useToolbarListeners({ ws, win: null, key: ws, run, bookmark }, () => [
    on<unknown>(`shortcut-${ws}`, (a) => typeof a === "string" && KNOWN_ACTIONS.has(a) && run(a)),
    on<unknown>(`find-open-${ws}`, () => has("find_start") && setFindSignal((n) => n + 1)),
    on<unknown>(`chrome-blur-${ws}`, () => {
      addressRef.current?.blur();
      setMenu(null);
      setSwitcher(false);
      setBmMenu(null);
    }),
    on<unknown>(`ext-suspect-${ws}`, () => setExtHint(true)),
    on<unknown>("workspace-autorepaired", (p) => {
      const o = p && typeof p === "object" ? (p as { workspaceId?: unknown; name?: unknown }) : null;
      if (!o || o.workspaceId !== ws || !document.hasFocus()) return;
      const name = typeof o.name === "string" ? o.name : "";
      setRepaired(name ? `Repaired ${name}'s browser storage` : "Repaired browser storage");
    }),
  ], []);

  useEffect(() => {
    if (!repaired) return;
    const t = setTimeout(() => setRepaired(null), REPAIRED_MS);
    return () => clearTimeout(t);
  }, [repaired]);

  const active = c.active;
  const tabNotices = useTabNotices(active);
  const suggestionsOpen = useCallback((open: boolean) => expansion.current?.setOverlay("suggestions", open), []);
  // An open tab is switched to (its window brought forward when it is another); anything
  // else goes where a typed address goes.
  const pickSuggestion = (s: Suggestion) => {
    addressRef.current?.blur();
    if (s.kind === "tab" && s.tabId) {
      const windowId = s.windowId ?? ws;
      void ok("switch_tab", { workspaceId: ws, tabId: s.tabId, windowId }).then((done) => {
        if (done) void c.refresh();
        if (done && windowId !== ws) void call("focus_window", { label: windowId });
      });
      return;
    }
    submit(s.url);
  };
  // Whether the shown page is bookmarked, asked again after any change of the tree; an
  // answer for an address no longer shown is dropped.
  const shownUrl = active?.url ?? "";
  const [treeVersion, setTreeVersion] = useState(0);
  useEffect(() => {
    const loadEntries = () => void call<unknown>("list_bookmarks", { workspaceId: ws }).then((p) => p !== undefined && setEntries(readEntries(p)));
    loadEntries();
    const bump = () => {
      setTreeVersion((n) => n + 1);
      tree.reload();
      loadEntries();
    };
    const stops = [on<unknown>(`bookmarks-changed-${ws}`, bump), on<unknown>("sync-applied", bump)];
    return () => stops.forEach((s) => s());
  }, [ws, tree.reload]); // eslint-disable-line react-hooks/exhaustive-deps
  useShownStarred({ ws, url: shownUrl, setStarred, needsCommand: true, version: treeVersion });

  const openMenu = async (tab: Tab, x: number, y: number) => {
    const targets = readTargets(await call<unknown>("list_torn_windows", { workspaceId: ws }));
    setMenu({ tab, x, y, targets });
  };

  // A stored address opens by the toolbar's rule; the dropdowns close first.
  const openStored = (url: string) => {
    setBmMenu(null);
    const route = toolbarRoute(url, c.tabsRef.current.find((t) => t.isActive)?.url ?? "", ws);
    if (!route || !has(route.command)) return;
    void ok(route.command, route.args).then((done) => { if (done && route.command === "create_tab") void c.refresh(); });
  };
  const openManager = () => run("bookmarks");

  const submit = (text: string) => {
    const route = routeAddress(text, ws, c.tabsRef.current, null);
    if (!route || !has(route.command)) return;
    addressRef.current?.blur();
    void ok(route.command, route.args).then((done) => { if (done && route.command === "create_tab") void c.refresh(); });
  };

  const onEmptyStrip = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", { label }).catch(() => {});
    else invoke("plugin:window|start_dragging", { label }).catch(() => {});
  };

  const activeUnresponsive = !!active && c.marks.unresponsive.has(active.id);
  const notice = noticeOver(activeUnresponsive, tabNotices.stallVisible, extHint && suspectHintAllowed(ext.rows), repaired !== null, tabNotices.blockedVisible, tabNotices.alert !== null);
  const loadingActive = !!active && c.marks.loading.has(active.id);
  const zoom = zoomText(c.zoom);
  const live = c.tabs.filter((t) => c.marks.capturing.has(t.id));
  const homepage = c.workspace?.homepageUrl ?? "";
  const prompt = c.prompts[0];
  // Install cards wait behind the permission prompts.
  const installCard = prompt ? undefined : ext.cards[0];
  const canSwitch = has("open_workspace") && has("close_workspace") && has("list_workspaces");
  const style = { "--chrome": c.colour } as CSSProperties;

  const cover =
    notice === "unresponsive" || notice === "stall" || notice === "blocked" || notice === "alert" ? (
      <TabNoticeCover
        kind={notice}
        active={active}
        notices={tabNotices}
        reload={has("workspace_reload") ? () => void call("workspace_reload", { workspaceId: ws }) : undefined}
        dismissUnresponsive={(id) => c.setUnresponsive(id, false)}
      />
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

  return (
    <div className="chrome-view" style={style} data-testid="workspace-toolbar">
      <div className="chrome" ref={chromeRef}>
        <ChromeRow region="strip" row="strip">
          <TabStrip
            tabs={c.tabs}
            marks={c.marks}
            mail={c.mail}
            onSwitch={(t) => clickSwitches(c.tabs, t.id, false) && void ok("switch_tab", { workspaceId: ws, tabId: t.id }).then((d) => { if (d) void c.refresh(); })}
            onClose={(t) => void ok("close_tab", { workspaceId: ws, tabId: t.id }).then((d) => { if (d) void c.refresh(); })}
            onNew={() => run("new-tab")}
            onMenu={(t, x, y) => void openMenu(t, x, y)}
            onReorder={(ids) => void ok("reorder_tabs", { tabIds: ids }).then((d) => { if (d) void c.refresh(); })}
            onEmptyMouseDown={onEmptyStrip}
            lead={
              canSwitch && c.workspace ? (
                <SwitcherButton name={c.workspace.name} open={switcher} onToggle={() => { setMenu(null); setSwitcher((o) => !o); }} />
              ) : undefined
            }
          />
          <div className="chrome-window-buttons">
            <PomodoroPill onOverlay={pomodoroOverlay} />
            <button type="button" className="chrome-btn" title="Minimise" aria-label="Minimise" onClick={() => invoke("plugin:window|minimize", { label }).catch(() => {})}><Icons.minimise /></button>
            <button type="button" className="chrome-btn" title="Maximise" aria-label="Maximise" onClick={() => invoke("plugin:window|toggle_maximize", { label }).catch(() => {})}><Icons.maximise /></button>
            <button type="button" className="chrome-btn chrome-btn-close" title="Close" aria-label="Close" onClick={() => invoke("plugin:window|close", { label }).catch(() => {})}><Icons.close /></button>
          </div>
        </ChromeRow>
        <ChromeRow region="navigation" row="nav">
          <HistoryButtons
            commands={{ back: "workspace_go_back", forward: "workspace_go_forward" }}
            run={run}
            reload={
              loadingActive && active && has("stop_loading") ? (
                <button type="button" className="chrome-btn" title="Stop loading" aria-label="Stop loading" onClick={() => void call("stop_loading", { tabId: active.id })}><Icons.stop /></button>
              ) : (
                <ReloadButton command="workspace_reload" run={run} />
              )
            }
          />
          {homepage && has("navigate_workspace") && (
            <button type="button" className="chrome-btn" title="Home" aria-label="Home" onClick={() => void call("navigate_workspace", { workspaceId: ws, url: homepage })}><Icons.home /></button>
          )}
          <AddressBar
            ref={addressRef}
            {...addressFields(c)}
            onSubmit={submit}
            suggest={{
              workspaceId: ws,
              blocked: menu !== null || switcher,
              onPick: pickSuggestion,
              onOpenChange: suggestionsOpen,
            }}
            cover={cover}
            after={
              <BookmarkStar
                url={active?.url ?? ""}
                starred={starred}
                onToggle={() => active && bookmark(active.url, active.title)}
                otherwise={starred ? <span className="address-star" title="Bookmarked"><Icons.star /></span> : null}
              />
            }
          />
          {has("list_bookmarks") && (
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
          <ZoomReset zoom={zoom} ws={ws} win={null} />
          <ToolButtons ws={ws} />
          <ToolbarTimer ws={ws} workspaceName={c.workspace?.name ?? ""} activeUrl={active?.url ?? null} onOverlay={timerOverlay} />
          {has("list_downloads") && <DownloadsButton workspaceId={ws} accent={c.colour} />}
          <ToolbarExtensions ws={ws} rows={ext.rows} activeUrl={active?.url ?? null} />
          {live.length > 0 && (
            <button
              type="button"
              className="chrome-live"
              title={`${live.length} tab${live.length === 1 ? "" : "s"} using your camera or microphone - click to go there`}
              onClick={() => void ok("switch_tab", { workspaceId: ws, tabId: live[0].id }).then((d) => { if (d) void c.refresh(); })}
            >
              LIVE
            </button>
          )}
        </ChromeRow>
        {tree.available && showsBar(active?.url, homepage) && (
          <ChromeRow region="third row" row="third">
            <BookmarksBar ws={ws} nodes={tree.bar} tree={tree.tree} onOpen={openStored} onManager={openManager} onMenuOpen={barMenuOpen} />
          </ChromeRow>
        )}
        <FindRow target={{ workspaceId: ws }} activeTabId={active?.id ?? null} signal={findSignal} onClosed={() => setFindSignal(0)} />
      </div>
      <TabMenuLayer ws={ws} menu={menu} tabs={c.tabs} onClose={() => setMenu(null)} onChanged={() => void c.refresh()} onBookmarked={setStarred} />
      {bmMenu && (
        <Region name="bookmarks menu">
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setBmMenu(null)} />
          <BookmarksMenu ws={ws} entries={entries} style={{ left: bmMenu.left, top: bmMenu.top }} onOpen={openStored} onManager={() => { setBmMenu(null); openManager(); }} />
        </Region>
      )}
      {switcher && (
        <Region name="switcher">
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setSwitcher(false)} />
          <SwitcherMenu ws={ws} onClose={() => setSwitcher(false)} />
        </Region>
      )}
      {prompt && (
        <Region name="prompt">
          <PermissionCard request={prompt} top={chromeHeight} onAnswer={c.answerPrompt} />
        </Region>
      )}
      <InstallPrompt card={installCard} top={chromeHeight} onAnswer={ext.answer} />
    </div>
  );
}

