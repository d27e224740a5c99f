import { describe, expect, it } from "vitest";
import {
  clickSelect,
  copyFooter,
  cropSquare,
  dragStarted,
  emptyFolderText,
  ended,
  fileMenu,
  fileType,
  folderDownloadSummary,
  folderDownloadText,
  folderDownloadTitle,
  formatDate,
  formatSize,
  isAccessError,
  isImage,
  progress,
  shownFiles,
  shownFolders,
  throttleAllows,
  transferText,
  visibleTransfers,
  type FileEntry,
  type Transfer,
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
  it("starts a drag beyond 6 px", () => {
    expect(dragStarted(6, -6)).toBe(false);
    expect(dragStarted(7, 0)).toBe(true);
    expect(dragStarted(0, -7)).toBe(true);
  });
});

describe("menus and access", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  const later = "2026-05-01T12:30:00Z";
  it("offers lock, unlock or neither", () => {
    const keys = (f: FileEntry) => fileMenu(f, "files", "me", now).map((e) => e.key);
    expect(keys({ id: "1", name: "a" })).toContain("lock");
    expect(keys({ id: "1", name: "a", lockOwner: "me", lockExpiresAt: later })).toContain("unlock");
    const other = keys({ id: "1", name: "a", lockOwner: "them", lockExpiresAt: later });
    expect(other).not.toContain("lock");
    expect(other).not.toContain("unlock");
    expect(keys({ id: "1", name: "a", lockOwner: "me", lockExpiresAt: "2026-05-01T11:00:00Z" })).toContain("lock");
    expect(fileMenu({ id: "1", name: "a" }, "trash", "me", now).map((e) => e.label)).toEqual(["Restore", "Delete forever"]);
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
  const row: Transfer = { id: "u1", label: "a.txt", kind: "upload", pct: null, state: "running" };
  it("shows an ellipsis, then percentages", () => {
    expect(transferText(row)).toBe("…");
    expect(transferText(progress([row], "u1", 40)[0])).toBe("40%");
  });
  it("drops a cancelled row at once and ended ones after 2500 ms", () => {
    expect(ended([row], "u1", "upload cancelled", 0)).toEqual([]);
    const done = ended([row], "u1", null, 1000);
    expect(visibleTransfers(done, 3499)).toHaveLength(1);
    expect(visibleTransfers(done, 3500)).toHaveLength(0);
    const failed = ended([row], "u1", "bucket upload failed: HTTP 403", 0);
    expect(transferText(failed[0])).toBe("bucket upload failed: HTTP 403");
  });
  it("throttles refreshes to one per 1200 ms", () => {
    expect(throttleAllows(null, 0)).toBe(true);
    expect(throttleAllows(1000, 2200)).toBe(false);
    expect(throttleAllows(1000, 2201)).toBe(true);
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
    expect(folderDownloadSummary(9, ["a", "b", "c", "d", "e"])).toBe(
      "Downloaded 4 of 9 files. Couldn't fetch: a, b, c and 2 more.",
    );
  });
  it("copy footer and crop", () => {
    expect(copyFooter(1)).toBe("1 file will be copied.");
    expect(copyFooter(3)).toBe("3 files will be copied.");
    expect(cropSquare(800, 600, 1)).toEqual({ side: 600, x: 100, y: 0 });
    expect(cropSquare(800, 600, 2).side).toBe(300);
  });
});
