// The torn window's bookmarks bar: as many leading nodes of the bar as fit, the rest
// behind an overflow button that opens the bookmark manager.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { call, has, MODIFIER } from "./backend";
import { Icons } from "./icons";
import { barFit } from "./layout";
import { hostOf } from "./tabs";

export interface BookmarkNode {
  id: string;
  parentId: string;
  position: number;
  kind: string;
  title: string;
  url: string | null;
}

export function readNodes(p: unknown): BookmarkNode[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((n) => {
    if (!n || typeof n !== "object") return [];
    const o = n as Record<string, unknown>;
    if (typeof o.id !== "string") return [];
    return [{
      id: o.id,
      parentId: typeof o.parentId === "string" ? o.parentId : "other",
      position: typeof o.position === "number" ? o.position : 0,
      kind: typeof o.kind === "string" ? o.kind : "bookmark",
      title: typeof o.title === "string" ? o.title : "",
      url: typeof o.url === "string" ? o.url : null,
    }];
  });
}

export function useBookmarkTree(ws: string) {
  const [nodes, setNodes] = useState<BookmarkNode[]>([]);
  const reload = useCallback(() => {
    if (!ws) return;
    void call<unknown>("list_bookmark_tree", { workspaceId: ws }).then((p) => p !== undefined && setNodes(readNodes(p)));
  }, [ws]);
  useEffect(reload, [reload]);
  const bar = useMemo(() => nodes.filter((n) => n.parentId === "bar").sort((a, b) => a.position - b.position), [nodes]);
  return useMemo(() => ({ bar, reload, available: has("list_bookmark_tree") }), [bar, reload]);
}

export function BookmarksBar({ nodes, onOpen, onManager }: { ws: string; nodes: readonly BookmarkNode[]; onOpen(url: string): void; onManager(): void }) {
  const barRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(nodes.length);
  const [title, setTitle] = useState<string | null>(null);

  useLayoutEffect(() => {
    const bar = barRef.current;
    const hidden = measureRef.current;
    if (!bar || !hidden) return;
    const fit = () => {
      const widths = Array.from(hidden.children).map((c) => (c as HTMLElement).getBoundingClientRect().width);
      const f = barFit(widths, bar.getBoundingClientRect().width);
      setShown(f.shown);
      setTitle(f.title);
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(fit);
    o.observe(bar);
    return () => o.disconnect();
  }, [nodes]);

  const item = (n: BookmarkNode) =>
    n.kind === "folder" ? (
      <button key={n.id} type="button" className="bm-item" title={`${n.title} — open in the bookmark manager`} onClick={onManager}>
        <Icons.folder /> <bdi>{n.title}</bdi> <Icons.down />
      </button>
    ) : (
      <button key={n.id} type="button" className="bm-item" title={n.url ?? ""} onClick={() => n.url && onOpen(n.url)}>
        <Icons.globe /> <bdi>{n.title || hostOf(n.url ?? "") || n.url}</bdi>
      </button>
    );

  return (
    <div className="bm-row">
      <div className="bm-bar" ref={barRef}>
        {nodes.length === 0 ? <span className="bm-hint">Bookmark pages with the ☆ to pin them here</span> : nodes.slice(0, shown).map(item)}
        {title && <button type="button" className="bm-item bm-more" title={title} onClick={onManager}>»</button>}
        <div className="bm-measure" ref={measureRef} aria-hidden="true">{nodes.map(item)}</div>
      </div>
      <button type="button" className="bm-item" title={`Open the bookmark manager (${MODIFIER}+Shift+O)`} onClick={onManager}>
        <Icons.star /> Bookmarks
      </button>
    </div>
  );
}
