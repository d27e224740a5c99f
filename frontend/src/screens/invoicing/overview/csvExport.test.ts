import { afterEach, describe, expect, it, vi } from "vitest";
import type { Invoice } from "../../../model/invoicing/types";
import { buildInvoiceCsv, csvFileName, csvMoney, exportInvoicesCsv, exportYears, invoicesForYear, localDateText } from "./csvExport";

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const original = env.TZ;
afterEach(() => {
  env.TZ = original;
});

const unix = (iso: string) => Date.parse(iso) / 1000;

function inv(over: Partial<Invoice> = {}): Invoice {
  return {
    id: "i1", wsId: "w1", number: "INV-0001", status: "finalised", periodStart: null, periodEnd: null, issueDate: null, dueDate: null,
    currency: "GBP", subtotalMinor: 0, taxLabel: null, taxRateBps: 0, taxAmountMinor: 0, totalMinor: 0, notes: null, businessSnapshot: null,
    clientSnapshot: null, finalisedAt: null, paidAt: null, clientName: null, clientAddress: null, clientCompany: null, provider: null,
    providerInvoiceId: null, providerNumber: null, providerStatus: null, providerDeepLink: null, pushedAt: null, providerAttempt: null, numberedOnline: false, ...over,
  };
}

const HEADER = "Invoice Number,Date Issued,Client,Period Start,Period End,Services,Expenses,Tax,Total,Currency";

describe("the invoice CSV text", () => {
  it("writes the header, CR LF between lines, no line end after the last and no byte-order mark", () => {
    env.TZ = "Europe/London";
    const text = buildInvoiceCsv(
      [
        { inv: inv({ number: "INV,1", issueDate: unix("2024-03-05T12:00:00Z"), periodStart: unix("2024-02-01T00:00:00Z"), periodEnd: unix("2024-03-01T00:00:00Z"), subtotalMinor: 10000, taxAmountMinor: 2000, totalMinor: 12000 }), expensesMinor: 2500 },
        { inv: inv({ number: null, wsId: "gone", subtotalMinor: -1200, totalMinor: -1200, currency: "JPY" }), expensesMinor: 0 },
      ],
      new Map([["w1", 'Acme "North"']]),
    );
    expect(text).toBe(
      HEADER + "\r\n" + '"INV,1",2024-03-05,"Acme ""North""",2024-02-01,2024-03-01,75.00,25.00,20.00,120.00,GBP' + "\r\n" + ",,,,,-12.00,0.00,0.00,-12.00,JPY",
    );
    expect(text.charCodeAt(0)).not.toBe(0xfeff);
    expect(buildInvoiceCsv([], new Map())).toBe(HEADER);
  });

  it("guards the text cells a spreadsheet would run as formulas, never the money", () => {
    const text = buildInvoiceCsv([{ inv: inv({ number: "=1+1", subtotalMinor: -500, totalMinor: -500 }), expensesMinor: 0 }], new Map([["w1", "@evil,co"]]));
    expect(text.split("\r\n")[1]).toBe(`'=1+1,,"'@evil,co",,,-5.00,0.00,0.00,-5.00,GBP`);
  });

  it.each([
    [123450, "1234.50"],
    [-1200, "-12.00"],
    [5, "0.05"],
    [-5, "-0.05"],
    [0, "0.00"],
  ])("money %d as %s", (minor, text) => expect(csvMoney(minor)).toBe(text));
});

describe("years and dates are the local calendar's", () => {
  // 00:30 on 1 January 2025 in Auckland is still 31 December in UTC; 23:30 on 31 December
  // 2024 in New York is already 1 January in UTC.
  it.each([
    ["Pacific/Auckland", "2024-12-31T11:30:00Z", 2025, "2025-01-01"],
    ["America/New_York", "2025-01-01T04:30:00Z", 2024, "2024-12-31"],
  ])("in %s", (tz, iso, year, date) => {
    env.TZ = tz;
    const list = [inv({ issueDate: unix(iso) })];
    expect(exportYears(list)).toEqual([year]);
    expect(invoicesForYear(list, year)).toHaveLength(1);
    expect(buildInvoiceCsv([{ inv: list[0], expensesMinor: 0 }], new Map()).split("\r\n")[1].split(",")[1]).toBe(date);
    expect(localDateText(unix(iso))).toBe(date);
  });

  it("takes finalised invoices only, newest year first; one without an issue date only under all years", () => {
    env.TZ = "Europe/London";
    const list = [
      inv({ id: "a", issueDate: unix("2023-06-01T12:00:00Z") }),
      inv({ id: "b", issueDate: unix("2025-06-01T12:00:00Z") }),
      inv({ id: "c", status: "draft", issueDate: unix("2026-06-01T12:00:00Z") }),
      inv({ id: "d", issueDate: null }),
      inv({ id: "e", issueDate: unix("2023-01-01T12:00:00Z") }),
    ];
    expect(exportYears(list)).toEqual([2025, 2023]);
    expect(invoicesForYear(list, 2023).map((i) => i.id)).toEqual(["a", "e"]);
    expect(invoicesForYear(list, "all").map((i) => i.id)).toEqual(["a", "b", "d", "e"]);
    expect(exportYears([inv({ status: "draft" })])).toEqual([]);
    expect(csvFileName(2024)).toBe("zorvane-invoices-2024.csv");
    expect(csvFileName("all")).toBe("zorvane-invoices-all.csv");
  });
});

describe("the export", () => {
  it("reads each invoice's expense lines, counts an unreadable one as 0 and saves under the year's name", async () => {
    env.TZ = "Europe/London";
    const list = [
      inv({ id: "a", issueDate: unix("2024-05-01T12:00:00Z"), subtotalMinor: 10000, totalMinor: 10000 }),
      inv({ id: "b", number: "INV-0002", issueDate: unix("2024-06-01T12:00:00Z"), subtotalMinor: 3000, totalMinor: 3000 }),
    ];
    const invoke = vi.fn(async (name: string, args?: Record<string, unknown>): Promise<unknown> => {
      if (name === "get_invoice" && args?.id === "a")
        return { ...list[0], lines: [{ kind: "expense", amountMinor: 2500 }, { kind: "time", amountMinor: 7500 }, { kind: "expense", amountMinor: 500 }] };
      if (name === "get_invoice") throw new Error("Query returned no rows");
      return true;
    });
    const saved = await exportInvoicesCsv(invoke as never, list, 2024, new Map([["w1", "Acme"]]));
    expect(saved).toBe(true);
    const call = invoke.mock.calls.find((c) => c[0] === "save_invoice_csv")!;
    const args = call[1] as { defaultName: string; content: string };
    expect(args.defaultName).toBe("zorvane-invoices-2024.csv");
    expect(args.content.split("\r\n").slice(1)).toEqual([
      "INV-0001,2024-05-01,Acme,,,70.00,30.00,0.00,100.00,GBP",
      "INV-0002,2024-06-01,Acme,,,30.00,0.00,0.00,30.00,GBP",
    ]);
  });
});
