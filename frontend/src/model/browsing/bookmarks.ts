// The bookmark tree as the screens read it: children in position order, walks that stay
// finite whatever the stored parent links say, the manager's drop rules and the toolbar's
// navigation rule. Kept apart from the screens so the rules can be tested on their own.
import { hostOf, isOpenableAddress } from "./logic";

export const ROOTS = ["bar", "other"] as const;
export type RootId = (typeof ROOTS)[number];

export interface Tree {
  byId: Map<string, BookmarkNode>;
  children: Map<string, BookmarkNode[]>;
}

// Groups the nodes by parent; each group sorted by position, equal positions keeping the
// reply's order (folders come first in it).
export function buildTree(nodes: readonly BookmarkNode[]): Tree {
  const byId = new Map<string, BookmarkNode>();
  const children = new Map<string, BookmarkNode[]>();
  for (const n of nodes) {
    if (byId.has(n.id)) continue;
    byId.set(n.id, n);
    const list = children.get(n.parentId);
    if (list) list.push(n);
    else children.set(n.parentId, [n]);
  }
  for (const list of children.values()) list.sort((a, b) => a.position - b.position);
  return { byId, children };
}

export function childrenOf(tree: Tree, parentId: string): BookmarkNode[] {
  return tree.children.get(parentId) ?? [];
}

// Every folder and bookmark below a folder, each once even when the links form a loop.
export function descendantsOf(tree: Tree, folderId: string): Set<string> {
  const seen = new Set<string>();
  const stack = [folderId];
  while (stack.length > 0) {
    const id = stack.pop()!;
    for (const c of childrenOf(tree, id)) {
      if (seen.has(c.id) || c.id === folderId) continue;
      seen.add(c.id);
      if (c.kind === "folder") stack.push(c.id);
    }
  }
  return seen;
}

// Nodes that no root reaches (a parent missing, or a loop written by another device): the
// manager lists them at the end of "Other bookmarks", each loop entered once.
export function strandedNodes(tree: Tree, nodes: readonly BookmarkNode[]): BookmarkNode[] {
  const reached = new Set<string>();
  for (const r of ROOTS) {
    for (const c of childrenOf(tree, r)) {
      reached.add(c.id);
      if (c.kind === "folder") for (const d of descendantsOf(tree, c.id)) reached.add(d);
    }
  }
  const out: BookmarkNode[] = [];
  for (const n of nodes) {
    if (reached.has(n.id) || tree.byId.get(n.id) !== n) continue;
    out.push(n);
    reached.add(n.id);
    if (n.kind === "folder") for (const d of descendantsOf(tree, n.id)) reached.add(d);
  }
  return out;
}

// A node's label: its title, else its address's host, else the address, else "Untitled".
export function displayTitle(n: Pick<BookmarkNode, "title" | "url">): string {
  if (n.title !== "") return n.title;
  if (n.url) return hostOf(n.url) ?? n.url;
  return "Untitled";
}

export const CLOSED_ADDRESS_TITLE = "This address can't be opened";

// The bookmarks whose title or address holds the trimmed, lower-cased text; folders never.
export function searchBookmarks(nodes: readonly BookmarkNode[], search: string): BookmarkNode[] {
  const q = search.trim().toLowerCase();
  return nodes.filter((n) => n.kind !== "folder" && (n.title.toLowerCase().includes(q) || (n.url ?? "").toLowerCase().includes(q)));
}

export type DropTarget = { kind: "insert"; parentId: string; index: number } | { kind: "folder"; id: string } | null;

// Where a drag over a row points: the top or bottom of a folder's row inserts beside it,
// its middle drops into it; a bookmark's row inserts above or below by halves.
export function targetOverRow(node: BookmarkNode, index: number, fraction: number): DropTarget {
  if (node.kind === "folder") {
    if (fraction < 0.3) return { kind: "insert", parentId: node.parentId, index };
    if (fraction > 0.7) return { kind: "insert", parentId: node.parentId, index: index + 1 };
    return { kind: "folder", id: node.id };
  }
  return { kind: "insert", parentId: node.parentId, index: fraction < 0.5 ? index : index + 1 };
}

// The move a drop asks for, or null: a folder never goes into itself or below itself, and
// an index past the node's own place in the same parent counts without it.
export function dropMove(tree: Tree, dragged: Pick<BookmarkNode, "id" | "kind">, target: DropTarget): { parentId: string; index: number } | null {
  if (!target) return null;
  let parentId: string;
  let index: number;
  if (target.kind === "folder") {
    parentId = target.id;
    index = childrenOf(tree, target.id).length;
  } else {
    parentId = target.parentId;
    index = target.index;
  }
  if (dragged.kind === "folder" && (parentId === dragged.id || descendantsOf(tree, dragged.id).has(parentId))) return null;
  const node = tree.byId.get(dragged.id);
  if (node && node.parentId === parentId && target.kind !== "folder") {
    const current = childrenOf(tree, parentId).findIndex((c) => c.id === dragged.id);
    if (current >= 0 && current < index) index -= 1;
  }
  return { parentId, index };
}

// "1 more bookmark", "3 more bookmarks".
export function overflowTitle(hidden: number): string {
  return `${hidden} more bookmark${hidden === 1 ? "" : "s"}`;
}

// The workspace toolbar's way to open a stored address: the program's pages in a new tab,
// over a program page in its place, else in the active tab. Null for an address that does
// not open here.
export function toolbarRoute(url: string, activeUrl: string, ws: string): { command: string; args: Record<string, unknown> } | null {
  if (!isOpenableAddress(url)) return null;
  if (/^zorvane:\/\//i.test(url)) return { command: "create_tab", args: { workspaceId: ws, url } };
  if (/^zorvane:\/\//i.test(activeUrl)) return { command: "open_url_here", args: { workspaceId: ws, url } };
  return { command: "navigate_workspace", args: { workspaceId: ws, url } };
}

// The workspace toolbar shows the bar on the new-tab page and on the workspace's home page.
export function showsBar(activeUrl: string | undefined, homepageUrl: string): boolean {
  if (activeUrl === undefined) return false;
  if (activeUrl === "zorvane://newtab") return true;
  const trim = (s: string) => s.replace(/\/+$/, "");
  return homepageUrl !== "" && trim(homepageUrl) === trim(activeUrl);
}

// A node of the stored tree, as list_bookmark_tree answers it.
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

// An entry of the bar's "Bookmarks" menu.
export interface BarEntry {
  id: string;
  url: string;
  title: string;
}

export function readEntries(p: unknown): BarEntry[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((e) => {
    if (!e || typeof e !== "object") return [];
    const o = e as Record<string, unknown>;
    if (typeof o.id !== "string" || typeof o.url !== "string") return [];
    return [{ id: o.id, url: o.url, title: typeof o.title === "string" ? o.title : "" }];
  });
}
