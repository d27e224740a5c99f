import { describe, expect, it } from "vitest";
import { rowWindow } from "./rowWindow";

describe("rowWindow", () => {
  // count, scrollTop, viewport, row height, overscan -> drawn span and the blank heights
  it.each([
    ["a short list is drawn whole", 5, 0, 600, 30, 20, { first: 0, last: 5, padTop: 0, padBottom: 0 }],
    ["the top of a year", 26_000, 0, 600, 30, 20, { first: 0, last: 40, padTop: 0, padBottom: (26_000 - 40) * 30 }],
    ["the middle of a year", 26_000, 30_000, 600, 30, 20, { first: 980, last: 1040, padTop: 980 * 30, padBottom: (26_000 - 1040) * 30 }],
    ["scrolled to the end", 26_000, 26_000 * 30 - 600, 600, 30, 20, { first: 25_960, last: 26_000, padTop: 25_960 * 30, padBottom: 0 }],
    ["a box scrolled past a list that shrank", 10, 9_000, 600, 30, 20, { first: 10, last: 10, padTop: 300, padBottom: 0 }],
    ["no height measured yet falls back to a guess", 100, 0, 310, 0, 0, { first: 0, last: 10, padTop: 0, padBottom: 90 * 31 }],
    ["an empty list", 0, 0, 600, 30, 20, { first: 0, last: 0, padTop: 0, padBottom: 0 }],
  ])("%s", (_name, count, top, viewport, row, overscan, want) => {
    const got = rowWindow(count, top, viewport, row, overscan);
    expect(got).toEqual(want);
    // The drawn rows and the blanks always add up to the whole list's height.
    expect(got.padTop + (got.last - got.first) * (row || 31) + got.padBottom).toBe(count * (row || 31));
  });
});
