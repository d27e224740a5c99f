import { describe, expect, it } from "vitest";
import { bandInForce, globalRateWrite, rateFieldText, readRateText, type RateBand } from "./rates";

const band = (effectiveFrom: string, billRate: number | null, over: Partial<RateBand> = {}): RateBand => ({
  id: effectiveFrom, workspaceId: null, personId: "local", categoryId: null, effectiveFrom, costRate: 40, billRate, currency: "GBP", ...over,
});

describe("rate fields", () => {
  it.each([
    ["", "GBP", { ok: true, rate: null }],
    ["  ", "GBP", { ok: true, rate: null }],
    ["85.50", "GBP", { ok: true, rate: 85.5 }],
    ["1,234.50", "GBP", { ok: true, rate: 1234.5 }],
    ["85.5x", "GBP", { ok: false, error: "Enter an amount like 1234.50" }],
    ["1.005", "GBP", { ok: false, error: "Enter an amount like 1234.50" }],
    ["-5", "GBP", { ok: false, error: "Enter an amount like 1234.50" }],
    ["1234", "JPY", { ok: true, rate: 1234 }],
    ["12.5", "JPY", { ok: false, error: "Enter an amount like 1234" }],
  ] as const)("%j in %s", (text, currency, expected) => expect(readRateText(text, currency)).toEqual(expected));

  it("shows a rate in the currency's decimals and no rate as empty", () => {
    expect(rateFieldText(85.5, "GBP")).toBe("85.50");
    expect(rateFieldText(1200, "JPY")).toBe("1200");
    expect(rateFieldText(null, "GBP")).toBe("");
  });
});

describe("the settings' default rate", () => {
  // Global bands dated 1970-01-01 at 90 and 2025-01-01 at 100.
  const bands = [band("2025-01-01", 100), band("1970-01-01", 90), band("2030-01-01", 120), band("2020-01-01", 1, { categoryId: "c1" })];

  it("writes nothing when neither field changed", () => {
    expect(globalRateWrite({ cost: 40, bill: 100 }, { cost: 40, bill: 100 }, bands, "2026-03-01", "GBP")).toBeNull();
    expect(globalRateWrite({ cost: null, bill: null }, { cost: null, bill: null }, [], "2026-03-01", "GBP")).toBeNull();
  });

  it("writes a change into the band in force today, leaving the earlier band's 90 where it is", () => {
    expect(globalRateWrite({ cost: 40, bill: 100 }, { cost: 40, bill: 110 }, bands, "2026-03-01", "GBP")).toEqual({
      workspaceId: null, categoryId: null, effectiveFrom: "2025-01-01", costRate: 40, billRate: 110, currency: "GBP",
    });
    expect(bandInForce(bands, null, "2024-12-31")?.billRate).toBe(90);
  });

  it("starts the base band when there is none, and clears a field to no rate", () => {
    expect(globalRateWrite({ cost: null, bill: null }, { cost: null, bill: 85.5 }, [], "2026-03-01", "")).toEqual({
      workspaceId: null, categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: 85.5, currency: null,
    });
    expect(globalRateWrite({ cost: 40, bill: 100 }, { cost: null, bill: 100 }, bands, "2026-03-01", "GBP")).toMatchObject({ costRate: null, billRate: 100 });
  });
});

describe("the timesheet summary's figures", () => {
  it("values an hour worked and turns the retainer left into hours at the workspace's bill rate", async () => {
    const { effectiveFigures } = await import("./rates");
    // £150 billed over 2 h worked; £700 retainer at £50/hr leaves 11 h.
    expect(effectiveFigures(15000, 7200, 70000, 50)).toEqual({ rate: 75, leftHours: 11 });
    expect(effectiveFigures(0, 0, null, null)).toEqual({ rate: 0, leftHours: null });
    expect(effectiveFigures(90000, 3600, 70000, 50).leftHours).toBe(0);
    expect(effectiveFigures(100, 3600, 70000, null).leftHours).toBeNull();
  });
});
