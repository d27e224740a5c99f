import { describe, expect, it } from "vitest";
import { downloadDetail, downloadFolder, readDownloads, type DownloadRecord } from "./DownloadsView";

const row = (over: Partial<DownloadRecord>): DownloadRecord => ({
  id: "d",
  url: "https://www.files.test/r.zip",
  filename: "r.zip",
  path: "/dl/r.zip",
  totalBytes: 0,
  receivedBytes: 0,
  state: "completed",
  startedAt: 1,
  ...over,
});

describe("download rows", () => {
  it.each([
    [{ state: "in_progress", receivedBytes: 1572864, totalBytes: -1 }, "1.5 MB · files.test"],
    [{ state: "in_progress", receivedBytes: 1024, totalBytes: 4096 }, "1.0 KB of 4.0 KB · files.test"],
    [{ state: "interrupted", receivedBytes: 10 }, "Failed"],
    [{ state: "completed", receivedBytes: 1536, url: "not a url" }, "1.5 KB · not a url"],
  ])("%j reads %s", (over, text) => expect(downloadDetail(row(over))).toBe(text));

  it.each([
    [{ path: "/home/ana/Downloads/r (2).zip" }, "/home/ana/Downloads"],
    [{ path: "/r.zip" }, "/"],
    [{ state: "in_progress", path: "/dl/big.iso" }, "/dl"],
    [{ state: "interrupted", path: "/dl/r.zip" }, ""],
    [{ path: "" }, ""],
    [{ path: "r.zip" }, ""],
  ])("%j lies in %j", (over, folder) => expect(downloadFolder(row(over))).toBe(folder));

  it("wrong-shaped rows are dropped, a wrong-shaped answer keeps the list", () => {
    expect(readDownloads({ rows: [] })).toBeNull();
    expect(readDownloads([row({}), { id: 5 }, null, row({ id: "e", totalBytes: "big" as unknown as number })])).toEqual([
      row({}),
    ]);
  });
});
