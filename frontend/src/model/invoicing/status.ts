// Where an invoice stands, one rule for the invoices screen, the overviews and the lists
// of invoices to chase.
import type { Invoice } from "./types";

export type InvoiceStatus = "draft" | "sent" | "paid" | "overdue" | "outstanding";

export const STATUS_LABELS: Readonly<Record<InvoiceStatus, string>> = {
  draft: "Draft",
  sent: "Sent",
  paid: "Paid",
  overdue: "Overdue",
  outstanding: "Outstanding",
};

type Fields = Pick<Invoice, "status" | "provider" | "paidAt" | "dueDate">;

const isSet = (v: unknown) => v !== null && v !== undefined;

// First match wins: a draft, then raised in an accounting package (it is chased there),
// then paid, then past its due date.
export function invoiceStatus(inv: Fields, nowUnix: number): InvoiceStatus {
  if (inv.status !== "finalised") return "draft";
  if (isSet(inv.provider)) return "sent";
  if (isSet(inv.paidAt)) return "paid";
  if (isSet(inv.dueDate) && (inv.dueDate as number) < nowUnix) return "overdue";
  return "outstanding";
}

// Whole days overdue, at least 1 for an overdue invoice; 0 for any other.
export function overdueDays(inv: Fields, nowUnix: number): number {
  if (invoiceStatus(inv, nowUnix) !== "overdue") return 0;
  return Math.max(1, Math.floor((nowUnix - (inv.dueDate as number)) / 86400));
}

// The overdue invoices of a list, longest overdue first.
export function overdueInvoices<T extends Fields>(list: readonly T[], nowUnix: number): T[] {
  return list
    .map((inv) => ({ inv, age: overdueDays(inv, nowUnix) }))
    .filter((x) => x.age > 0)
    .sort((a, b) => b.age - a.age)
    .map((x) => x.inv);
}
