// The draft editor's copy of an invoice and the rules of its fields: what opening an
// invoice shows, what each keystroke stores, the totals on screen and what is sent.
import type { InvoiceSettings } from "../../bridge/types";
import type { Invoice, InvoiceInput, LineInput } from "../../model/invoicing/types";
import { amountText, lineAmount, parseAmount, percentToBps, sumMinor, taxOn } from "../../ui/money";
import { businessSnapshotOf } from "./sample";

// A line with the texts its fields show, so a half-typed amount is kept as typed.
export interface EditorLine extends LineInput {
  qtyText: string;
  unitText: string;
  amountText: string;
  // The refusal of the unit or amount text, when it cannot be read.
  error: string | null;
}

export interface EditorCopy {
  lines: EditorLine[];
  taxOn: boolean;
  taxLabel: string;
  taxRate: string;
  notes: string;
  clientName: string;
  clientCompany: string;
  clientAddress: string;
  dueDate: number | null;
}

export function editorLine(l: LineInput, currency: string): EditorLine {
  return {
    kind: l.kind,
    sourceRef: l.sourceRef,
    description: l.description,
    quantity: l.quantity,
    unitPriceMinor: l.unitPriceMinor,
    amountMinor: l.amountMinor,
    taxable: l.taxable,
    groupLabel: l.groupLabel,
    counted: l.counted ?? null,
    qtyText: l.quantity === null ? "" : String(l.quantity),
    unitText: l.unitPriceMinor === null ? "" : amountText(l.unitPriceMinor, currency),
    amountText: amountText(l.amountMinor, currency),
    error: null,
  };
}

export function editorFrom(inv: Invoice): EditorCopy {
  const on = inv.taxRateBps > 0 && !!inv.taxLabel;
  return {
    lines: (inv.lines ?? []).map((l) => editorLine(l, inv.currency)),
    taxOn: on,
    taxLabel: inv.taxLabel || "VAT",
    taxRate: on ? String(inv.taxRateBps / 100) : "20",
    notes: inv.notes ?? "",
    clientName: inv.clientName ?? "",
    clientCompany: inv.clientCompany ?? "",
    clientAddress: inv.clientAddress ?? "",
    dueDate: inv.dueDate,
  };
}

// One field of a line typed into. Qty and Unit, once both are set, make the Amount;
// typing the Amount leaves them alone. An amount that cannot be read keeps its text and
// the line's last good value, and says why.
export function typeInLine(l: EditorLine, field: "qty" | "unit" | "amount", text: string, currency: string): EditorLine {
  const next = { ...l };
  if (field === "qty") {
    next.qtyText = text;
    const n = text.trim() === "" ? Number.NaN : Number(text);
    next.quantity = Number.isFinite(n) ? n : null;
  } else if (field === "unit") {
    next.unitText = text;
    if (text.trim() === "") next.unitPriceMinor = null;
    else {
      const r = parseAmount(text, currency);
      next.error = r.ok ? null : r.error;
      if (r.ok) next.unitPriceMinor = r.minor;
    }
  } else {
    next.amountText = text;
    const r = text.trim() === "" ? ({ ok: true, minor: 0 } as const) : parseAmount(text, currency);
    next.error = r.ok ? null : r.error;
    if (r.ok) next.amountMinor = r.minor;
    return next;
  }
  if (field === "unit" && next.error) return next;
  if (next.quantity !== null && next.unitPriceMinor !== null) {
    try {
      next.amountMinor = lineAmount(next.quantity, next.unitPriceMinor, currency);
      next.amountText = amountText(next.amountMinor, currency);
      next.error = null;
    } catch (e) {
      next.error = e instanceof Error ? e.message : String(e);
    }
  }
  return next;
}

export interface Totals {
  subtotal: number;
  tax: number;
  total: number;
}

// The totals the backend will store: tax on the taxable lines at the rate in basis points,
// on the currency's step. Throws "These amounts are too large." past what can be held.
export function editorTotals(copy: Pick<EditorCopy, "lines" | "taxOn" | "taxRate" | "taxLabel">, currency: string): Totals {
  const subtotal = sumMinor(copy.lines.map((l) => l.amountMinor));
  const taxable = sumMinor(copy.lines.filter((l) => l.taxable).map((l) => l.amountMinor));
  const bps = copy.taxOn ? percentToBps(copy.taxRate) : 0;
  const tax = copy.taxOn ? taxOn(taxable, bps, currency) : 0;
  return { subtotal, tax, total: sumMinor([subtotal, tax]) };
}

const trimmedOrNull = (s: string) => (s.trim() === "" ? null : s.trim());

export function invoiceInput(inv: Pick<Invoice, "id" | "wsId" | "periodStart" | "periodEnd" | "periodStartDate" | "periodEndDate">, copy: EditorCopy, currency: string): InvoiceInput {
  return {
    id: inv.id,
    wsId: inv.wsId,
    periodStart: inv.periodStart,
    periodEnd: inv.periodEnd,
    // Its days go back as they are: opened in another zone, its instants name other days.
    ...(inv.periodStartDate && inv.periodEndDate ? { periodStartDate: inv.periodStartDate, periodEndDate: inv.periodEndDate } : {}),
    dueDate: copy.dueDate,
    currency,
    taxLabel: copy.taxOn ? copy.taxLabel.trim() || "Tax" : null,
    taxRateBps: copy.taxOn ? percentToBps(copy.taxRate) : 0,
    notes: trimmedOrNull(copy.notes),
    clientName: trimmedOrNull(copy.clientName),
    clientAddress: trimmedOrNull(copy.clientAddress),
    clientCompany: trimmedOrNull(copy.clientCompany),
    lines: copy.lines.map((l) => ({
      kind: l.kind,
      sourceRef: l.sourceRef,
      description: l.description,
      quantity: l.quantity,
      unitPriceMinor: l.unitPriceMinor,
      amountMinor: l.amountMinor,
      taxable: l.taxable,
      groupLabel: l.groupLabel,
      counted: l.counted ?? null,
    })),
  };
}

// Local noon of the day `days` after the issue date, or after today.
export function dueFromTerms(days: number, issueDate: number | null, now: Date = new Date()): number {
  const from = issueDate !== null ? new Date(issueDate * 1000) : now;
  return Math.floor(new Date(from.getFullYear(), from.getMonth(), from.getDate() + days, 12).getTime() / 1000);
}

// A chosen day as local noon; a cleared field as none.
export function dueFromDay(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  return Math.floor(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12).getTime() / 1000);
}

export interface PreviewContext {
  settings: InvoiceSettings | null;
  workspaceName: string;
  memberMode: boolean;
  ownerName: string;
}

// The document a draft previews as: its own snapshots when it has them, else the current
// business details and the client as typed.
export function previewInvoice(inv: Invoice, copy: EditorCopy, currency: string, ctx: PreviewContext): Invoice {
  const input = invoiceInput(inv, copy, currency);
  const t = editorTotals(copy, currency);
  const name = ctx.memberMode ? ctx.ownerName : copy.clientName.trim();
  const company = copy.clientCompany.trim() || (name ? "" : ctx.workspaceName);
  return {
    ...inv,
    dueDate: input.dueDate,
    currency,
    subtotalMinor: t.subtotal,
    taxLabel: input.taxLabel,
    taxRateBps: input.taxRateBps,
    taxAmountMinor: t.tax,
    totalMinor: t.total,
    notes: input.notes,
    businessSnapshot: inv.businessSnapshot ?? (ctx.settings ? businessSnapshotOf(ctx.settings) : null),
    clientSnapshot: inv.clientSnapshot ?? JSON.stringify({ name: name || null, company: company || null, address: copy.clientAddress.trim() || null }),
    lines: input.lines.map((l, i) => ({ ...l, id: String(i), invoiceId: inv.id, sortOrder: i })),
  };
}

export const manualLine = (taxable: boolean, currency = "GBP"): EditorLine =>
  editorLine({ kind: "manual", sourceRef: null, description: "", quantity: null, unitPriceMinor: null, amountMinor: 0, taxable, groupLabel: null }, currency);

export const retainerLine = (retainerMinor: number, currency: string): EditorLine =>
  editorLine({ kind: "retainer", sourceRef: null, description: "Retainer", quantity: 1, unitPriceMinor: retainerMinor, amountMinor: retainerMinor, taxable: true, groupLabel: null }, currency);

// A mapping of line kinds to the package's accounts is complete with the four kinds and,
// except for FreeAgent, either the no-tax code or both tax codes.
export function mappingComplete(provider: string, mapping: Record<string, unknown> | null): boolean {
  if (!mapping) return false;
  const set = (k: string) => mapping[k] !== null && mapping[k] !== undefined && mapping[k] !== "";
  if (!["time", "retainer", "expense", "manual"].every(set)) return false;
  return provider === "freeagent" || set("noTax") || (set("taxTaxable") && set("taxExempt"));
}

export function readMapping(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}
