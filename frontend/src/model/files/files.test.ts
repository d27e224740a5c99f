import { describe, expect, it } from "vitest";
import {
  allRootFolders,
  back,
  clickSelect,
  contextMenu,
  copyFooter,
  copyTitle,
  cropSquare,
  cutPath,
  deleteQuestion,
  dragLabel,
  dragStarted,
  draggedItems,
  emptyFolderText,
  emptyText,
  ended,
  forward,
  lastComponent,
  menuPosition,
  openPlace,
  withSubRoots,
  fileType,
  folderDownloadSummary,
  folderDownloadText,
  folderDownloadTitle,
  formatDate,
  formatSize,
  isAccessError,
  isLocked,
  lockRefusal,
  lockTitle,
  isImage,
  progress,
  shownFiles,
  shownFolders,
  throttleAllows,
  transferText,
  type FileEntry,
  type MenuContext,
  type Nav,
  type Transfer,
  type WorkspaceRecord,
} from "./files";

describe("file types", () => {
  it.each([
    ["Report.PDF", "PDF document", "PDF", "#c94342"],
    ["a.docx", "Word document", "DOC", "#3b6fd4"],
    ["clip.mkv", "Video", "MKV", "#c53f73"],
    ["x.7z", "Archive", "7Z", "#8a6d34"],
    ["data.parquet", "PARQUET file", "PARQ", "#707086"],
    ["README", "README file", "READ", "#707086"],
    ["notes.", "File", "?", "#707086"],
  ])("%s", (name, label, code, colour) => {
    expect(fileType(name)).toEqual({ label, code, colour });
  });
  it("knows preview images", () => {
    expect(isImage("a.AVIF")).toBe(true);
    expect(isImage("a.heic")).toBe(false);
  });
});

describe("sizes and dates", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [12 * 1024 * 1024, "12 MB"],
    [3 * 1024 ** 4, "3.0 TB"],
    [5000 * 1024 ** 4, "5000 TB"],
  ])("%d bytes", (b, text) => expect(formatSize(b)).toBe(text));
  it("shows a dash for unreadable dates", () => {
    expect(formatDate(null)).toBe("—");
    expect(formatDate("soon")).toBe("—");
    expect(formatDate("2026-03-04T10:00:00Z")).toMatch(/2026/);
  });
});

describe("sorting and filtering", () => {
  const files: FileEntry[] = [
    { id: "1", name: "b.pdf", size: 30, updatedAt: "2026-01-02" },
    { id: "2", name: "A.txt", size: 10, updatedAt: "2026-01-03" },
    { id: "3", name: "c.png", size: 10, updatedAt: "2026-01-01" },
  ];
  it("sorts by each key, equal keys keeping their order", () => {
    expect(shownFiles(files, "", { key: "name", asc: true }).map((f) => f.id)).toEqual(["2", "1", "3"]);
    expect(shownFiles(files, "", { key: "size", asc: true }).map((f) => f.id)).toEqual(["2", "3", "1"]);
    expect(shownFiles(files, "", { key: "modified", asc: false }).map((f) => f.id)).toEqual(["2", "1", "3"]);
    expect(shownFiles(files, "", { key: "type", asc: true }).map((f) => f.id)).toEqual(["1", "3", "2"]);
  });
  it("filters by the trimmed, lower-cased search", () => {
    expect(shownFiles(files, "  A.T ", { key: "name", asc: true }).map((f) => f.id)).toEqual(["2"]);
    expect(shownFolders([{ id: "f", name: "Docs" }, { id: "g", name: "pics" }], "doc", { key: "name", asc: true })).toHaveLength(1);
  });
});

describe("selection and dragging", () => {
  const order = ["a", "b", "c", "d"];
  it("selects alone, toggles with Ctrl and ranges with Shift", () => {
    let s = clickSelect({ ids: new Set(), anchor: null }, "b", order, { ctrl: false, shift: false });
    expect([...s.ids]).toEqual(["b"]);
    s = clickSelect(s, "d", order, { ctrl: false, shift: true });
    expect([...s.ids]).toEqual(["b", "c", "d"]);
    expect(s.anchor).toBe("b");
    s = clickSelect(s, "c", order, { ctrl: true, shift: false });
    expect([...s.ids].sort()).toEqual(["b", "d"]);
    expect(s.anchor).toBe("c");
  });
  it("selects the clicked row alone when Shift has no anchor", () => {
    const s = clickSelect({ ids: new Set(["a"]), anchor: null }, "c", order, { ctrl: false, shift: true });
    expect([...s.ids]).toEqual(["c"]);
  });
  it("starts a drag at 6 px, counted across both axes", () => {
    expect(dragStarted(5, 0)).toBe(false);
    expect(dragStarted(3, -2)).toBe(false);
    expect(dragStarted(3, -3)).toBe(true);
    expect(dragStarted(0, 6)).toBe(true);
  });
  it("drags the selection only from one of its rows", () => {
    const a = { id: "a" }, b = { id: "b" }, c = { id: "c" };
    expect(draggedItems(a, [a, b])).toEqual([a, b]);
    expect(draggedItems(c, [a, b])).toEqual([c]);
    expect(draggedItems(a, [a])).toEqual([a]);
    expect(dragLabel(1)).toBe("Move 1 item");
    expect(dragLabel(3)).toBe("Move 3 items");
  });
});

describe("menus and access", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  const later = "2026-05-01T12:30:00Z";
  const ctx: MenuContext = { workspaceId: "w", folderId: "r", atAllRoot: false, holder: "me", now };
  const keys = (f: FileEntry, c: MenuContext = ctx) => contextMenu({ kind: "file", file: f }, c).map((e) => e.key);
  it("offers lock, unlock or neither", () => {
    expect(keys({ id: "1", name: "a" })).toContain("lock");
    expect(keys({ id: "1", name: "a", lockOwner: "me", lockExpiresAt: later })).toContain("unlock");
    const other = keys({ id: "1", name: "a", lockOwner: "them", lockExpiresAt: later });
    expect(other).not.toContain("lock");
    expect(other).not.toContain("unlock");
    expect(keys({ id: "1", name: "a", lockOwner: "me", lockExpiresAt: "2026-05-01T11:00:00Z" })).toContain("lock");
  });
  it("hides the changes another holder's lock refuses, and names the holder", () => {
    const cases: { f: FileEntry; changes: boolean; title: string | null; refusal: string }[] = [
      { f: { id: "1", name: "a" }, changes: true, title: null, refusal: "Locked on another device" },
      { f: { id: "1", name: "a", lockOwner: "me", lockExpiresAt: later }, changes: true, title: "Checked out by you", refusal: "Locked on another device" },
      { f: { id: "1", name: "a", lockOwner: "them", lockExpiresAt: later, lockedBy: " Bo Lind " }, changes: false, title: "Locked by Bo Lind", refusal: "Locked by Bo Lind" },
      { f: { id: "1", name: "a", lockOwner: "them", lockExpiresAt: later }, changes: false, title: "Locked on another device", refusal: "Locked on another device" },
      // An ended lock refuses nothing, whoever took it.
      { f: { id: "1", name: "a", lockOwner: "them", lockExpiresAt: "2026-05-01T11:00:00Z", lockedBy: "Bo" }, changes: true, title: null, refusal: "Locked by Bo" },
    ];
    for (const c of cases) {
      const k = keys(c.f);
      for (const change of ["replace", "rename", "delete"]) expect(k.includes(change), `${change} ${JSON.stringify(c.f)}`).toBe(c.changes);
      expect(k).toContain("copy");
      expect(isLocked(c.f, now) ? lockTitle(c.f, "me", now) : null).toBe(c.title);
      expect(lockRefusal("file_locked", c.f)).toBe(c.refusal);
      expect(lockRefusal("quota_exceeded", c.f)).toBe("quota_exceeded");
    }
    expect(lockRefusal("file_locked", undefined)).toBe("Locked on another device");
  });
  it("lists each target's entries in order", () => {
    expect(contextMenu({ kind: "file", file: { id: "1", name: "a", starred: true } }, ctx).map((e) => e.label)).toEqual([
      "Open", "Download", "Unstar", "Replace…", "Lock (check out)", "Rename", "Copy to another workspace…", "Delete",
    ]);
    expect(contextMenu({ kind: "folder", folder: { id: "d", name: "D" } }, ctx).map((e) => e.label)).toEqual([
      "Open", "Download", "Rename", "Delete",
    ]);
    expect(contextMenu({ kind: "empty" }, ctx).map((e) => e.label)).toEqual([
      "New folder…", "Upload files…", "Upload folder…", "Refresh",
    ]);
    const root = { ...ctx, workspaceId: null, folderId: null, atAllRoot: true };
    expect(contextMenu({ kind: "empty" }, root).map((e) => e.label)).toEqual(["Refresh"]);
    expect(contextMenu({ kind: "file", file: { id: "1", name: "a" } }, root).map((e) => e.label)).toEqual(["Open", "Download", "Star"]);
    expect(contextMenu({ kind: "folder", folder: { id: "d", name: "D" } }, root).map((e) => e.label)).toEqual(["Open", "Download"]);
  });
  it("keeps a menu 8 px inside the window", () => {
    expect(menuPosition(100, 100, 200, 150, 1000, 800)).toEqual({ x: 100, y: 100 });
    expect(menuPosition(950, 790, 200, 150, 1000, 800)).toEqual({ x: 792, y: 642 });
    expect(menuPosition(2, 3, 200, 150, 1000, 800)).toEqual({ x: 8, y: 8 });
  });
  it("words each deletion", () => {
    expect(deleteQuestion({ kind: "folder", folder: { id: "d", name: "Docs" } })).toEqual({
      message: 'Delete folder "Docs" and everything in it?', action: "Delete folder",
    });
    expect(deleteQuestion({ kind: "file", file: { id: "f", name: "a.txt" } }).message).toBe('Delete "a.txt"?');
    expect(deleteQuestion({ kind: "selection", count: 1 }).message).toBe("Delete 1 item?");
    expect(deleteQuestion({ kind: "selection", count: 3 }).message).toBe("Delete 3 items?");
    expect(deleteQuestion({ kind: "purge", name: "x" })).toEqual({
      message: `Permanently delete "x"? This can't be undone.`, action: "Delete forever",
    });
  });
  it.each([
    ["no_files_access", true],
    ["No_Write_Access", true],
    ["Forbidden", true],
    ["HTTP 403", true],
    ["HTTP 500", false],
  ])("%s is an access error: %s", (t, yes) => expect(isAccessError(t)).toBe(yes));
});

describe("transfer rows", () => {
  const row: Transfer = { id: "u1", name: "a.txt", kind: "up", pct: null, status: "active" };
  it("shows an ellipsis, percentages, then a tick or a cross", () => {
    expect(transferText(row)).toBe("…");
    expect(transferText(progress([row], "u1", 40)[0])).toBe("40%");
    expect(progress([row], "other", 40)).toEqual([row]);
    expect(transferText(ended([row], "u1", null)[0])).toBe("✓");
    expect(transferText(ended([row], "u1", "bucket upload failed: HTTP 403")[0])).toBe("✕");
  });
  it("removes the row at once only for the user's own cancel", () => {
    expect(ended([row], "u1", "upload cancelled")).toEqual([]);
    for (const text of ["read /home/u/cancel-form.pdf: gone", "request_cancelled", "Cancelled by server"]) {
      expect(ended([row], "u1", text)[0].status).toBe("error");
    }
  });
  it("throttles refreshes to one per 1200 ms", () => {
    expect(throttleAllows(null, 0)).toBe(true);
    expect(throttleAllows(1000, 2200)).toBe(false);
    expect(throttleAllows(1000, 2201)).toBe(true);
  });
  it("names an upload after the path's last component", () => {
    expect(lastComponent("/home/u/a.txt")).toBe("a.txt");
    expect(lastComponent("C:\\u\\b.txt")).toBe("b.txt");
  });
});

describe("navigation and listings", () => {
  const p = (id: string) => ({ id, name: id.toUpperCase(), workspaceId: "w" });
  it("goes back and forward, and clears forward on opening or cutting", () => {
    let n: Nav = { path: [p("r")], forward: [] };
    expect(back(n)).toEqual(n);
    n = openPlace(openPlace(n, p("a")), p("b"));
    n = back(back(n));
    expect(n.path.map((x) => x.id)).toEqual(["r"]);
    expect(n.forward.map((x) => x.id)).toEqual(["a", "b"]);
    n = forward(n);
    expect(n.path.map((x) => x.id)).toEqual(["r", "a"]);
    expect(n.forward.map((x) => x.id)).toEqual(["b"]);
    expect(openPlace(n, p("c")).forward).toEqual([]);
    expect(cutPath(n, 0)).toEqual({ path: [p("r")], forward: [] });
  });
  it("shows one root per active, top-level workspace at the all-workspaces root", () => {
    const ws: WorkspaceRecord[] = [
      { id: "w1", name: "One" },
      { id: "w2", name: "Old", archivedAt: "2026-01-01" },
      { id: "w3", name: "Sub", parentId: "w1" },
    ];
    const folders = [
      { id: "r9", name: "One", workspaceId: "w1" },
      { id: "r1", name: "One", workspaceId: "w1" },
      { id: "r2", name: "Old", workspaceId: "w2" },
      { id: "r3", name: "Sub", workspaceId: "w3" },
    ];
    expect(allRootFolders(folders, ws, "files").map((f) => f.id)).toEqual(["r1"]);
    expect(allRootFolders(folders, ws, "archived").map((f) => f.id)).toEqual(["r2"]);
    expect(withSubRoots([folders[0]], [folders[0], folders[3]]).map((f) => f.id)).toEqual(["r9", "r3"]);
  });
  it("picks the first text that applies to an empty area", () => {
    const base = { loading: false, section: "files" as const, atAllRoot: false, searching: false };
    expect(emptyText({ ...base, loading: true, section: "recent" })).toBe("Loading…");
    expect(emptyText({ ...base, section: "starred", searching: true })).toBe("No starred files yet — ⭐ a file to find it here.");
    expect(emptyText({ ...base, atAllRoot: true, searching: true })).toBe("No Workspace files yet.");
    expect(emptyText({ ...base, searching: true })).toBe("No files match your search.");
    expect(emptyText(base)).toBe("This folder is empty — drop files here, or use Upload.");
  });
});

describe("folder download texts", () => {
  it("titles, counts and summaries", () => {
    expect(folderDownloadTitle("Docs", 52_428_800)).toBe('Download "Docs"');
    expect(folderDownloadTitle("Docs", 52_428_801)).toBe("This is a large download");
    expect(folderDownloadText(1, 1536)).toBe("1 file, about 1.5 KB in total, saved as a folder with its structure intact.");
    expect(emptyFolderText("Docs")).toBe('"Docs" has no files to download.');
    expect(folderDownloadSummary(4, [])).toBeNull();
    expect(folderDownloadSummary(4, ["b.txt"])).toBe("Downloaded 3 of 4 files. Couldn't fetch: b.txt.");
    expect(folderDownloadSummary(1, ["b.txt"])).toBe("Downloaded 0 of 1 file. Couldn't fetch: b.txt.");
    expect(folderDownloadSummary(9, ["a", "b", "c", "d", "e"])).toBe(
      "Downloaded 4 of 9 files. Couldn't fetch: a, b, c and 2 more.",
    );
  });
  it("copy title, footer and crop", () => {
    expect(copyTitle(1)).toBe("Copy 1 file to another workspace");
    expect(copyTitle(2)).toBe("Copy 2 files to another workspace");
    expect(copyFooter(null, null)).toBe("Pick a destination workspace");
    expect(copyFooter({ name: "Beta" }, { id: null, name: "Beta" })).toBe("Open a folder to copy into");
    expect(copyFooter({ name: "Beta" }, { id: "f", name: "Docs" })).toBe('Into Beta / "Docs"');
    expect(cropSquare(800, 600, 1)).toEqual({ side: 600, x: 100, y: 0 });
    expect(cropSquare(800, 600, 2).side).toBe(300);
  });
});
