// Invoices and expenses as the invoicing commands answer them.

export interface InvoiceLine {
  id: string;
  invoiceId: string;
  kind: string;
  sourceRef: string | null;
  description: string;
  quantity: number | null;
  unitPriceMinor: number | null;
  amountMinor: number;
  taxable: boolean;
  sortOrder: number;
  groupLabel: string | null;
  counted?: CountedEntry[] | null;
}

// A time entry a time line counted, with the seconds it counted of it: what finalising marks.
export interface CountedEntry {
  id: string;
  seconds: number;
}

export interface Invoice {
  id: string;
  wsId: string;
  number: string | null;
  status: string;
  periodStart: number | null;
  periodEnd: number | null;
  // The period's first day and the day after its last ("YYYY-MM-DD"): its days in any zone,
  // whatever zone its instants were written in. Absent from invoices not given them yet.
  periodStartDate?: string | null;
  periodEndDate?: string | null;
  issueDate: number | null;
  // The day it was issued, where it was issued ("YYYY-MM-DD"): its issue date in any zone.
  // Absent from invoices not given it yet.
  issueDay?: string | null;
  dueDate: number | null;
  currency: string;
  subtotalMinor: number;
  taxLabel: string | null;
  taxRateBps: number;
  taxAmountMinor: number;
  totalMinor: number;
  notes: string | null;
  businessSnapshot: string | null;
  clientSnapshot: string | null;
  finalisedAt: string | null;
  paidAt: number | null;
  clientName: string | null;
  clientAddress: string | null;
  clientCompany: string | null;
  provider: string | null;
  providerInvoiceId: string | null;
  providerNumber: string | null;
  providerStatus: string | null;
  providerDeepLink: string | null;
  pushedAt: number | null;
  providerAttempt: string | null;
  // Numbered right after this computer brought in the account's invoices from the server.
  numberedOnline: boolean;
  // Finalised here online, its number not yet seen unique on the server (its push has not
  // landed yet); absent from older builds' answers.
  numberUnconfirmed?: boolean;
  // Only in the single-invoice form.
  lines?: InvoiceLine[];
}

// A line as the editor holds it and `save_invoice` takes it.
export interface LineInput {
  kind: string;
  sourceRef: string | null;
  description: string;
  quantity: number | null;
  unitPriceMinor: number | null;
  amountMinor: number;
  taxable: boolean;
  groupLabel: string | null;
  // A time line: the entries it counted, kept with it from the moment it was counted.
  counted?: CountedEntry[] | null;
}

export interface InvoiceInput {
  id?: string;
  wsId: string;
  periodStart: number | null;
  periodEnd: number | null;
  // The days the invoice already has, kept when it is saved in another zone.
  periodStartDate?: string | null;
  periodEndDate?: string | null;
  dueDate: number | null;
  currency: string;
  taxLabel: string | null;
  taxRateBps: number;
  notes: string | null;
  clientName: string | null;
  clientAddress: string | null;
  clientCompany: string | null;
  lines: LineInput[];
}

export interface Expense {
  id: string;
  workspaceId: string;
  projectId: string | null;
  categoryId: string | null;
  dateUnix: number;
  description: string;
  amountMinor: number;
  billable: boolean;
  billAmountMinor: number | null;
  currency: string;
  invoiceId: string | null;
}

// What an expense re-bills: its bill amount, its cost when it has none, nothing when it
// is not billable.
export const rebillOf = (e: Pick<Expense, "billable" | "billAmountMinor" | "amountMinor">): number =>
  e.billable ? (e.billAmountMinor ?? e.amountMinor) : 0;

// The accounting packages an invoice can be raised in, by key.
export const PROVIDER_LABELS: Readonly<Record<string, string>> = {
  xero: "Xero",
  quickbooks: "QuickBooks",
  freeagent: "FreeAgent",
  zoho: "Zoho Books",
};

export const providerLabel = (key: string | null | undefined): string => (key && Object.hasOwn(PROVIDER_LABELS, key) ? PROVIDER_LABELS[key] : (key ?? ""));

export interface AccountingConnection {
  provider: string;
  status: string;
  externalName?: string;
}

// The first active connection to an accounting package in a `broker_connections` reply.
export function activeAccounting(reply: unknown): AccountingConnection | null {
  const list = reply && typeof reply === "object" ? (reply as { connections?: unknown }).connections : undefined;
  if (!Array.isArray(list)) return null;
  const hit = list.find((c) => c && typeof c === "object" && Object.hasOwn(PROVIDER_LABELS, (c as AccountingConnection).provider) && (c as AccountingConnection).status === "active");
  return (hit as AccountingConnection | undefined) ?? null;
}
