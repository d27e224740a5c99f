// The accountant's CSV of finalised invoices: which invoices a year choice takes, the file's
// text, and the export that reads each invoice's expenses and hands the text to the backend
// to save. An issue date is the invoice's own day, and the year choice counts in those days.
import { issueDayOf, periodDays } from "../../../model/invoicing/period";
import type { Invoice } from "../../../model/invoicing/types";
import { csvField } from "../../../ui/csv";

export const CSV_HEADER = ["Invoice Number", "Date Issued", "Client", "Period Start", "Period End", "Services", "Expenses", "Tax", "Total", "Currency"] as const;

export type ExportYear = number | "all";

type Fields = Pick<Invoice, "status" | "issueDate" | "issueDay">;

const finalised = <T extends Fields>(list: readonly T[]): T[] => list.filter((i) => i.status === "finalised");

// The year of the day it was issued, the same in every zone.
const issueYear = (inv: Fields): number | null => {
  const day = issueDayOf(inv);
  return day ? Number(day.slice(0, 4)) : null;
};

/** The local years of the finalised invoices' issue dates, newest first. */
export function exportYears(invoices: readonly Fields[]): number[] {
  const years = new Set<number>();
  for (const i of finalised(invoices)) {
    const y = issueYear(i);
    if (y !== null) years.add(y);
  }
  return [...years].sort((a, b) => b - a);
}

/** The finalised invoices a year choice exports, in the list's order; one without an issue date only under all years. */
export function invoicesForYear<T extends Fields>(invoices: readonly T[], year: ExportYear): T[] {
  return finalised(invoices).filter((i) => year === "all" || issueYear(i) === year);
}

export const csvFileName = (year: ExportYear): string => `zorvane-invoices-${year}.csv`;

/** A Unix time as its local calendar day "YYYY-MM-DD"; empty for none. */
export function localDateText(unix: number | null | undefined): string {
  if (unix == null) return "";
  const d = new Date(unix * 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Hundredths as the file writes money: point, two decimals, no grouping, a leading minus (1234.50, -12.00). */
export function csvMoney(minor: number): string {
  const a = BigInt(Math.abs(Math.round(minor)));
  return (minor < 0 && a !== 0n ? "-" : "") + `${a / 100n}.${(a % 100n).toString().padStart(2, "0")}`;
}

export type CsvInvoice = Pick<Invoice, "number" | "issueDate" | "issueDay" | "wsId" | "periodStart" | "periodEnd" | "periodStartDate" | "periodEndDate" | "subtotalMinor" | "taxAmountMinor" | "totalMinor" | "currency">;

/** The whole file: the header and one line per invoice, CR LF between lines, none after the last. */
export function buildInvoiceCsv(rows: readonly { inv: CsvInvoice; expensesMinor: number }[], names: ReadonlyMap<string, string>): string {
  const lines = [CSV_HEADER.join(",")];
  for (const { inv, expensesMinor } of rows) {
    lines.push(
      [
        csvField(inv.number),
        issueDayOf(inv) ?? "",
        csvField(names.get(inv.wsId) ?? ""),
        periodDays(inv)?.first ?? "",
        periodDays(inv)?.after ?? "",
        // The money columns are the program's own figures: never guarded, so -12.00 stays a number.
        csvMoney(inv.subtotalMinor - expensesMinor),
        csvMoney(expensesMinor),
        csvMoney(inv.taxAmountMinor),
        csvMoney(inv.totalMinor),
        // A code is three letters; one a peer sent otherwise is still kept from running as a formula.
        csvField(inv.currency),
      ].join(","),
    );
  }
  return lines.join("\r\n");
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

/** The expenses of an invoice's lines; 0 when it cannot be read. */
export async function expensesOf(invoke: Invoke, id: string): Promise<number> {
  try {
    const inv = await invoke<Invoice>("get_invoice", { id });
    return (inv.lines ?? []).filter((l) => l.kind === "expense").reduce((n, l) => n + l.amountMinor, 0);
  } catch {
    return 0;
  }
}

/** Builds the year's file, one invoice read at a time, and asks the backend to save it; true when saved. */
export async function exportInvoicesCsv(invoke: Invoke, invoices: readonly Invoice[], year: ExportYear, names: ReadonlyMap<string, string>): Promise<boolean> {
  const rows: { inv: Invoice; expensesMinor: number }[] = [];
  for (const inv of invoicesForYear(invoices, year)) rows.push({ inv, expensesMinor: await expensesOf(invoke, inv.id) });
  return invoke<boolean>("save_invoice_csv", { defaultName: csvFileName(year), content: buildInvoiceCsv(rows, names) });
}
