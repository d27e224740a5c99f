// The invoice the business details dialog previews: fixed lines under the details being
// typed, numbered and taxed as the settings would number and tax a real one.
import type { InvoiceSettings } from "../../bridge/types";
import type { Invoice, InvoiceLine } from "../../model/invoicing/types";
import { taxOn } from "../../ui/money";

export const DEFAULT_INVOICE_SETTINGS: InvoiceSettings = {
  bizName: "",
  bizAddress: "",
  bizEmail: "",
  bizPhone: "",
  bizLogo: "",
  bizTaxNumber: "",
  bizRegNumber: "",
  bizPaymentDetails: "",
  bizPaymentTerms: "Net 30",
  bizInvoiceFooter: "",
  taxApplyDefault: false,
  taxLabel: "VAT",
  taxRateBps: 0,
  invoiceNumberMode: "sequential",
  invoicePrefix: "INV-",
  invoiceNextNumber: 1,
  defaultCurrency: "GBP",
};

const DAY = 86400;

// The snapshot finalising freezes, from the settings' business fields.
export function businessSnapshotOf(s: Pick<InvoiceSettings, "bizName" | "bizAddress" | "bizEmail" | "bizPhone" | "bizLogo" | "bizTaxNumber" | "bizRegNumber" | "bizPaymentDetails" | "bizPaymentTerms" | "bizInvoiceFooter">): string {
  return JSON.stringify({
    name: s.bizName,
    address: s.bizAddress,
    email: s.bizEmail,
    phone: s.bizPhone,
    logo: s.bizLogo,
    taxNumber: s.bizTaxNumber,
    regNumber: s.bizRegNumber,
    paymentDetails: s.bizPaymentDetails,
    paymentTerms: s.bizPaymentTerms,
    footer: s.bizInvoiceFooter,
  });
}

// The days payment terms give ("Net 30", "Due in 14 days"), none without digits.
export function termsDays(terms: string): number | null {
  const m = /\d+/.exec(terms ?? "");
  return m ? Number(m[0]) : null;
}

const sampleLine = (id: string, description: string, quantity: number | null, unitPriceMinor: number | null, amountMinor: number, taxable: boolean, kind: string): InvoiceLine => ({
  id,
  invoiceId: "sample",
  kind,
  sourceRef: null,
  description,
  quantity,
  unitPriceMinor,
  amountMinor,
  taxable,
  sortOrder: Number(id),
  groupLabel: null,
});

export function sampleInvoice(s: InvoiceSettings, nowUnix = Math.floor(Date.now() / 1000)): Invoice {
  const t = nowUnix;
  const currency = s.defaultCurrency || "GBP";
  const lines = [
    sampleLine("0", "Consulting - discovery workshop", 6, 9500, 57000, true, "time"),
    sampleLine("1", "Design review and revisions", 3.5, 9500, 33250, true, "time"),
    sampleLine("2", "Travel - client site visit", null, null, 4200, false, "expense"),
  ];
  const subtotal = lines.reduce((a, l) => a + l.amountMinor, 0);
  const taxed = s.taxApplyDefault && s.taxRateBps > 0;
  const tax = taxed ? taxOn(90250, s.taxRateBps, currency) : 0;
  const days = termsDays(s.bizPaymentTerms);
  const number = s.invoiceNumberMode === "random" ? `${s.invoicePrefix}482913` : `${s.invoicePrefix}${String(s.invoiceNextNumber).padStart(4, "0")}`;
  const client = { name: "Sam Taylor", company: "Example Client Ltd", address: "12 Sample Street\nLondon" };
  return {
    id: "sample",
    wsId: "",
    number,
    status: "finalised",
    periodStart: t - 30 * DAY,
    periodEnd: t - DAY,
    issueDate: t,
    dueDate: days === null ? null : t + days * DAY,
    currency,
    subtotalMinor: subtotal,
    taxLabel: taxed ? s.taxLabel || "Tax" : null,
    taxRateBps: taxed ? s.taxRateBps : 0,
    taxAmountMinor: tax,
    totalMinor: subtotal + tax,
    notes: null,
    businessSnapshot: businessSnapshotOf(s),
    clientSnapshot: JSON.stringify(client),
    finalisedAt: null,
    paidAt: null,
    clientName: client.name,
    clientAddress: client.address,
    clientCompany: client.company,
    provider: null,
    providerInvoiceId: null,
    providerNumber: null,
    providerStatus: null,
    providerDeepLink: null,
    pushedAt: null,
    providerAttempt: null,
    numberedOnline: false,
    lines,
  };
}

// What the "Next number" field stores: the whole number its text starts with, at least 1.
export function nextNumberOf(text: string): number {
  const m = /^\s*(-?\d+)/.exec(text);
  const n = m ? Number(m[1]) : 1;
  return Number.isSafeInteger(n) && n >= 1 ? n : 1;
}
