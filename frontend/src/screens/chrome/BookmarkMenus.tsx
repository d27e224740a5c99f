// The workspace toolbar's bookmark dropdowns: a folder's (or the overflow's) nodes, and the
// "Bookmarks" menu of the bar's bookmarks with rename and delete.
import { useRef, useState, type CSSProperties, type ReactNode } from "react";
import { childrenOf, CLOSED_ADDRESS_TITLE, displayTitle, type BarEntry, type BookmarkNode, type Tree } from "../../model/browsing/bookmarks";
import { isOpenableAddress } from "../../model/browsing/logic";
import { SiteIcon } from "./parts";
import { call, MODIFIER } from "../../model/browsing/backend";
import { Icons } from "../../ui/lineIcons";
import { Name, plainName } from "../../ui/Name";
import { useEscapeCloses } from "../../ui/panelWindow";

// Nodes listed recursively: a folder as a header above its children one level deeper. Each
// folder is listed once, so a loop in the stored links ends.
export function BookmarkFolderMenu({ ws, tree, items, style, onOpen, onClose }: { ws: string; tree: Tree; items: readonly BookmarkNode[]; style?: CSSProperties; onOpen(url: string): void; onClose(): void }) {
  const own = useRef<HTMLDivElement | null>(null);
  useEscapeCloses(onClose, { own });
  const seen = new Set<string>();
  const rows: ReactNode[] = [];
  const walk = (list: readonly BookmarkNode[], depth: number) => {
    for (const n of list) {
      if (seen.has(n.id)) continue;
      seen.add(n.id);
      const pad = { paddingLeft: 10 + depth * 12 };
      if (n.kind === "folder") {
        rows.push(
          <div key={n.id} className="bm-menu-head" style={pad}>
            <Icons.folder /> <Name text={n.title} />
          </div>,
        );
        walk(childrenOf(tree, n.id), depth + 1);
      } else {
        const url = n.url ?? "";
        const openable = isOpenableAddress(url);
        rows.push(
          <button
            key={n.id}
            type="button"
            role="menuitem"
            className="menu-item"
            style={pad}
            title={openable ? plainName(url) : CLOSED_ADDRESS_TITLE}
            disabled={!openable}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              onOpen(url);
            }}
          >
            <SiteIcon workspaceId={ws} url={url} letterOf={displayTitle(n)} size={16} />
            <Name text={displayTitle(n)} />
          </button>,
        );
      }
    }
  };
  walk(items, 0);
  return (
    <div ref={own} className="tab-menu bm-menu" role="menu" style={style} data-testid="bookmark-folder-menu">
      {rows.length === 0 ? <div className="bm-menu-empty">Empty</div> : rows}
    </div>
  );
}

export { readEntries, type BarEntry } from "../../model/browsing/bookmarks";

// The "Bookmarks" dropdown's list; the button itself lives in the toolbar, which owns the
// open state (it counts among the toolbar's dropdowns). Escape closes it, as the toolbar's
// other menus close; in the rename box it only ends the rename.
export function BookmarksMenu({ ws, entries, style, onOpen, onManager, onClose }: { ws: string; entries: readonly BarEntry[]; style?: CSSProperties; onOpen(url: string): void; onManager(): void; onClose(): void }) {
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const own = useRef<HTMLDivElement | null>(null);
  useEscapeCloses(onClose, { own });
  const finish = (e: BarEntry, text: string) => {
    setRenaming(null);
    const title = text.trim() === "" ? e.title : text.trim();
    void call("rename_bookmark", { workspaceId: ws, id: e.id, title });
  };
  return (
    <div ref={own} className="tab-menu bm-menu bm-dropdown" role="menu" style={style} data-testid="bookmarks-menu">
      <div className="bm-menu-title">Bookmarks</div>
      {entries.length === 0 && <div className="bm-menu-empty">No bookmarks yet — click ☆ to add this page.</div>}
      {entries.map((e) => {
        const label = displayTitle(e);
        if (renaming?.id === e.id) {
          return (
            <div key={e.id} className="bm-menu-row">
              <input
                className="bm-rename"
                aria-label="Bookmark name"
                autoFocus
                value={renaming.text}
                onChange={(ev) => setRenaming({ id: e.id, text: ev.target.value })}
                onKeyDown={(ev) => {
                  if (ev.key === "Enter") finish(e, renaming.text);
                  else if (ev.key === "Escape") {
                    ev.preventDefault();
                    setRenaming(null);
                  }
                }}
                onBlur={() => setRenaming(null)}
              />
            </div>
          );
        }
        const openable = isOpenableAddress(e.url);
        return (
          <div key={e.id} className="bm-menu-row" data-testid="bookmarks-menu-entry">
            <button type="button" role="menuitem" className="menu-item" title={openable ? plainName(e.url) : CLOSED_ADDRESS_TITLE} disabled={!openable} onClick={() => onOpen(e.url)}>
              <SiteIcon workspaceId={ws} url={e.url} letterOf={label} size={16} />
              <Name text={label} />
            </button>
            <span className="bm-menu-actions">
              <button type="button" className="chrome-btn" title="Rename" aria-label="Rename" onClick={() => setRenaming({ id: e.id, text: e.title })}>✎</button>
              <button type="button" className="chrome-btn" title="Delete" aria-label="Delete" onClick={() => void call("delete_bookmark", { workspaceId: ws, id: e.id })}><Icons.close /></button>
            </span>
          </div>
        );
      })}
      <div className="menu-sep" role="separator" />
      <button type="button" role="menuitem" className="menu-item" onClick={onManager}>
        <span>Bookmark manager</span>
        <span className="menu-key">{`${MODIFIER}+Shift+O`}</span>
      </button>
    </div>
  );
}
