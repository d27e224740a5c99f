import { describe, expect, it } from "vitest";
import { duplicateNumbers, providerLinkAllowed } from "./links";

describe("accounting links", () => {
  it.each([
    ["xero", "https://go.xero.com/AccountsReceivable/View.aspx?InvoiceID=1", true],
    ["quickbooks", "https://app.qbo.intuit.com/app/invoice?txnId=5", true],
    ["zoho", "https://books.zoho.eu/app#/invoices/9", true],
    ["xero", "http://go.xero.com/x", false],
    ["xero", "javascript:alert(1)", false],
    ["xero", "https://xero.com.evil.test/x", false],
    ["xero", "https://evilxero.com/x", false],
    ["xero", "https://user:pw@go.xero.com/x", false],
    ["freeagent", "https://go.xero.com/x", false],
    ["unknown", "https://go.xero.com/x", false],
    ["xero", "not a link", false],
  ])("%s %s opens: %s", (provider, link, ok) => {
    expect(providerLinkAllowed(provider, link)).toBe(ok);
  });

  it("marks numbers that two finalised invoices carry", () => {
    const list = [
      { status: "finalised", number: "INV-0001" },
      { status: "finalised", number: "INV-0002" },
      { status: "finalised", number: "INV-0001" },
      { status: "draft", number: "INV-0002" },
      { status: "finalised", number: null },
      { status: "finalised", number: null },
    ];
    expect([...duplicateNumbers(list)]).toEqual(["INV-0001"]);
  });
});
