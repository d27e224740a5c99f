import { describe, expect, it } from "vitest";
import { DEFAULT_INVOICE_SETTINGS, nextNumberOf, sampleInvoice } from "./sample";
import { percentToBps } from "../../ui/money";

const NOW = 1_750_000_000;

describe("sample invoice", () => {
  it("taxes the taxable part when tax applies by default", () => {
    const inv = sampleInvoice({ ...DEFAULT_INVOICE_SETTINGS, taxApplyDefault: true, taxRateBps: 2000, taxLabel: "" }, NOW);
    expect([inv.subtotalMinor, inv.taxAmountMinor, inv.totalMinor, inv.taxLabel]).toEqual([94450, 18050, 112500, "Tax"]);
    expect(sampleInvoice({ ...DEFAULT_INVOICE_SETTINGS, taxRateBps: 2000 }, NOW)).toMatchObject({ taxAmountMinor: 0, taxLabel: null, taxRateBps: 0 });
  });

  it.each([
    [{ invoiceNextNumber: 7 }, "INV-0007"],
    [{ invoiceNextNumber: 12345 }, "INV-12345"],
    [{ invoiceNumberMode: "random", invoicePrefix: "A-" }, "A-482913"],
  ])("numbers %j as %s", (over, number) => {
    expect(sampleInvoice({ ...DEFAULT_INVOICE_SETTINGS, ...over }, NOW).number).toBe(number);
  });

  it.each([
    ["Net 30", NOW + 30 * 86400],
    ["Due in 14 days", NOW + 14 * 86400],
    ["On receipt", null],
  ])("terms %s give the due date %s", (terms, due) => {
    expect(sampleInvoice({ ...DEFAULT_INVOICE_SETTINGS, bizPaymentTerms: terms }, NOW).dueDate).toBe(due);
  });

  it("freezes the business fields under the keys finalising writes", () => {
    const inv = sampleInvoice({ ...DEFAULT_INVOICE_SETTINGS, bizName: "Studio", bizTaxNumber: "GB1" }, NOW);
    expect(Object.keys(JSON.parse(inv.businessSnapshot!))).toEqual(["name", "address", "email", "phone", "logo", "taxNumber", "regNumber", "paymentDetails", "paymentTerms", "footer"]);
    expect(JSON.parse(inv.clientSnapshot!)).toEqual({ name: "Sam Taylor", company: "Example Client Ltd", address: "12 Sample Street\nLondon" });
    expect([inv.periodStart, inv.periodEnd, inv.issueDate]).toEqual([NOW - 30 * 86400, NOW - 86400, NOW]);
  });
});

describe("settings fields", () => {
  it.each([["0", 1], ["-3", 1], ["abc", 1], ["42abc", 42], ["", 1]])("next number %j stores %s", (text, n) => {
    expect(nextNumberOf(text)).toBe(n);
  });
  it("reads a rate typed key by key", () => {
    expect(["1", "17", "17.", "17.5"].map(percentToBps)).toEqual([100, 1700, 1700, 1750]);
  });
});
