import { describe, expect, it } from "vitest";
import { DUPLICATE_AT_ONCE_TEXT, DUPLICATE_NUMBER_TEXT, NUMBER_UNCONFIRMED_TEXT, duplicateNumbers, numbersIssuedHere, packageNumberClashes, packageNumberNotice, providerLinkAllowed, sharedNumberNotice, unconfirmedNumberNotice } from "./links";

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
    ["xero", "https://login.xero.com/x", false],
    ["xero", "https://go.xero.com/organisationlogin/default.aspx?shortcode=!aB3&redirecturl=/AccountsReceivable/View.aspx?InvoiceID=1", true],
    ["quickbooks", "https://app.sandbox.qbo.intuit.com/app/invoice?txnId=5", true],
    ["quickbooks", "https://accounts.intuit.com/app/invoice?txnId=5", false],
    ["freeagent", "https://acme.freeagent.com/invoices/55", true],
    ["freeagent", "https://acme.sandbox.freeagent.com/invoices/55", true],
    ["freeagent", "https://a.b.freeagent.com/invoices/55", false],
    ["freeagent", "https://freeagent.com/invoices/55", false],
    ["zoho", "https://books.zoho.com/app/7#/invoices/9", true],
    ["zoho", "https://accounts.zoho.com/app/7#/invoices/9", false],
    ["zoho", "https://books.zoho.com:8443/app/7", false],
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
    expect([...duplicateNumbers(list).keys()]).toEqual(["INV-0001"]);
  });

  it("tells a number taken at the same moment online from one taken offline, and leaves out the packages' numbers", () => {
    const online = { status: "finalised", numberedOnline: true };
    const offline = { status: "finalised", numberedOnline: false };
    const list = [
      { ...online, number: "INV-0003" },
      { ...online, number: "INV-0003" },
      { ...online, number: "INV-0004" },
      { ...offline, number: "INV-0004" },
      { status: "finalised", number: "INV-0005" },
      { ...online, number: "INV-0005" },
      // Ours and the package's: two sequences, not one number twice.
      { ...online, number: "INV-0001" },
      { ...offline, number: "INV-0001", provider: "xero", providerNumber: " INV-0001 " },
      // Raised before the package's numbers were the invoices' own: ours, beside the package's.
      { ...offline, number: "INV-0002", provider: "xero", providerNumber: "INV-0001" },
      { ...offline, number: "INV-0002" },
    ];
    expect(Object.fromEntries(duplicateNumbers(list))).toEqual({
      "INV-0003": DUPLICATE_AT_ONCE_TEXT,
      "INV-0004": DUPLICATE_NUMBER_TEXT,
      "INV-0005": DUPLICATE_NUMBER_TEXT,
      "INV-0002": DUPLICATE_NUMBER_TEXT,
    });
    expect(list.map((i) => sharedNumberNotice(duplicateNumbers(list), i) ?? null).slice(6)).toEqual([null, null, DUPLICATE_NUMBER_TEXT, DUPLICATE_NUMBER_TEXT]);
  });

  it.each([
    { name: "finalised, its push not landed", inv: { status: "finalised", number: "INV-0006", numberUnconfirmed: true }, told: NUMBER_UNCONFIRMED_TEXT },
    { name: "finalised and confirmed", inv: { status: "finalised", number: "INV-0006", numberUnconfirmed: false }, told: undefined },
    { name: "from a build that does not say", inv: { status: "finalised", number: "INV-0006" }, told: undefined },
    { name: "a draft", inv: { status: "draft", number: null, numberUnconfirmed: true }, told: undefined },
  ])("an unconfirmed number: $name", ({ inv, told }) => {
    expect(unconfirmedNumberNotice(inv)).toBe(told);
  });

  // Local noons, so that the day shown is the same in any zone.
  const day = (d: number) => new Date(2026, 11, d, 12).getTime() / 1000;
  const here = (number: string, issueDate: number | null = day(1), status = "finalised") => ({ status, number, issueDate });
  const raised = (number: string, provider = "xero") => ({ status: "finalised", number, provider, providerNumber: number, issueDate: day(20) });

  it.each([
    ["one finalised here has the package's number", raised("INV-0001"), [here("INV-0001")], "Xero gave this invoice INV-0001, which INV-0001 of 1 Dec 2026 also has: set another prefix in Invoice numbering."],
    ["the first issued of two here is named", raised("INV-0001", "quickbooks"), [here("INV-0001", day(9)), here("INV-0001", day(3))], "QuickBooks gave this invoice INV-0001, which INV-0001 of 3 Dec 2026 also has: set another prefix in Invoice numbering."],
    ["no day known for the one here", raised("INV-0001"), [here("INV-0001", null)], "Xero gave this invoice INV-0001, which INV-0001 also has: set another prefix in Invoice numbering."],
    ["no invoice here has it", raised("INV-0002"), [here("INV-0001")], undefined],
    ["only a draft here has it", raised("INV-0001"), [here("INV-0001", null, "draft")], undefined],
    ["only another invoice of a package has it", raised("INV-0001"), [raised("INV-0001", "zoho")], undefined],
    // The package gave none: numbered here, it is the shared-number check's to tell.
    ["raised, but numbered here", { status: "finalised", number: "INV-0001", provider: "xero", providerNumber: " ", issueDate: day(20) }, [here("INV-0001")], undefined],
  ])("a raised invoice: %s", (_what, inv, others, told) => {
    const list = [...others, inv];
    expect(packageNumberNotice(numbersIssuedHere(list), inv)).toBe(told);
    // The invoices finalised here tell nothing of the package's numbers.
    for (const o of others) expect(packageNumberNotice(numbersIssuedHere(list), o)).toBeUndefined();
  });

  it.each([
    ["none meet", [raised("INV-0009"), here("INV-0001")], []],
    ["one", [raised("INV-0001"), raised("INV-0001"), here("INV-0001")], ["Xero gave an invoice INV-0001, which INV-0001 of 1 Dec 2026 also has: set another prefix here."]],
    ["two", [raised("INV-0001"), raised("INV-0002"), here("INV-0001"), here("INV-0002")], ["Xero gave invoices INV-0001 and INV-0002, which invoices finalised here also have: set another prefix here."]],
    [
      "five, in two packages",
      [...["INV-0001", "INV-0002", "INV-0003", "INV-0004"].flatMap((n) => [raised(n), here(n)]), raised("INV-0002", "freeagent")],
      ["Xero gave invoices INV-0001, INV-0002, INV-0003 and 1 more, which invoices finalised here also have: set another prefix here.", "FreeAgent gave an invoice INV-0002, which INV-0002 of 1 Dec 2026 also has: set another prefix here."],
    ],
  ])("the numbering settings tell of the packages' numbers that meet ours: %s", (_what, list, told) => {
    expect(packageNumberClashes(list)).toEqual(told);
  });
});
