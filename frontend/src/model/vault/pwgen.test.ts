import { describe, expect, it } from "vitest";
import { generatePassword, PWGEN_DIGITS, PWGEN_LOWER, PWGEN_SYMBOLS, PWGEN_UPPER, uniformBelow, type RandomSource } from "./pwgen";

// A source that hands out the given values in turn.
const scripted = (values: number[]): RandomSource => {
  let i = 0;
  return (out) => { for (let k = 0; k < out.length; k++) out[k] = values[i++ % values.length]; };
};

describe("the suggested password", () => {
  it("redraws values in the stretch a remainder would favour", () => {
    // For n = 10 the last accepted value is 4,294,967,289; the six above it are redrawn.
    expect(uniformBelow(10, scripted([0xffffffff, 0xfffffffa, 4294967289]))).toBe(9);
    expect(uniformBelow(23, scripted([46]))).toBe(0);
  });

  it("has 20 characters with one of each alphabet and nothing else", () => {
    for (let seed = 1; seed < 40; seed++) {
      let x = seed * 2654435761;
      const source: RandomSource = (out) => { for (let k = 0; k < out.length; k++) { x = (x * 1103515245 + 12345) >>> 0; out[k] = x; } };
      const pw = generatePassword(source);
      expect(pw).toHaveLength(20);
      for (const set of [PWGEN_UPPER, PWGEN_LOWER, PWGEN_DIGITS, PWGEN_SYMBOLS]) expect([...pw].some((c) => set.includes(c))).toBe(true);
      expect([...pw].every((c) => (PWGEN_UPPER + PWGEN_LOWER + PWGEN_DIGITS + PWGEN_SYMBOLS).includes(c))).toBe(true);
    }
    expect(generatePassword()).not.toBe(generatePassword());
  });
});
