// What the workspace window's toolbar and a torn window's toolbar share. A torn window is
// named by its id (`win`); the workspace window by null, which is how the commands tell
// the two apart.
import { useCallback, useEffect, type ReactNode } from "react";
import { StarIcon } from "../../ui/homeIcons";
import { InstallCardView } from "./parts";
import type { InstallCard } from "../../model/extensions/extensions";
import { call, has, MODIFIER, ok, on } from "../../model/browsing/backend";
import { FindBar, type FindTarget } from "./FindBar";
import { Icons } from "../../ui/lineIcons";
import { actionForKey } from "../../ui/keys";
import type { WindowTarget } from "./menu";
import { nameForPage } from "../../model/browsing/names";
import { Region } from "./Region";
import { runAction } from "./runner";
import { TabMenu } from "./TabMenu";
import type { Tab } from "../../model/browsing/tabs";
import type { Chrome } from "./useChrome";

export interface MenuState {
  tab: Tab;
  x: number;
  y: number;
  targets: WindowTarget[];
}

// The other windows a tab can move to, from `list_torn_windows`; `except` leaves out the
// window asking.
export function readTargets(p: unknown, except?: string): WindowTarget[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((t) =>
    t && typeof t === "object" && typeof (t as { id?: unknown }).id === "string" && (t as { id: string }).id !== except
      ? [{ id: (t as { id: string }).id, title: String((t as { title?: unknown }).title ?? "") }]
      : [],
  );
}

// The toolbar's actions, run for the window `torn` names.
export function useRunAction(o: {
  ws: string;
  torn: string | null;
  tabsRef: { current: Tab[] };
  refresh(): void | Promise<unknown>;
  blurAddress(): void;
  focusAddress(): void;
  openFind(): void;
  bookmark(url: string, title: string): void;
}) {
  const { ws, torn, tabsRef, refresh, blurAddress, focusAddress, openFind, bookmark } = o;
  return useCallback((action: string) => {
    // Typing in the field holds back the address of the tab about to open.
    if (action === "new-tab") blurAddress();
    void runAction(action, {
      ws,
      torn,
      tabs: tabsRef.current,
      ok,
      refresh: () => refresh(),
      focusAddress,
      openFind,
      bookmarkActive: () => {
        const a = tabsRef.current.find((t) => t.isActive);
        if (a) bookmark(a.url, a.title);
      },
    });
  }, [ws, torn, tabsRef, refresh, blurAddress, focusAddress, openFind, bookmark]);
}

// The keyboard's shortcuts and the page menu's actions on this window (`ctx-action-{key}`),
// with the window's other listeners, which go when it does.
export function useToolbarListeners(
  o: { ws: string; win: string | null; key: string; run(action: string): void; bookmark(url: string, title: string): void },
  more: () => (() => void)[],
  deps: readonly unknown[],
) {
  const { ws, win, key, run, bookmark } = o;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = actionForKey(e);
      if (!action) return;
      e.preventDefault();
      run(action);
    };
    document.addEventListener("keydown", onKey);
    const stops = [
      ...more(),
      on<unknown>(`ctx-action-${key}`, (p) => {
        if (!p || typeof p !== "object") return;
        const a = p as { action?: unknown; url?: unknown; title?: unknown };
        const url = typeof a.url === "string" ? a.url : "";
        const title = typeof a.title === "string" ? a.title : "";
        if (a.action === "bookmark") bookmark(url, title);
        else if (a.action === "sticky" && url) void call("add_sticky", { workspaceId: ws, name: nameForPage(url, title), url, icon: null });
        // "fill-login" is the toolbar key's (PasswordKey), which can ask for a pick.
      }),
    ];
    return () => {
      document.removeEventListener("keydown", onKey);
      stops.forEach((s) => s());
    };
  }, [ws, win, key, run, bookmark, ...deps]); // eslint-disable-line react-hooks/exhaustive-deps
}

// Whether the shown page is bookmarked; an answer for an address no longer shown is dropped.
export function useShownStarred(o: { ws: string; url: string; setStarred(b: boolean): void; needsCommand: boolean; version?: number }) {
  const { ws, url, setStarred, needsCommand, version = 0 } = o;
  useEffect(() => {
    setStarred(false);
    if (!/^https?:/i.test(url) || (needsCommand && !has("is_bookmarked"))) return;
    let live = true;
    void call<unknown>("is_bookmarked", { workspaceId: ws, url }).then((b) => live && setStarred(b === true));
    return () => {
      live = false;
    };
  }, [ws, url, version]); // eslint-disable-line react-hooks/exhaustive-deps
}

// Back, forward and reload, each shown when its command for this kind of window exists.
export function HistoryButtons({ commands, run, reload }: { commands: { back: string; forward: string }; run(action: string): void; reload: ReactNode }) {
  return (
    <>
      {has(commands.back) && <button type="button" className="chrome-btn" title="Back" aria-label="Back" onClick={() => run("back")}><Icons.back /></button>}
      {has(commands.forward) && <button type="button" className="chrome-btn" title="Forward" aria-label="Forward" onClick={() => run("forward")}><Icons.forward /></button>}
      {reload}
    </>
  );
}

export function ReloadButton({ command, run }: { command: string; run(action: string): void }) {
  return has(command) ? <button type="button" className="chrome-btn" title="Reload" aria-label="Reload" onClick={() => run("reload")}><Icons.reload /></button> : null;
}

// The star at the end of the address field for a web page; `otherwise` shows where the
// page cannot be starred from here.
export function BookmarkStar({ url, starred, onToggle, otherwise = null }: { url: string; starred: boolean; onToggle(): void; otherwise?: ReactNode }) {
  if (!has("toggle_bookmark") || !/^https?:/i.test(url)) return <>{otherwise}</>;
  return (
    <button
      type="button"
      className={"chrome-btn address-btn" + (starred ? " is-starred" : "")}
      title={starred ? "Remove bookmark" : `Bookmark this page (${MODIFIER}+D)`}
      aria-pressed={starred}
      onMouseDown={(e) => {
        e.preventDefault();
        onToggle();
      }}
    >
      <StarIcon filled={starred} />
    </button>
  );
}

export function ZoomReset({ zoom, ws, win }: { zoom: string | null; ws: string; win: string | null }) {
  if (!zoom || !has("zoom_active_tab")) return null;
  return (
    <button type="button" className="chrome-text-btn" title="Reset zoom to 100%" onClick={() => void call("zoom_active_tab", { workspaceId: ws, ...(win ? { windowId: win } : {}), action: "reset" })}>{zoom}</button>
  );
}

export function FindRow({ target, activeTabId, signal, onClosed }: { target: FindTarget; activeTabId: string | null; signal: number; onClosed(): void }) {
  if (signal <= 0) return null;
  return (
    <ChromeRow region="find" row="find">
      <FindBar target={target} activeTabId={activeTabId} openSignal={signal} onClosed={onClosed} />
    </ChromeRow>
  );
}

export function TabMenuLayer(props: { ws: string; win?: string; menu: MenuState | null; tabs: Tab[]; onClose(): void; onChanged(): void; onBookmarked(b: boolean): void }) {
  const { ws, win, menu, tabs, onClose, onChanged, onBookmarked } = props;
  if (!menu) return null;
  return (
    <Region name="menu">
      <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && onClose()} onContextMenu={(e) => { e.preventDefault(); onClose(); }} />
      <TabMenu ws={ws} win={win} tab={menu.tab} tabs={tabs} x={menu.x} y={menu.y} targets={menu.targets} onClose={onClose} onChanged={onChanged} onBookmarked={onBookmarked} />
    </Region>
  );
}

export function InstallPrompt({ card, top, onAnswer }: { card: InstallCard | undefined; top: number; onAnswer(id: number, allow: boolean): void }) {
  if (!card) return null;
  return (
    <Region name="prompt">
      <InstallCardView card={card} top={top} onAnswer={onAnswer} />
    </Region>
  );
}

// The address field as the chrome's state has it: the text shown and the editing it holds.
export function addressFields(c: Pick<Chrome, "address" | "setAddressText" | "startEditing" | "endEditing">) {
  return { text: c.address.text, onText: c.setAddressText, onFocus: c.startEditing, onBlur: c.endEditing };
}

// One row of the toolbar, in the region the layout measures it by.
export function ChromeRow({ region, row, children }: { region: string; row: "strip" | "nav" | "third" | "find"; children: ReactNode }) {
  return (
    <Region name={region}>
      <div className={`chrome-row chrome-${row}-row`}>{children}</div>
    </Region>
  );
}
