import { describe, expect, it } from "vitest";
import type { BookmarkNode } from "./bookmarks";
import {
  buildTree, childrenOf, descendantsOf, displayTitle, dropMove, overflowTitle, searchBookmarks, showsBar, strandedNodes,
  targetOverRow, toolbarRoute,
} from "./bookmarks";

const f = (id: string, parentId: string, position: number, title = id): BookmarkNode => ({ id, kind: "folder", parentId, position, title, url: null });
const b = (id: string, parentId: string, position: number, url = `https://${id}.example/`, title = id): BookmarkNode => ({ id, kind: "bookmark", parentId, position, title, url });

// bar: A(folder){a1, Sub(folder){s1}}, x, y   other: z
const nodes = [f("A", "bar", 0), f("Sub", "A", 1), b("a1", "A", 0), b("s1", "Sub", 0), b("x", "bar", 1), b("y", "bar", 2), b("z", "other", 0)];
const tree = buildTree(nodes);

describe("the tree", () => {
  it("orders children by position, equal positions keeping the reply's order", () => {
    const t = buildTree([f("F", "bar", 1), b("m", "bar", 1), b("k", "bar", 0)]);
    expect(childrenOf(t, "bar").map((n) => n.id)).toEqual(["k", "F", "m"]);
    expect(childrenOf(t, "nowhere")).toEqual([]);
  });
  it("walks descendants once, also through a written loop", () => {
    expect([...descendantsOf(tree, "A")].sort()).toEqual(["Sub", "a1", "s1"]);
    const loop = buildTree([f("L1", "L2", 0), f("L2", "L1", 0), b("in", "L2", 1)]);
    expect([...descendantsOf(loop, "L1")].sort()).toEqual(["L2", "in"]);
  });
  it("lists nodes no root reaches, each loop entered once", () => {
    const list = [...nodes, f("L1", "L2", 0), f("L2", "L1", 0), b("lost", "gone", 0)];
    expect(strandedNodes(buildTree(list), list).map((n) => n.id)).toEqual(["L1", "lost"]);
    expect(strandedNodes(tree, nodes)).toEqual([]);
  });
  it.each([
    [{ title: "Docs", url: "https://d.example/" }, "Docs"],
    [{ title: "", url: "https://www.d.example/x" }, "www.d.example"],
    [{ title: "", url: "not a url at all" }, "not a url at all"],
    [{ title: "", url: null }, "Untitled"],
  ])("display title of %j is %s", (n, want) => expect(displayTitle(n)).toBe(want));
  it("search keeps bookmarks whose title or address holds the text, never folders", () => {
    expect(searchBookmarks(nodes, "  SUB ").map((n) => n.id)).toEqual([]);
    expect(searchBookmarks(nodes, "a1.EXAMPLE").map((n) => n.id)).toEqual(["a1"]);
  });
});

describe("drops", () => {
  it.each([
    [f("A", "bar", 0), 0, 0.1, { kind: "insert", parentId: "bar", index: 0 }],
    [f("A", "bar", 0), 0, 0.8, { kind: "insert", parentId: "bar", index: 1 }],
    [f("A", "bar", 0), 0, 0.5, { kind: "folder", id: "A" }],
    [b("x", "bar", 1), 1, 0.49, { kind: "insert", parentId: "bar", index: 1 }],
    [b("x", "bar", 1), 1, 0.5, { kind: "insert", parentId: "bar", index: 2 }],
  ])("over %j at index %s and fraction %s: %j", (node, i, frac, want) => expect(targetOverRow(node, i, frac)).toEqual(want));

  it.each([
    // One place down in the same parent sends its old index + 1, not + 2.
    ["x one down", { id: "x", kind: "bookmark" }, { kind: "insert", parentId: "bar", index: 3 } as const, { parentId: "bar", index: 2 }],
    ["x up", { id: "x", kind: "bookmark" }, { kind: "insert", parentId: "bar", index: 0 } as const, { parentId: "bar", index: 0 }],
    ["into a folder goes last", { id: "x", kind: "bookmark" }, { kind: "folder", id: "A" } as const, { parentId: "A", index: 2 }],
    ["to another root", { id: "z", kind: "bookmark" }, { kind: "insert", parentId: "bar", index: 1 } as const, { parentId: "bar", index: 1 }],
    ["a folder into itself", { id: "A", kind: "folder" }, { kind: "folder", id: "A" } as const, null],
    ["a folder into its subfolder", { id: "A", kind: "folder" }, { kind: "folder", id: "Sub" } as const, null],
    ["a folder beside its own child", { id: "A", kind: "folder" }, { kind: "insert", parentId: "Sub", index: 0 } as const, null],
    ["no target", { id: "x", kind: "bookmark" }, null, null],
  ])("%s", (_, dragged, target, want) => expect(dropMove(tree, dragged, target)).toEqual(want));
});

describe("toolbar rules", () => {
  it.each([[1, "1 more bookmark"], [2, "2 more bookmarks"]])("%s hidden: %s", (n, t) => expect(overflowTitle(n)).toBe(t));
  it.each([
    ["zorvane://history", "https://a.example/", "create_tab"],
    ["https://b.example/", "zorvane://newtab", "open_url_here"],
    ["https://b.example/", "https://a.example/", "navigate_workspace"],
    ["javascript:alert(1)", "https://a.example/", null],
    ["file:///etc/passwd", "zorvane://newtab", null],
  ])("%s from %s goes by %s", (url, active, cmd) => expect(toolbarRoute(url, active, "w")?.command ?? null).toBe(cmd));
  it.each([
    ["zorvane://newtab", "", true],
    ["https://home.example/", "https://home.example", true],
    ["https://home.example", "https://home.example///", true],
    ["https://other.example/", "https://home.example/", false],
    ["", "", false],
    [undefined, "https://home.example/", false],
  ])("bar on %s with home %s: %s", (active, home, want) => expect(showsBar(active, home)).toBe(want));
});
