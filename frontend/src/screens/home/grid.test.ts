import { describe, expect, it } from "vitest";
import { baseColumns, gridLayout, readZoom } from "./grid";

describe("base column count", () => {
  it.each([
    [4000, 7], [3840, 7], [3839, 6], [2560, 6], [1920, 5], [1919, 4], [1280, 4], [960, 3], [959, 2], [300, 2],
  ])("window %i wide gives %i", (v, want) => {
    expect(baseColumns(v)).toBe(want);
  });
});

describe("grid layout", () => {
  it.each([
    // viewport, grid, zoom, columns
    [1920, 1600, 0, 5],
    [1920, 1600, 2, 3],
    [1920, 1600, 3, 2],
    [1920, 1600, -3, 5], // at most the fitting count less one, never under the base
    [1920, 2900, -3, 7], // a wide grid allows up to base + 3 less one
    [1280, null, 0, 4], // before the grid is measured the base count stands
    [800, 300, 0, 2], // the base count holds even when it does not fit
    [800, 300, 3, 1], // never fewer than one column
  ])("window %i, grid %s, zoom %i: %i columns", (v, g, zoom, want) => {
    expect(gridLayout(v, g, zoom).columns).toBe(want);
  });

  it("sizes cards to fill the grid, never shorter than 240", () => {
    const wide = gridLayout(1920, 1600, 2);
    expect(wide.cardWidth).toBeCloseTo((1600 - 40) / 3);
    expect(wide.minHeight).toBe(Math.round(520 / 1.37));
    expect(gridLayout(1920, 1600, 0).minHeight).toBe(240);
  });

  it.each([
    [1920, 1600, 0],
    [1920, 2900, -2],
    [1280, null, 0],
  ])("slider for window %i and grid %s starts at %i and ends at 3", (v, g, min) => {
    const l = gridLayout(v, g, 0);
    expect([l.sliderMin, l.sliderMax]).toEqual([min, 3]);
  });
});

describe("stored card zoom", () => {
  it.each([
    [null, 0], ["2", 2], ["-3", -3], ["9", 3], ["-7", -3], ["x", 0], ["", 0],
  ])("%j reads as %i", (stored, want) => {
    expect(readZoom(stored)).toBe(want);
  });
});
