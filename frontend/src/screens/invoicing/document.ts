// The invoice as a PDF: the draft's preview, the issued invoice filed to Files and the
// business details dialog's sample are all drawn here. The seller and the buyer come only
// from the invoice's snapshots, so an issued invoice prints the same however the settings
// change later.
import type { Backend } from "../../bridge/commands";
import { dateOfDay, issueDayOf, periodDays, type PeriodDays } from "../../model/invoicing/period";
import type { Invoice, InvoiceLine } from "../../model/invoicing/types";
import { documentMoney } from "../../ui/currency";
import { figuresNotice } from "./figures";
import { jspdfWriter, type PdfWriter } from "../../ui/pdfWriter";

type DocLine = Pick<InvoiceLine, "description" | "quantity" | "unitPriceMinor" | "amountMinor" | "groupLabel">;

export type DocInvoice = Pick<
  Invoice,
  | "businessSnapshot"
  | "clientSnapshot"
  | "currency"
  | "number"
  | "issueDate"
  | "issueDay"
  | "dueDate"
  | "periodStart"
  | "periodEnd"
  | "periodStartDate"
  | "periodEndDate"
  | "subtotalMinor"
  | "taxLabel"
  | "taxRateBps"
  | "taxAmountMinor"
  | "totalMinor"
  | "notes"
> & { lines?: readonly DocLine[] };

export interface LineGroup<L> {
  label: string | null;
  lines: L[];
}

// One group per distinct section in the order each first appears, the main section (null)
// moved to the front; lines keep their order within a group.
export function groupInvoiceLines<L extends { groupLabel: string | null }>(lines: readonly L[]): LineGroup<L>[] {
  const groups = new Map<string | null, L[]>();
  for (const l of lines) {
    const k = l.groupLabel ?? null;
    let g = groups.get(k);
    if (!g) groups.set(k, (g = []));
    g.push(l);
  }
  const out = [...groups].map(([label, ls]) => ({ label, lines: ls }));
  const main = out.findIndex((g) => g.label === null);
  if (main > 0) out.unshift(...out.splice(main, 1));
  return out;
}

// A snapshot's fields: a text that is missing, not JSON or not an object reads as empty,
// and only non-empty strings count.
export function readSnapshot(text: string | null | undefined): Record<string, string> {
  let v: unknown = null;
  try {
    v = text ? JSON.parse(text) : null;
  } catch {
    v = null;
  }
  const out: Record<string, string> = {};
  if (v && typeof v === "object" && !Array.isArray(v)) {
    for (const [k, x] of Object.entries(v as Record<string, unknown>)) if (typeof x === "string" && x !== "") out[k] = x;
  }
  return out;
}

export function documentDate(unix: number | null | undefined): string {
  if (unix === null || unix === undefined) return "";
  return new Date(unix * 1000).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" });
}

// The day an invoice was issued as the document writes it ("1 Jan 2027"), the same in every zone.
export function documentIssueDay(inv: Pick<Invoice, "issueDate" | "issueDay">): string {
  const day = issueDayOf(inv);
  return day ? dateOfDay(day).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" }) : "";
}

// A period as a person reads it, by its days ("1 Dec - 31 Dec 2026"); the start carries its
// year only when it differs from the last day's.
export function documentPeriod(days: PeriodDays, dash = "-"): string {
  const a = dateOfDay(days.first);
  const b = dateOfDay(days.last);
  const fmt = (d: Date, year: boolean) => d.toLocaleDateString("en-GB", year ? { day: "numeric", month: "short", year: "numeric" } : { day: "numeric", month: "short" });
  return `${fmt(a, a.getFullYear() !== b.getFullYear())} ${dash} ${fmt(b, true)}`;
}

const set = (v: number | null | undefined): v is number => v !== null && v !== undefined && v !== 0;

export function drawInvoice(w: PdfWriter, inv: DocInvoice, locale?: string): void {
  const H = w.height;
  const L = 48;
  const R = w.width - 48;
  const Q = R - 230;
  const U = R - 140;
  const biz = readSnapshot(inv.businessSnapshot);
  const client = readSnapshot(inv.clientSnapshot);
  const money = (m: number) => documentMoney(m, inv.currency, locale);

  let v = 44;
  const logo = biz.logo;
  if (logo?.startsWith("data:")) {
    try {
      const size = w.imageSize(logo);
      if (size && size.width > 0 && size.height > 0) {
        const k = Math.min(240 / size.width, 56 / size.height, 1);
        const dw = size.width * k;
        const dh = size.height * k;
        w.image(logo, (w.width - dw) / 2, 44, dw, dh, true);
        v = 44 + dh + 18;
      }
    } catch {
      v = 44;
    }
  }

  w.font(true, 13);
  w.grey(20);
  w.text(biz.name ?? "Your business", L, v + 16);
  w.font(false, 9);
  w.grey(90);
  const seller = [
    ...(biz.address !== undefined ? biz.address.split("\n") : []),
    ...(biz.email !== undefined ? [biz.email] : []),
    ...(biz.phone !== undefined ? [biz.phone] : []),
    ...(biz.taxNumber !== undefined ? [`Tax / VAT: ${biz.taxNumber}`] : []),
    ...(biz.regNumber !== undefined ? [`Reg: ${biz.regNumber}`] : []),
  ];
  let sy = v + 32;
  for (const s of seller) {
    w.text(s, L, sy);
    sy += 12;
  }

  w.font(true, 22);
  w.grey(30);
  w.text("INVOICE", R, v + 16, "right");

  const rows: [string, string][] = [];
  if (inv.number) rows.push(["Invoice no.", inv.number]);
  rows.push(["Issued", documentIssueDay(inv)]);
  if (set(inv.dueDate)) rows.push(["Due", documentDate(inv.dueDate)]);
  const days = set(inv.periodStart) && set(inv.periodEnd) ? periodDays(inv) : null;
  if (days) rows.push(["Period", documentPeriod(days)]);
  w.font(false, 9);
  let dy = v + 36;
  for (const [label, value] of rows) {
    w.grey(140);
    w.text(label, R - 130, dy);
    w.grey(60);
    w.text(value, R, dy, "right");
    dy += 13;
  }

  let y = Math.max(sy, dy) + 14;
  w.rule(L, R, y, 225, 0.5);
  y += 18;

  w.font(true, 8.5);
  w.grey(140);
  w.text("BILL TO", L, y);
  w.font(false, 11);
  w.grey(30);
  w.text(client.company ?? client.name ?? "Client", L, y + 15);
  y += 15;
  if (client.company !== undefined && client.name !== undefined) {
    y += 13;
    w.font(false, 9.5);
    w.grey(60);
    w.text(`F.A.O. ${client.name}`, L, y);
  }
  if (client.address !== undefined) {
    w.font(false, 9);
    w.grey(90);
    for (const line of client.address.split("\n")) {
      y += 12;
      w.text(line, L, y);
    }
  }
  y += 25;

  w.font(true, 8.5);
  w.grey(140);
  w.text("DESCRIPTION", L, y);
  w.text("QTY", Q, y, "right");
  w.text("UNIT", U, y, "right");
  w.text("AMOUNT", R, y, "right");
  y += 6;
  w.rule(L, R, y, 225, 0.5);
  y += 15;

  const groups = groupInvoiceLines(inv.lines ?? []);
  const headings = groups.some((g) => g.label !== null);
  const pageBreak = () => {
    if (y > H - 130) {
      w.addPage();
      y = 56;
    }
  };
  for (const g of groups) {
    if (headings) {
      pageBreak();
      w.font(true, 8.5);
      w.grey(120);
      w.text((g.label ?? "General").toUpperCase(), L, y);
      y += 14;
    }
    w.font(false, 10);
    w.grey(40);
    for (const line of g.lines) {
      const wrapped = w.wrap(line.description ?? "", Q - L - 14);
      wrapped.forEach((t, i) => w.text(t, L, y + 12 * i));
      if (line.quantity !== null && line.quantity !== undefined) w.text(String(line.quantity), Q, y, "right");
      if (line.unitPriceMinor !== null && line.unitPriceMinor !== undefined) w.text(money(line.unitPriceMinor), U, y, "right");
      w.text(money(line.amountMinor), R, y, "right");
      y += Math.max(12 * wrapped.length, 16) + 4;
      pageBreak();
    }
    if (headings && g.label !== null) {
      w.font(true, 9);
      w.grey(90);
      w.text(`${g.label} subtotal`, U, y, "right");
      w.text(money(g.lines.reduce((s, l) => s + l.amountMinor, 0)), R, y, "right");
      y += 18;
      pageBreak();
      w.font(false, 10);
      w.grey(40);
    }
  }

  y += 6;
  w.rule(Q, R, y, 225, 0.5);
  y += 16;
  w.font(false, 10);
  w.grey(80);
  w.text("Subtotal", U, y, "right");
  w.text(money(inv.subtotalMinor), R, y, "right");
  y += 15;
  if (inv.taxAmountMinor > 0 && inv.taxLabel) {
    w.text(`${inv.taxLabel} ${inv.taxRateBps / 100}%`, U, y, "right");
    w.text(money(inv.taxAmountMinor), R, y, "right");
    y += 15;
  }
  w.font(true, 12);
  w.grey(20);
  w.text("Total", U, y, "right");
  w.text(money(inv.totalMinor), R, y, "right");
  y += 20;
  const figures = figuresNotice(inv, money);
  if (figures) {
    w.font(true, 9);
    w.grey(20);
    for (const t of w.wrap(figures, R - L)) {
      w.text(t, L, y);
      y += 12;
    }
  }
  y += 14;

  const closing: string[] = [];
  if (inv.notes) closing.push("Notes", ...w.wrap(inv.notes, R - L), "");
  if (biz.paymentTerms !== undefined && (inv.dueDate === null || inv.dueDate === undefined)) closing.push(`Payment terms: ${biz.paymentTerms}`);
  if (biz.paymentDetails !== undefined) closing.push(...w.wrap(`Payment: ${biz.paymentDetails}`, R - L));
  if (biz.footer !== undefined) closing.push("", ...w.wrap(biz.footer, R - L));
  w.font(false, 9);
  w.grey(110);
  for (const t of closing) {
    if (y > H - 40) {
      w.addPage();
      y = 56;
      w.font(false, 9);
      w.grey(110);
    }
    w.text(t, L, y);
    y += 12;
  }
}

// The invoice drawn on a fresh writer (the PDF library unless one is given).
export async function renderInvoicePdf(inv: DocInvoice, writer?: PdfWriter): Promise<PdfWriter> {
  const w = writer ?? (await jspdfWriter());
  drawInvoice(w, inv);
  return w;
}

export async function invoicePdfBase64(inv: DocInvoice, writer?: PdfWriter): Promise<string> {
  const uri = (await renderInvoicePdf(inv, writer)).dataUri();
  const i = uri.indexOf(",");
  return i >= 0 ? uri.slice(i + 1) : "";
}

// An object address for showing the PDF in a frame; the caller revokes it.
export async function invoicePdfUrl(inv: DocInvoice, writer?: PdfWriter): Promise<string> {
  const w = await renderInvoicePdf(inv, writer);
  if (w.blob) return URL.createObjectURL(w.blob());
  const uri = w.dataUri();
  const bytes = Uint8Array.from(atob(uri.slice(uri.indexOf(",") + 1)), (c) => c.charCodeAt(0));
  return URL.createObjectURL(new Blob([bytes], { type: "application/pdf" }));
}

type Folder = { id: string; name: string };
const idOf = (r: unknown): string | null => {
  const o = r as { folder?: Folder; id?: string } | null;
  return o?.folder?.id ?? (typeof o?.id === "string" ? o.id : null);
};

async function invoicesFolder(be: Backend, workspaceId: string, rootName: string): Promise<string> {
  const root = idOf(await be.invoke("cfm_ensure_root", { workspaceId, name: rootName || "Files" }));
  if (!root) throw new Error("no root folder");
  const listing = await be.invoke<{ folders?: Folder[] } | null>("cfm_list", { workspaceId, parentId: root });
  let folderId = (listing?.folders ?? []).find((f) => f && f.name === "Invoices")?.id ?? null;
  if (!folderId) {
    folderId = idOf(await be.invoke("cfm_create_folder", { workspaceId, parentId: root, name: "Invoices" }));
    if (!folderId) throw new Error("no folder made");
  }
  return folderId;
}

// Files a PDF into the workspace's "Invoices" folder, made the first time; with `replaces`,
// the PDF filed under that name goes once the new one is there. Any failure reaches the
// caller.
export async function fileInvoicePdf(be: Backend, workspaceId: string, rootName: string, fileName: string, base64: string, replaces?: string): Promise<void> {
  const folderId = await invoicesFolder(be, workspaceId, rootName);
  await be.invoke("cfm_upload_bytes", { workspaceId, folderId, name: fileName, dataBase64: base64 });
  if (!replaces || replaces === fileName) return;
  const listing = await be.invoke<{ files?: Folder[] } | null>("cfm_list", { workspaceId, parentId: folderId });
  for (const f of listing?.files ?? []) if (f && f.name === replaces) await be.invoke("cfm_delete_file", { id: f.id });
}
