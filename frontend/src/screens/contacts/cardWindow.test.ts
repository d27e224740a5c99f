import { describe, expect, it } from "vitest";
import { cardWindow } from "./cardWindow";

describe("cardWindow", () => {
  // cards, columns, view's top below the grid's top, view height, row pitch -> drawn cards and padding
  it.each([
    ["a short list is drawn whole", 7, 4, 0, 800, 100, { first: 0, last: 7, padTop: 0, padBottom: 0 }],
    ["the top of ten thousand", 10_000, 4, 0, 800, 100, { first: 0, last: 56, padTop: 0, padBottom: (2_500 - 14) * 100 }],
    ["a grid starting below the view's top draws only what shows of it", 10_000, 4, -300, 800, 100, { first: 0, last: 44, padTop: 0, padBottom: (2_500 - 11) * 100 }],
    ["a grid below the view draws its margin only", 10_000, 5, -2_000, 800, 100, { first: 0, last: 30, padTop: 0, padBottom: (2_000 - 6) * 100 }],
    ["scrolled into the middle", 10_000, 4, 50_000, 800, 100, { first: 494 * 4, last: 514 * 4, padTop: 494 * 100, padBottom: (2_500 - 514) * 100 }],
    ["scrolled to the end, a last row part full", 10_001, 4, 250_100 - 800, 800, 100, { first: 2_487 * 4, last: 10_001, padTop: 2_487 * 100, padBottom: 0 }],
    ["a list that shrank under a grid scrolled far", 9, 3, 90_000, 800, 100, { first: 9, last: 9, padTop: 300, padBottom: 0 }],
    ["no columns read yet counts as one", 3, 0, 0, 800, 100, { first: 0, last: 3, padTop: 0, padBottom: 0 }],
    ["an empty list", 0, 4, 0, 800, 100, { first: 0, last: 0, padTop: 0, padBottom: 0 }],
  ])("%s", (_name, count, columns, offset, viewport, pitch, want) => {
    const got = cardWindow(count, columns, offset, viewport, pitch);
    expect(got).toEqual(want);
    // The drawn rows and the padding always add up to the whole grid's rows.
    const cols = Math.max(1, columns);
    const drawnRows = Math.ceil(got.last / cols) - Math.floor(got.first / cols);
    expect(got.padTop + drawnRows * pitch + got.padBottom).toBe(Math.ceil(count / cols) * pitch);
  });
});
