import { describe, expect, it } from "vitest";

import { attachRetainerStep, createRetainerSteps, enteredRetainerMinor, initialRetainerEntry } from "./wonRetainer";

const stored = { retainerMinor: null, incrementMinutes: 15, billingMode: "end", currency: "GBP", periodStart: "day-15", retainerBurnPct: 40 };

describe("won-deal retainer rules", () => {
  it.each([
    [{ valueCadence: "monthly", valueMinor: 250000 }, "2500"],
    [{ valueCadence: "monthly", valueMinor: 250050 }, "2500.5"],
    [{ valueCadence: "monthly", valueMinor: 0 }, ""],
    [{ valueCadence: "monthly", valueMinor: null }, ""],
    [{ valueCadence: "one_off", valueMinor: 250000 }, ""],
    [{ valueCadence: null, valueMinor: 250000 }, ""],
  ])("opens %j with the entry %j", (deal, want) => expect(initialRetainerEntry(deal)).toBe(want));

  it.each([
    ["3000", 300000],
    [" 12.345 ", 1235],
    ["0.004", 0],
    ["", null],
    ["0", null],
    ["-5", null],
    ["abc", null],
  ])("reads the entry %j as %j hundredths", (text, want) => expect(enteredRetainerMinor(text)).toBe(want));

  it("a new workspace takes the deal's value first, then the typed entry in the deal's currency, the other settings kept", () => {
    const monthly = { valueCadence: "monthly", valueMinor: 250000, currency: "USD" };
    const typed = createRetainerSteps(monthly, "3000");
    const afterDeal = typed.fromDeal!(stored);
    expect(afterDeal).toEqual({ ...stored, retainerMinor: 250000 });
    expect(typed.fromEntry!(afterDeal)).toEqual({ ...stored, retainerMinor: 300000, currency: "USD" });

    const cleared = createRetainerSteps(monthly, "");
    expect(cleared.fromEntry).toBeNull();
    expect(cleared.fromDeal!(stored)).toEqual({ ...stored, retainerMinor: 250000, currency: "GBP" });

    const noCurrency = createRetainerSteps({ valueCadence: null, valueMinor: 9900, currency: null }, "99");
    expect(noCurrency.fromDeal).toBeNull();
    expect(noCurrency.fromEntry!({ ...stored, currency: "EUR" })).toMatchObject({ retainerMinor: 9900, currency: "EUR" });
  });

  it.each([
    ["an existing retainer stays", 100000, "5000", null],
    ["an empty one takes the entry", null, "5000", 500000],
    ["a zero one takes the entry", 0, "5000", 500000],
    ["an empty one takes the monthly value without an entry", null, "", 250000],
  ])("attaching to a client workspace: %s", (_, existing, entry, want) => {
    const step = attachRetainerStep({ valueCadence: "monthly", valueMinor: 250000 }, entry)!;
    const out = step({ ...stored, retainerMinor: existing });
    expect(out === null ? null : out.retainerMinor).toBe(want);
    if (out) expect(out).toEqual({ ...stored, retainerMinor: want });
  });

  it("attaching a one-off deal without an entry touches no settings", () => {
    expect(attachRetainerStep({ valueCadence: "one_off", valueMinor: 250000 }, "")).toBeNull();
  });

  it("odd stored settings are written back readable", () => {
    const step = createRetainerSteps({ valueCadence: "monthly", valueMinor: 100, currency: "" }, "").fromDeal!;
    expect(step({ retainerMinor: "lots", incrementMinutes: 2.7, currency: " " })).toEqual({
      retainerMinor: 100,
      incrementMinutes: 2,
      billingMode: "start",
      currency: "GBP",
      periodStart: "first-of-month",
      retainerBurnPct: null,
    });
  });
});
