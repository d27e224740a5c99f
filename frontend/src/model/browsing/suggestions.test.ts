import { describe, expect, it } from "vitest";
import { LatestOnly, moveHighlight, readSuggestions } from "./suggestions";

describe("suggestion keys", () => {
  it.each([
    [null, 3, "ArrowDown", 0],
    [0, 3, "ArrowDown", 1],
    [2, 3, "ArrowDown", 2],
    [2, 3, "ArrowUp", 1],
    [0, 3, "ArrowUp", null],
    [null, 3, "ArrowUp", null],
    [null, 0, "ArrowDown", null],
  ] as const)("%s of %s, %s → %s", (cur, n, key, next) => expect(moveHighlight(cur, n, key)).toBe(next));
});

describe("answers", () => {
  it("only the latest ask counts", () => {
    const l = new LatestOnly();
    const a = l.next();
    const b = l.next();
    expect(l.isLatest(a)).toBe(false);
    expect(l.isLatest(b)).toBe(true);
    l.cancel();
    expect(l.isLatest(b)).toBe(false);
  });
  it("wrong-shaped entries are dropped field by field", () => {
    expect(
      readSuggestions([
        { kind: "tab", title: "T", url: "https://t/", tabId: "t1", windowId: "w" },
        { kind: "history", title: 5, url: "https://h/", tabId: 1 },
        { kind: "evil", url: "https://x/" },
        { kind: "bookmark", title: "no url" },
        "text",
      ]),
    ).toEqual([
      { kind: "tab", title: "T", url: "https://t/", tabId: "t1", windowId: "w" },
      { kind: "history", title: "", url: "https://h/", tabId: null, windowId: null },
    ]);
    expect(readSuggestions({})).toEqual([]);
  });
});
