// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { csvField, guardCell, unguardCell } from "./csv";

declare const __filename: string;

// The cases the backend's CSV cell rule answers too.
const table: { cases: { cell: string; guarded: string; field: string }[] } = JSON.parse(
  readFileSync(new URL("../../../src/core/testdata/csv_cells.json", `file://${__filename}`), "utf8"),
);

describe("the shared CSV cell table", () => {
  it.each(table.cases)("cell $cell", ({ cell, guarded, field }) => {
    expect(guardCell(cell)).toBe(guarded);
    expect(csvField(cell)).toBe(field);
    // Reading back takes off only an apostrophe the guard put there.
    if (guarded !== cell) expect(unguardCell(guarded)).toBe(cell);
  });
  it("takes a missing value as an empty cell", () => {
    expect(csvField(null)).toBe("");
    expect(guardCell(undefined)).toBe("");
  });
});
