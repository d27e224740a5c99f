// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { amountText, lineAmount, parseAmount, parseAmountExact, percentToBps, rateToMinor, sumExact, taxExact, taxOn, timeValue, timeValueExact, TOO_LARGE } from "./money";
import { documentMoney, formatMoney, labelledMoney, screenSymbol, symbolOrCode } from "./currency";

declare const __filename: string;

// The cases the backend's money rule answers too: one table for both sides.
type Big = number | string;
interface Cases {
  typed: { currency: string; input: string; expected?: number; error?: string }[];
  tax: { currency: string; baseMinor: number; bps: number; expected: number }[];
  time: { currency: string; seconds: number; rateMinorPerHour: number; expected: number }[];
  rates: { currency: string; rate: number; expected: number }[];
  overflow: { currency: string; op: string; amounts?: Big[]; baseMinor?: Big; bps?: number; seconds?: Big; rateMinorPerHour?: Big; input?: string; expected?: Big; error?: string }[];
}
const cases: Cases = JSON.parse(readFileSync(new URL("../../../src/invoicing/testdata/money_cases.json", `file://${__filename}`), "utf8"));

describe("the shared money table", () => {
  it.each(cases.typed)("typed $currency $input", ({ currency, input, expected, error }) => {
    expect(parseAmount(input, currency)).toEqual(error !== undefined ? { ok: false, error } : { ok: true, minor: expected });
  });

  it.each(cases.tax)("tax on $baseMinor at $bps in $currency", ({ currency, baseMinor, bps, expected }) => {
    expect(taxOn(baseMinor, bps, currency)).toBe(expected);
  });

  it.each(cases.time)("$seconds s at $rateMinorPerHour in $currency", ({ currency, seconds, rateMinorPerHour, expected }) => {
    expect(timeValue(rateMinorPerHour, seconds, currency)).toBe(expected);
  });

  it.each(cases.rates)("rate $rate", ({ rate, expected }) => {
    expect(rateToMinor(rate)).toBe(expected);
  });

  it.each(cases.overflow)("overflow: $op in $currency", (c) => {
    const big = (v: Big | undefined) => BigInt(v ?? 0);
    const run = (): bigint => {
      switch (c.op) {
        case "sum":
          return sumExact((c.amounts ?? []).map(big));
        case "tax":
          return taxExact(big(c.baseMinor), big(c.bps), c.currency);
        case "time":
          return timeValueExact(big(c.rateMinorPerHour), big(c.seconds), c.currency);
        case "typed": {
          const r = parseAmountExact(c.input ?? "", c.currency);
          if (!r.ok) throw new Error(r.error);
          return r.minor;
        }
        default:
          throw new Error(`unknown op ${c.op}`);
      }
    };
    if (c.error !== undefined) expect(run).toThrow(c.error);
    else expect(run().toString()).toBe(String(c.expected));
  });
});

describe("money on screens and fields", () => {
  it("refuses what a screen cannot hold exactly", () => {
    expect(() => taxOn(2 ** 52, 20000)).toThrow(TOO_LARGE);
    expect(parseAmount("92233720368547758.07", "GBP")).toEqual({ ok: false, error: TOO_LARGE });
  });

  it.each([
    [1.5, 8000, "GBP", 12000],
    [0.1 * 3, 1000, "GBP", 300], // read as 0.30000000000000004: still 300
    [0.28, 10001, "GBP", 2800],
    [1.5, 333, "JPY", 500],
    [-2, 1250, "GBP", -2500],
  ])("%s × %s in %s is %s", (q, unit, cur, want) => {
    expect(lineAmount(q, unit, cur)).toBe(want);
  });

  it.each([
    [150, "GBP", "1.50"],
    [-25, "GBP", "-0.25"],
    [123400, "JPY", "1234"],
    [12345, "KWD", "123.45"],
  ])("%s in %s is typed back as %s", (minor, cur, text) => {
    expect(amountText(minor, cur)).toBe(text);
    expect(parseAmount(text, cur)).toEqual({ ok: true, minor });
  });

  it.each([
    ["17.5", 1750],
    ["17.", 1700],
    ["17.555", 1756],
    ["20", 2000],
    ["abc", 0],
    ["", 0],
  ])("%s %% is %s basis points", (text, bps) => {
    expect(percentToBps(text)).toBe(bps);
  });

  it("shows amounts with the table's symbols and the currency's decimals", () => {
    expect(formatMoney(-30000, "GBP", "en-GB")).toBe("\u2212£300.00");
    expect(formatMoney(123456, "JPY", "en-GB")).toBe("¥1,235");
    expect(formatMoney(12345, "XYZ", "en-GB")).toBe("123.45");
    expect(documentMoney(-2500, "EUR", "en-GB")).toBe("€-25.00");
    expect(symbolOrCode("XYZ")).toBe("XYZ");
    expect(screenSymbol("XYZ")).toBe("");
    expect(screenSymbol("PLN")).toBe("zł");
  });

  it.each([
    // An engine under the C locale reports the POSIX variant, which writes no grouping.
    ["en-US-u-va-posix", "£12,000.00"],
    ["en-GB", "£12,000.00"],
    ["de-DE", "£12.000,00"],
    ["not a tag!", "£12,000.00"],
  ])("groups a large amount's digits as %s writes them", (locale, shown) => {
    expect(formatMoney(1_200_000, "GBP", locale)).toBe(shown);
    expect(documentMoney(1_200_000, "GBP", locale)).toBe(shown);
  });
});

describe("money of a currency outside the table", () => {
  it("is named by its code on screen; the table's own keep their symbol", () => {
    expect(labelledMoney(123450, "XYZ", "en-GB")).toBe("1,234.50 XYZ");
    expect(labelledMoney(-500, "GBP", "en-GB")).toBe("\u2212£5.00");
  });
});
