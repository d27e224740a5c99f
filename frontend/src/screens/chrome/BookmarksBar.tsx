// The bookmarks bar of both toolbars: as many leading nodes of the bar as fit, the rest
// behind an overflow button.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { buildTree, childrenOf, CLOSED_ADDRESS_TITLE, displayTitle, overflowTitle, readNodes, type BookmarkNode, type Tree } from "../../model/browsing/bookmarks";
import { isOpenableAddress } from "../../model/browsing/logic";
import { SiteIcon } from "./parts";
import { BookmarkFolderMenu } from "./BookmarkMenus";
import { call, has, MODIFIER, on } from "../../model/browsing/backend";
import { Icons } from "../../ui/lineIcons";
import { barFit } from "./layout";
import { Name, plainName } from "../../ui/Name";

export { readNodes, type BookmarkNode } from "../../model/browsing/bookmarks";

export function useBookmarkTree(ws: string, alsoOnSync = false) {
  const [nodes, setNodes] = useState<BookmarkNode[]>([]);
  const reload = useCallback(() => {
    if (!ws) return;
    void call<unknown>("list_bookmark_tree", { workspaceId: ws }).then((p) => p !== undefined && setNodes(readNodes(p)));
  }, [ws]);
  useEffect(reload, [reload]);
  useEffect(() => {
    if (!alsoOnSync) return;
    return on<unknown>("sync-applied", reload);
  }, [alsoOnSync, reload]);
  const tree = useMemo(() => buildTree(nodes), [nodes]);
  const bar = useMemo(() => childrenOf(tree, "bar"), [tree]);
  return useMemo(() => ({ nodes, tree, bar, reload, available: has("list_bookmark_tree") }), [nodes, tree, bar, reload]);
}

type OpenMenu = { key: string; items: readonly BookmarkNode[]; left: number; top: number } | null;

// The bar's nodes in position order. With a tree (the workspace toolbar) folders and the
// overflow open menus over the page; without one (torn windows) they open the manager.
export function BookmarksBar({
  ws,
  nodes,
  tree,
  onOpen,
  onManager,
  onMenuOpen,
}: {
  ws: string;
  nodes: readonly BookmarkNode[];
  tree?: Tree;
  onOpen(url: string): void;
  onManager(): void;
  onMenuOpen?(open: boolean): void;
}) {
  const barRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(nodes.length);
  const [hidden, setHidden] = useState(0);
  const [menu, setMenu] = useState<OpenMenu>(null);

  useLayoutEffect(() => {
    const bar = barRef.current;
    const measure = measureRef.current;
    if (!bar || !measure) return;
    const fit = () => {
      const widths = Array.from(measure.children).map((c) => (c as HTMLElement).getBoundingClientRect().width);
      const f = barFit(widths, bar.getBoundingClientRect().width);
      setShown(f.shown);
      setHidden(f.hidden);
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(fit);
    o.observe(bar);
    return () => o.disconnect();
  }, [nodes]);

  useEffect(() => onMenuOpen?.(menu !== null), [menu, onMenuOpen]);
  // A bar that goes away (another page shown) takes its open menu with it.
  useEffect(() => () => onMenuOpen?.(false), [onMenuOpen]);
  // A new tree closes a menu whose folder may have gone.
  useEffect(() => setMenu(null), [nodes]);
  // The overflow's list is the tail that did not fit: a new split closes it.
  useEffect(() => setMenu((m) => (m?.key === "»" ? null : m)), [shown]);

  const toggle = (key: string, items: readonly BookmarkNode[], el: HTMLElement) => {
    if (menu?.key === key) return setMenu(null);
    const r = el.getBoundingClientRect();
    setMenu({ key, items, left: Math.max(4, Math.min(r.left, window.innerWidth - 264)), top: r.bottom + 2 });
  };

  const item = (n: BookmarkNode, live: boolean) => {
    if (n.kind === "folder") {
      const title = tree ? n.title : `${n.title} — open in the bookmark manager`;
      return (
        <button
          key={n.id}
          type="button"
          className={"bm-item" + (menu?.key === n.id ? " is-open" : "")}
          title={plainName(title)}
          data-testid={live ? "bm-folder" : undefined}
          onClick={(e) => (tree ? toggle(n.id, childrenOf(tree, n.id), e.currentTarget) : onManager())}
        >
          <Icons.folder /> <Name text={n.title} /> <Icons.down />
        </button>
      );
    }
    const url = n.url ?? "";
    const openable = isOpenableAddress(url);
    return (
      <button
        key={n.id}
        type="button"
        className="bm-item"
        title={openable ? plainName(url) : CLOSED_ADDRESS_TITLE}
        disabled={!openable}
        data-testid={live ? "bm-bookmark" : undefined}
        onClick={() => onOpen(url)}
      >
        <SiteIcon workspaceId={ws} url={url} letterOf={displayTitle(n)} size={14} /> <Name text={displayTitle(n)} />
      </button>
    );
  };

  const moreTitle = hidden > 0 ? (tree ? overflowTitle(hidden) : `${hidden} more — open the bookmark manager`) : null;

  return (
    <div className="bm-row">
      <div className="bm-bar" ref={barRef}>
        {nodes.length === 0 ? <span className="bm-hint">Bookmark pages with the ☆ to pin them here</span> : nodes.slice(0, shown).map((n) => item(n, true))}
        {moreTitle && (
          <button
            type="button"
            className={"bm-item bm-more" + (menu?.key === "»" ? " is-open" : "")}
            title={moreTitle}
            aria-label={moreTitle}
            onClick={(e) => (tree ? toggle("»", nodes.slice(shown), e.currentTarget) : onManager())}
          >
            »
          </button>
        )}
        <div className="bm-measure" ref={measureRef} aria-hidden="true">{nodes.map((n) => item(n, false))}</div>
      </div>
      <button type="button" className="bm-item" title={`Open the bookmark manager (${MODIFIER}+Shift+O)`} onClick={onManager}>
        <Icons.star /> Bookmarks
      </button>
      {menu && tree && (
        <>
          <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setMenu(null)} />
          <BookmarkFolderMenu
            ws={ws}
            tree={tree}
            items={menu.items}
            style={{ left: menu.left, top: menu.top }}
            onOpen={(u) => {
              setMenu(null);
              onOpen(u);
            }}
            onClose={() => setMenu(null)}
          />
        </>
      )}
    </div>
  );
}
