// The bookmark manager, shown in a tab: the bar and "Other bookmarks" with their folders,
// search, rename, delete, new folders, moves by dragging and the import dialog. Drags run
// on pointer events (the engine hands the page's own drag and drop to the toolkit).
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { readNodes, type BookmarkNode } from "../../model/browsing/bookmarks";
import { call, ok, on } from "../../model/browsing/backend";
import { Icons } from "../../ui/lineIcons";
import { StarIcon } from "../../ui/homeIcons";
import {
  buildTree, childrenOf, CLOSED_ADDRESS_TITLE, displayTitle, dropMove, searchBookmarks, strandedNodes, targetOverRow,
  type DropTarget, type RootId,
} from "../../model/browsing/bookmarks";
import { ImportBookmarksDialog } from "./ImportBookmarksDialog";
import { hostOf, isOpenableAddress } from "../../model/browsing/logic";
import { SiteIcon } from "./SiteIcon";
import "./browsing.css";
import { Name, plainName } from "../../ui/Name";

const ROOT_INFO: { id: RootId; label: string; hint: string }[] = [
  { id: "bar", label: "Bookmarks bar", hint: "Shown on the bar in every tab of this workspace" },
  { id: "other", label: "Other bookmarks", hint: "Filed away - not on the bar" },
];

const DRAG_START_PX = 6;
const CLICK_DELAY_MS = 200;

interface Drag {
  id: string;
  kind: string;
  title: string;
  x: number;
  y: number;
  target: DropTarget;
}

export function BookmarkManager({ workspaceId }: { workspaceId: string }) {
  const ws = workspaceId;
  const [nodes, setNodes] = useState<BookmarkNode[]>([]);
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [renaming, setRenaming] = useState<{ id: string; kind: string; text: string } | null>(null);
  const [confirm, setConfirm] = useState<{ id: string; title: string } | null>(null);
  const [importing, setImporting] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const press = useRef<{ x: number; y: number; node: BookmarkNode } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const swallowClick = useRef(false);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback(() => {
    void call<unknown>("list_bookmark_tree", { workspaceId: ws }).then((p) => p !== undefined && setNodes(readNodes(p)));
  }, [ws]);
  useEffect(() => {
    load();
    const stops = [on<unknown>(`bookmarks-changed-${ws}`, load), on<unknown>("sync-applied", load)];
    return () => stops.forEach((s) => s());
  }, [ws, load]);
  useEffect(() => () => { if (clickTimer.current) clearTimeout(clickTimer.current); }, []);

  const tree = useMemo(() => buildTree(nodes), [nodes]);
  const stranded = useMemo(() => strandedNodes(tree, nodes), [tree, nodes]);
  const rootChildren = (id: RootId) => (id === "other" ? [...childrenOf(tree, "other"), ...stranded] : childrenOf(tree, id));

  const toggleFolder = (id: string) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const onRowClick = (n: BookmarkNode) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    if (clickTimer.current) return;
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      if (n.kind === "folder") toggleFolder(n.id);
      else if (n.url && isOpenableAddress(n.url)) void call("open_url_here", { workspaceId: ws, url: n.url });
    }, CLICK_DELAY_MS);
  };
  const onRowDoubleClick = (n: BookmarkNode) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    setRenaming({ id: n.id, kind: n.kind, text: n.title });
  };

  const saveRename = () => {
    if (!renaming) return;
    const title = renaming.text.trim();
    setRenaming(null);
    if (title === "") return;
    void call(renaming.kind === "folder" ? "rename_folder" : "rename_bookmark", { workspaceId: ws, id: renaming.id, title });
  };

  const newFolder = async (parentId: RootId) => {
    const made = readNodes([await call<unknown>("create_bookmark_folder", { workspaceId: ws, parentId, title: "New folder" })])[0];
    if (made) setRenaming({ id: made.id, kind: "folder", text: made.title });
  };

  // Dragging: a press arms it, 6 pixels of movement start it, the element under the
  // pointer names the target, and the release asks for the move.
  const targetAt = useCallback(
    (x: number, y: number, previous: DropTarget, draggedId: string): DropTarget => {
      const el = document.elementFromPoint(x, y) as HTMLElement | null;
      // The insertion line itself keeps the place it shows.
      if (el?.closest("[data-insert-line]")) return previous;
      const row = el?.closest<HTMLElement>("[data-node-id]");
      if (row) {
        const id = row.dataset.nodeId!;
        const node = tree.byId.get(id);
        if (id === draggedId || !node) return previous;
        const index = childrenOf(tree, node.parentId).findIndex((c) => c.id === id);
        if (index < 0) return previous;
        const r = row.getBoundingClientRect();
        return targetOverRow(node, index, r.height > 0 ? (y - r.top) / r.height : 0.5);
      }
      const body = el?.closest<HTMLElement>("[data-root-body]");
      if (body) {
        const root = body.dataset.rootBody!;
        return { kind: "insert", parentId: root, index: childrenOf(tree, root).length };
      }
      return null;
    },
    [tree],
  );

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      let d = dragRef.current;
      if (!d) {
        if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_START_PX) return;
        d = { id: p.node.id, kind: p.node.kind, title: displayTitle(p.node), x: e.clientX, y: e.clientY, target: null };
        document.body.classList.add("no-select");
      }
      d = { ...d, x: e.clientX, y: e.clientY, target: targetAt(e.clientX, e.clientY, d.target, d.id) };
      dragRef.current = d;
      setDrag(d);
    };
    const up = () => {
      const d = dragRef.current;
      press.current = null;
      dragRef.current = null;
      if (!d) return;
      document.body.classList.remove("no-select");
      swallowClick.current = true;
      setTimeout(() => { swallowClick.current = false; }, 0);
      setDrag(null);
      const m = dropMove(tree, d, d.target);
      if (m) void call("move_node", { workspaceId: ws, id: d.id, kind: d.kind, parentId: m.parentId, index: m.index });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [tree, ws, targetAt]);

  const insertLine = (parentId: string, index: number) =>
    drag?.target?.kind === "insert" && drag.target.parentId === parentId && drag.target.index === index ? (
      <div key={`line-${parentId}-${index}`} className="bmm-insert" data-insert-line=""><span>INSERT HERE</span></div>
    ) : null;

  const row = (n: BookmarkNode, depth: number): ReactNode => {
    const isFolder = n.kind === "folder";
    const url = n.url ?? "";
    const openable = isFolder || isOpenableAddress(url);
    const title = displayTitle(n);
    const open = expanded.has(n.id);
    const target = drag?.target?.kind === "folder" && drag.target.id === n.id;
    const moving = drag?.id === n.id;
    const editing = renaming?.id === n.id;
    return (
      <div
        key={n.id}
        className={"bmm-row" + (target ? " is-target" : "") + (moving ? " is-moving" : "") + (openable ? "" : " is-closed")}
        style={{ paddingLeft: 8 + depth * 24 }}
        data-node-id={n.id}
        data-testid={isFolder ? "bmm-folder-row" : "bmm-bookmark-row"}
        title={isFolder ? plainName(n.title) : openable ? plainName(url) : CLOSED_ADDRESS_TITLE}
        onPointerDown={(e) => {
          if (e.button !== 0 || renaming || (e.target as HTMLElement).closest("button, input")) return;
          press.current = { x: e.clientX, y: e.clientY, node: n };
        }}
        onDragStart={(e) => e.preventDefault()}
        onClick={(e) => !editing && !(e.target as HTMLElement).closest("button") && onRowClick(n)}
        onDoubleClick={(e) => !(e.target as HTMLElement).closest("button, input") && onRowDoubleClick(n)}
      >
        <span className="bmm-grip" title="Drag to move" aria-hidden="true">⠿</span>
        {isFolder ? (
          <>
            <button type="button" className="bmm-chevron" title={open ? "Collapse" : "Expand"} aria-label={open ? "Collapse" : "Expand"} onClick={() => toggleFolder(n.id)}>
              {open ? <Icons.down /> : <Icons.forward />}
            </button>
            <Icons.folder />
          </>
        ) : (
          <SiteIcon workspaceId={ws} url={hostOf(url) ? url : undefined} letterOf={n.title} size={20} />
        )}
        {editing ? (
          <span className="bmm-rename-row">
            <input
              className="bmm-rename-input"
              aria-label="Name"
              autoFocus
              value={renaming.text}
              onChange={(e) => setRenaming({ ...renaming, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter") saveRename();
                else if (e.key === "Escape") setRenaming(null);
              }}
            />
            <button type="button" className="bmm-small-btn" onClick={saveRename}>Save</button>
            <button type="button" className="bmm-small-btn" onClick={() => setRenaming(null)}>Cancel</button>
          </span>
        ) : (
          <>
            <span className={"bmm-title" + (isFolder ? " is-folder" : "")}>
              <Name text={title} />
              {moving && " - moving…"}
            </span>
            {isFolder ? (
              <span className="bmm-count">{childrenOf(tree, n.id).length}</span>
            ) : (
              <Name className="bmm-host" text={hostOf(url) ?? url} />
            )}
            <span className="bmm-actions">
              <button type="button" className="bmm-small-btn" onClick={() => setRenaming({ id: n.id, kind: n.kind, text: n.title })}>Rename</button>
              <button
                type="button"
                className="bmm-small-btn is-danger"
                onClick={() => (isFolder ? setConfirm({ id: n.id, title: n.title }) : void call("delete_bookmark", { workspaceId: ws, id: n.id }))}
              >
                Delete
              </button>
            </span>
          </>
        )}
      </div>
    );
  };

  // Rows of a parent and, for open folders, their children; each node drawn once.
  const rows = (list: readonly BookmarkNode[], parentId: string, depth: number, seen: Set<string>): ReactNode[] => {
    const out: ReactNode[] = [];
    list.forEach((n, i) => {
      if (seen.has(n.id)) return;
      seen.add(n.id);
      out.push(insertLine(parentId, i));
      out.push(row(n, depth));
      if (n.kind === "folder" && expanded.has(n.id)) {
        const kids = childrenOf(tree, n.id);
        out.push(<div key={`kids-${n.id}`}>{rows(kids, n.id, depth + 1, seen)}</div>);
      }
    });
    out.push(insertLine(parentId, list.length));
    return out;
  };

  const q = search.trim();
  const found = q ? searchBookmarks(nodes, q) : [];
  const seen = new Set<string>();

  return (
    <main className="browsing-page bmm-page" data-testid="bookmark-manager">
      <header className="bmm-header">
        <span className="bmm-header-icon" aria-hidden="true"><StarIcon filled /></span>
        <div className="bmm-header-text">
          <h1>Bookmarks</h1>
          <p>{drag ? <>Moving “<Name text={drag.title} />” - release over the bar to pin it</> : "Drag to reorder · move items between the bar and folders"}</p>
        </div>
        <label className="bmm-search">
          <span aria-hidden="true">⌕</span>
          <input value={search} placeholder="Search bookmarks" aria-label="Search bookmarks" onChange={(e) => setSearch(e.target.value)} />
        </label>
        <button type="button" className="bmm-header-btn" title="Import bookmarks from Chrome or Edge" onClick={() => setImporting(true)}>⇩ Import</button>
      </header>
      <section className="bmm-body">
        {q ? (
          found.length === 0 ? (
            <p className="browsing-empty">{`No bookmarks match “${plainName(search)}”.`}</p>
          ) : (
            <div className="bmm-section-body">{found.map((n) => row(n, 0))}</div>
          )
        ) : (
          ROOT_INFO.map((r) => {
            const kids = rootChildren(r.id);
            const dropHint = r.id === "bar" ? "Drop here to pin to the bar" : "Drop here to file it away";
            return (
              <section key={r.id} className={"bmm-section" + (drag && r.id === "bar" ? " is-dropzone" : "")} data-testid={`bmm-root-${r.id}`}>
                <div className="bmm-section-head">
                  <span className="bmm-root-icon" aria-hidden="true">{r.id === "bar" ? <StarIcon filled /> : <Icons.folder />}</span>
                  <div>
                    <h2>{r.label}</h2>
                    <p>{drag && r.id === "bar" ? "Drop here to pin to the bar" : r.hint}</p>
                  </div>
                  <button type="button" className="bmm-small-btn bmm-new-folder" title={`New folder in ${r.label}`} onClick={() => void newFolder(r.id)}>
                    + New folder
                  </button>
                </div>
                <div className="bmm-section-body" data-root-body={r.id}>
                  {kids.length === 0 ? (
                    <p className="bmm-empty">
                      {drag ? dropHint : r.id === "bar" ? "Empty - star a page or drag bookmarks here to put them on the bar." : "Empty - drag bookmarks here to file them away."}
                    </p>
                  ) : (
                    rows(kids, r.id, 0, seen)
                  )}
                </div>
              </section>
            );
          })
        )}
      </section>
      {drag && (
        <div className="bmm-chip" style={{ left: drag.x + 12, top: drag.y + 10 }} aria-hidden="true">
          {drag.kind === "folder" ? <Icons.folder /> : <Icons.globe />}
          <Name text={drag.title} />
          <span className="bmm-chip-badge">MOVING</span>
        </div>
      )}
      <ConfirmDialog
        open={confirm !== null}
        onOpenChange={(o) => !o && setConfirm(null)}
        title="Delete folder?"
        confirmLabel="Delete"
        confirmVariant="danger"
        onConfirm={() => {
          const c = confirm;
          setConfirm(null);
          if (c) void ok("delete_folder", { workspaceId: ws, id: c.id });
        }}
      >
        <p>
          “<Name text={confirm?.title ?? ""} />” and everything inside it will be permanently deleted.
        </p>
      </ConfirmDialog>
      {importing && <ImportBookmarksDialog workspaceId={ws} onClose={() => setImporting(false)} />}
    </main>
  );
}

export default BookmarkManager;
