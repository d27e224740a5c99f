// The client timesheet: the period's chargeable activities under the user's own
// letterhead, drawn through a small writer so its geometry can be checked without a PDF.
import { currencySymbol } from "../../ui/currency";
import { jspdfWriter, type PdfWriter } from "../../ui/pdfWriter";
import type { CategorySummaryRow } from "../../model/time/billing";
import { billedTimeText } from "../../model/time/timesheet";


export interface BusinessDetails {
  bizName?: string;
  bizLogo?: string;
  bizAddress?: string;
  bizEmail?: string;
  bizPhone?: string;
  bizTaxNumber?: string;
  bizRegNumber?: string;
  bizInvoiceFooter?: string;
}

export interface ClientPdfInput {
  biz: BusinessDetails;
  workspaceName: string;
  periodLabel: string;
  summary: { rows: readonly Pick<CategorySummaryRow, "name" | "chargeable" | "billedSeconds" | "billableMinor">[] };
  settings: { currency: string; incrementMinutes: number; billingMode: string };
  includeValue: boolean;
  // Today, for the preparation date.
  today?: Date;
  locale?: string;
}

export { jspdfWriter, type PdfWriter };

export { billedTimeText };

export function pdfMoney(minor: number, currency: string, locale?: string): string {
  return currencySymbol(currency) + (minor / 100).toLocaleString(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function roundingNote(incrementMinutes: number, mode: string): string {
  const unit = incrementMinutes % 60 === 0 && incrementMinutes > 0 ? `${incrementMinutes / 60}-hour` : `${incrementMinutes}-minute`;
  if (incrementMinutes === 6)
    return mode === "start" ? `Chargeable time is billed per activity in ${unit} units, rounded up to the next unit.` : `Chargeable time is billed per activity in ${unit} units, counting completed units only.`;
  return mode === "start" ? `Chargeable time is rounded up to the nearest ${unit} per activity type.` : `Chargeable time counts only fully completed ${unit} blocks per activity type.`;
}

export const pdfFileName = (workspaceName: string, periodLabel: string): string => {
  const safe = (s: string) => s.replace(/[^A-Za-z0-9_-]+/g, "_");
  return `${safe(workspaceName)}_${safe(periodLabel)}_report.pdf`;
};

const lines = (s: string | undefined) => (s ?? "").split(/\r?\n/).filter((l) => l.trim() !== "");

export function drawClientTimesheet(w: PdfWriter, input: ClientPdfInput): string {
  const L = 48;
  const R = w.width - 48;
  const { biz, settings } = input;
  const activities = input.summary.rows.filter((r) => r.chargeable && r.billedSeconds > 0).sort((a, b) => b.billedSeconds - a.billedSeconds);
  const totalSeconds = activities.reduce((s, r) => s + r.billedSeconds, 0);
  const totalMinor = activities.reduce((s, r) => s + r.billableMinor, 0);
  const money = (m: number) => pdfMoney(m, settings.currency, input.locale);

  let logoHeight = 0;
  let drawn = false;
  if (biz.bizLogo?.startsWith("data:")) {
    try {
      const size = w.imageSize(biz.bizLogo);
      if (size && size.width > 0 && size.height > 0) {
        const k = Math.min(170 / size.width, 44 / size.height, 1);
        w.image(biz.bizLogo, L, 44, size.width * k, size.height * k);
        logoHeight = size.height * k;
        drawn = true;
      }
    } catch {
      // an unreadable logo is left out
    }
  }
  const T = drawn ? 44 + logoHeight + 12 : 44;
  w.font(true, 13);
  w.grey(20);
  w.text(biz.bizName?.trim() ? biz.bizName : "Your business", L, T + 16);
  w.font(false, 9);
  w.grey(90);
  let y = T + 32;
  const contact = [...lines(biz.bizAddress), biz.bizEmail, biz.bizPhone, biz.bizTaxNumber ? `Tax / VAT: ${biz.bizTaxNumber}` : "", biz.bizRegNumber ? `Reg: ${biz.bizRegNumber}` : ""].filter((s): s is string => !!s && s.trim() !== "");
  for (const c of contact) {
    w.text(c, L, y);
    y += 12;
  }
  w.font(true, 22);
  w.grey(30);
  w.text("TIMESHEET", R, 60, "right");
  w.font(false, 9);
  w.grey(90);
  const today = input.today ?? new Date();
  w.text(`Prepared ${today.toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" })}`, R, 80, "right");

  y = Math.max(y, 104) + 16;
  w.rule(L, R, y, 220, 1);
  y += 20;
  w.font(true, 8);
  w.grey(130);
  w.text("PREPARED FOR", L, y);
  w.text("PERIOD", R, y, "right");
  y += 14;
  w.font(true, 12);
  w.grey(30);
  w.text(input.workspaceName || "Client", L, y);
  w.font(false, 11);
  w.grey(50);
  w.text(input.periodLabel, R, y, "right");
  y += 26;

  const E = input.includeValue ? R - 120 : R;
  w.rule(L, R, y, 30, 1);
  y += 15;
  w.font(true, 9);
  w.grey(30);
  w.text("Activity", L, y);
  w.text("Chargeable Time", E, y, "right");
  if (input.includeValue) w.text("Amount", R, y, "right");
  y += 8;
  w.rule(L, R, y, 220, 0.5);
  y += 16;

  w.font(false, 10);
  if (activities.length === 0) {
    w.grey(120);
    w.text("No chargeable time recorded in this period.", L, y);
    y += 18;
  }
  const room = E - L - 70;
  for (const a of activities) {
    if (y > w.height - 90) {
      w.addPage();
      y = 56;
      w.font(false, 10);
    }
    w.grey(40);
    let name = a.name;
    if (w.textWidth(name) > room) {
      let cut = name;
      while (cut.length > 1 && w.textWidth(cut + "…") > room) cut = cut.slice(0, -1);
      name = cut + "…";
    }
    w.text(name, L, y);
    w.text(billedTimeText(a.billedSeconds), E, y, "right");
    if (input.includeValue) w.text(money(a.billableMinor), R, y, "right");
    y += 18;
  }
  y += 4;
  w.rule(L, R, y, 30, 1);
  y += 18;
  w.font(true, 11);
  w.grey(20);
  w.text("Total chargeable", L, y);
  w.text(billedTimeText(totalSeconds), E, y, "right");
  if (input.includeValue) w.text(money(totalMinor), R, y, "right");
  y += 30;

  const notes = [roundingNote(settings.incrementMinutes, settings.billingMode), ...lines(biz.bizInvoiceFooter)];
  for (const n of notes) {
    if (y > w.height - 40) {
      w.addPage();
      y = 56;
    }
    w.font(false, 8.5);
    w.grey(130);
    for (const l of w.wrap(n, R - L)) {
      w.text(l, L, y);
      y += 12;
    }
  }
  const uri = w.dataUri();
  return uri.slice(uri.indexOf(",") + 1);
}

export async function buildClientTimesheetPdf(input: ClientPdfInput): Promise<string> {
  return drawClientTimesheet(await jspdfWriter(), input);
}
