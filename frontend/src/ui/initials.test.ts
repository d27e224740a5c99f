import { describe, expect, it } from "vitest";
import { initials } from "./initials";
import { isPicked } from "./palette";

describe("initials", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["acme", "AC"],
    ["  Zorvane  ", "ZO"],
    ["a", "A"],
    ["Acme Studio", "AS"],
    ["web  brand team", "WB"],
    ["élan vital", "ÉV"],
    // Direction controls are no letters.
    ["\u202Eacme\u202C \u2067studio\u2069", "AS"],
    ["\u200F\u2066", "?"],
  ])("%j gives %j", (name, want) => {
    expect(initials(name)).toBe(want);
  });
});

describe("palette pick", () => {
  it.each([
    ["#534AB7", "#534ab7", true],
    ["#534AB7", "#534AB7", true],
    ["#534AB7", "#534AB8", false],
    ["#534AB7", "", false],
  ])("%s against %j is %s", (swatch, current, want) => {
    expect(isPicked(swatch, current)).toBe(want);
  });
});
