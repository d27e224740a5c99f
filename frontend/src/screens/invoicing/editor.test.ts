import { describe, expect, it } from "vitest";
import type { Invoice } from "../../model/invoicing/types";
import { dueFromTerms, editorFrom, editorTotals, invoiceInput, manualLine, mappingComplete, previewInvoice, typeInLine } from "./editor";

const draft = (over: Partial<Invoice> = {}): Invoice =>
  ({
    id: "i1", wsId: "w", number: null, status: "draft", periodStart: 100, periodEnd: 200, issueDate: null, dueDate: null, currency: "GBP",
    subtotalMinor: 0, taxLabel: null, taxRateBps: 0, taxAmountMinor: 0, totalMinor: 0, notes: null, businessSnapshot: null, clientSnapshot: null,
    finalisedAt: null, paidAt: null, clientName: null, clientAddress: null, clientCompany: null, provider: null, providerInvoiceId: null,
    providerNumber: null, providerStatus: null, providerDeepLink: null, pushedAt: null, providerAttempt: null, numberedOnline: false, lines: [], ...over,
  }) as Invoice;

describe("draft editor", () => {
  it("opens tax off at 20 unless the invoice has a label and a rate", () => {
    expect(editorFrom(draft())).toMatchObject({ taxOn: false, taxLabel: "VAT", taxRate: "20" });
    expect(editorFrom(draft({ taxLabel: "GST", taxRateBps: 1750 }))).toMatchObject({ taxOn: true, taxLabel: "GST", taxRate: "17.5" });
    expect(editorFrom(draft({ taxLabel: "", taxRateBps: 1750 })).taxOn).toBe(false);
  });

  it("makes the amount from Qty × Unit and leaves them when the amount is typed", () => {
    let l = manualLine(true);
    l = typeInLine(l, "qty", "1.5", "GBP");
    l = typeInLine(l, "unit", "80.00", "GBP");
    expect([l.quantity, l.unitPriceMinor, l.amountMinor, l.amountText]).toEqual([1.5, 8000, 12000, "120.00"]);
    l = typeInLine(l, "amount", "100.00", "GBP");
    expect([l.quantity, l.unitPriceMinor, l.amountMinor]).toEqual([1.5, 8000, 10000]);
    l = typeInLine(l, "qty", "", "GBP");
    expect([l.quantity, l.amountMinor]).toEqual([null, 10000]);
  });

  it("keeps a refused amount as typed with its last good value", () => {
    const l = typeInLine(typeInLine(manualLine(true), "amount", "12.50", "GBP"), "amount", "12.505", "GBP");
    expect([l.amountText, l.amountMinor, l.error]).toEqual(["12.505", 1250, "Enter an amount like 1234.50"]);
    const yen = typeInLine(typeInLine(manualLine(true), "qty", "1.5", "JPY"), "unit", "333", "JPY");
    expect(yen.amountMinor).toBe(50000);
  });

  it("totals on the backend's rule and sends the rate in basis points", () => {
    const copy = { ...editorFrom(draft()), taxOn: true, taxRate: "17.555", taxLabel: "  " };
    copy.lines = [typeInLine(manualLine(true), "amount", "12.35", "GBP"), typeInLine(manualLine(false), "amount", "50", "GBP")];
    expect(editorTotals(copy, "GBP")).toEqual({ subtotal: 6235, tax: 217, total: 6452 });
    const input = invoiceInput(draft(), { ...copy, notes: "  ", clientCompany: " Acme " }, "GBP");
    expect(input).toMatchObject({ taxLabel: "Tax", taxRateBps: 1756, notes: null, clientCompany: "Acme", clientName: null });
    expect(invoiceInput(draft(), { ...copy, taxOn: false }, "GBP")).toMatchObject({ taxLabel: null, taxRateBps: 0 });
  });

  it("sends each line back with the entries it counted, edited or not", () => {
    const counted = [{ id: "e1", seconds: 1800 }];
    const copy = editorFrom(draft({ lines: [{ id: "l1", invoiceId: "i1", kind: "time", sourceRef: "c1", description: "Design", quantity: 0.5, unitPriceMinor: 8000, amountMinor: 4000, taxable: true, sortOrder: 0, groupLabel: null, counted }] }));
    copy.lines = [typeInLine(copy.lines[0], "amount", "45.00", "GBP"), manualLine(true)];
    expect(invoiceInput(draft(), copy, "GBP").lines.map((l) => l.counted)).toEqual([counted, null]);
  });

  it("sets the due date at local noon after the terms", () => {
    const now = new Date(2025, 2, 10, 9);
    expect(new Date(dueFromTerms(14, null, now) * 1000)).toEqual(new Date(2025, 2, 24, 12));
    const issued = Math.floor(new Date(2025, 0, 31, 18).getTime() / 1000);
    expect(new Date(dueFromTerms(30, issued, now) * 1000)).toEqual(new Date(2025, 2, 2, 12));
  });

  it("previews with the workspace as the company when no client is typed", () => {
    const ctx = { settings: null, workspaceName: "Acme", memberMode: false, ownerName: "" };
    const p = previewInvoice(draft(), editorFrom(draft()), "GBP", ctx);
    expect(JSON.parse(p.clientSnapshot!)).toEqual({ name: null, company: "Acme", address: null });
    const named = previewInvoice(draft(), { ...editorFrom(draft()), clientName: "Sam" }, "GBP", ctx);
    expect(JSON.parse(named.clientSnapshot!)).toEqual({ name: "Sam", company: null, address: null });
    const member = previewInvoice(draft(), { ...editorFrom(draft()), clientName: "Sam" }, "GBP", { ...ctx, memberMode: true, ownerName: "Olive" });
    expect(JSON.parse(member.clientSnapshot!).name).toBe("Olive");
  });
});

describe("accounting mapping", () => {
  const four = { time: "200", retainer: "200", expense: "400", manual: "200" };
  it.each([
    ["freeagent", four, true],
    ["xero", four, false],
    ["xero", { ...four, noTax: "NONE" }, true],
    ["quickbooks", { ...four, taxTaxable: "T" }, false],
    ["zoho", { ...four, taxTaxable: "T", taxExempt: "E" }, true],
    ["freeagent", { ...four, manual: null }, false],
  ])("%s with %j is complete: %s", (provider, mapping, want) => {
    expect(mappingComplete(provider, mapping)).toBe(want);
  });
});
