import { describe, expect, it } from "vitest";
import { chromeColour } from "./colour";

describe("chromeColour", () => {
  it.each([
    ["#534AB7", "#2c2763"],
    ["#abc", "#30455a"],
    ["#ff0000", "#6b1f1f"],
    ["#888", "#5a3030"],
    ["red", "#2e2860"],
    ["#12345", "#2e2860"],
    [null, "#2e2860"],
    [42, "#2e2860"],
  ])("%s → %s", (input, want) => expect(chromeColour(input)).toBe(want));
});
