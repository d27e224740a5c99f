import { describe, expect, it } from "vitest";
import { emptyMapping, mappingComplete, raisedCountText, readOptions, readStoredMapping, statusText, withAutoNoTax, writeMapping } from "./mapping";

const c = (id: string) => ({ id, label: id });
const lines = { time: c("1"), retainer: c("1"), expense: c("2"), manual: c("1") };

describe("accounting mapping", () => {
  it("is complete per package by its lines and, where tax is needed, the rates or no tax", () => {
    const cases: Array<[boolean, Record<string, unknown> | null, boolean]> = [
      [true, null, false],
      [true, { ...emptyMapping(), ...lines }, false],
      [true, { ...emptyMapping(), ...lines, taxTaxable: c("T") }, false],
      [true, { ...emptyMapping(), ...lines, taxTaxable: c("T"), taxExempt: c("Z") }, true],
      [true, { ...emptyMapping(), ...lines, noTax: true }, true],
      [true, { ...emptyMapping(), ...lines, noTax: false }, false],
      [false, { ...emptyMapping(), ...lines }, true],
      [false, { ...emptyMapping(), ...lines, manual: null }, false],
    ];
    for (const [needsTax, m, complete] of cases) expect(mappingComplete(needsTax, m)).toBe(complete);
  });

  it("reads stored text over the defaults and writes the six entries first, keeping the rest", () => {
    expect(readStoredMapping("")).toBeNull();
    expect(readStoredMapping("not json")).toBeNull();
    expect(readStoredMapping("[1]")).toBeNull();
    const read = readStoredMapping('{"later":{"x":1},"time":{"id":"1","label":"One"},"noTax":true}');
    expect(read?.retainer).toBeNull();
    expect(writeMapping(read!)).toBe(
      '{"time":{"id":"1","label":"One"},"retainer":null,"expense":null,"manual":null,"taxTaxable":null,"taxExempt":null,"later":{"x":1},"noTax":true}',
    );
    expect(writeMapping({ ...emptyMapping(), noTax: false })).not.toContain("noTax");
  });

  it("brings noTax in line with the rates offered, and only where tax is needed", () => {
    const none = readOptions({ accounts: [], taxRates: [], needsTax: true });
    const some = readOptions({ accounts: [], taxRates: [c("T")], needsTax: true });
    expect(withAutoNoTax(none, emptyMapping())?.noTax).toBe(true);
    expect(withAutoNoTax(none, { ...emptyMapping(), noTax: true })).toBeNull();
    expect(withAutoNoTax(some, { ...emptyMapping(), noTax: true })).not.toHaveProperty("noTax");
    expect(withAutoNoTax(readOptions({ needsTax: false, taxRates: [] }), emptyMapping())).toBeNull();
  });

  it("words the status and the raised count", () => {
    const opts = readOptions({ accounts: [c("1")], taxRates: [c("T")], needsTax: true });
    expect(statusText("Xero", "xero", opts, emptyMapping())).toBe(
      "Choose one of the accounts for every line kind and both tax rates before raising an invoice in Xero.",
    );
    expect(statusText("FreeAgent", "freeagent", readOptions({ needsTax: false }), emptyMapping())).toBe(
      "Choose one of the categories for every line kind before raising an invoice in FreeAgent.",
    );
    expect(statusText("Xero", "xero", opts, { ...emptyMapping(), ...lines, noTax: true })).toBe(
      "Mapping complete - invoices can be raised in Xero.",
    );
    expect(raisedCountText(null)).toBe("");
    expect(raisedCountText(1)).toBe(" · 1 invoice raised");
    expect(raisedCountText(0)).toBe(" · 0 invoices raised");
  });
});
