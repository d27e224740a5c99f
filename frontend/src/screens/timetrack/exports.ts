// The timesheet's two exports, loaded only when the user asks for one: the workbook and
// the client PDF, each handed to the backend's save dialog.
import { invoke } from "../../bridge/index";
import { valueEntry, type BillingSettings, type CategorySummary, type PeriodChoice, type RateMap, type TimeEntry } from "../../model/time/billing";
import { buildClientTimesheetPdf, pdfFileName, type BusinessDetails } from "./clientPdf";
import { personLabel, type RosterMember } from "../../model/time/timesheet";
import { buildTimesheetLines, buildTimesheetWorkbook, dateText, workbookFileName } from "../../model/time/workbook";

export async function exportTimesheetXlsx(a: {
  ws: string;
  wsName: string;
  email: string;
  period: PeriodChoice;
  settings: BillingSettings;
  entries: readonly TimeEntry[];
  rates: RateMap;
  summary: CategorySummary;
  me: string | null;
  roster: readonly RosterMember[];
  projects: readonly { id: string; name: string }[];
}): Promise<void> {
  const title = a.wsName || "Workspace";
  const names = new Map(a.projects.map((p) => [p.id, p.name]));
  const lines = buildTimesheetLines(a.entries, (e) => valueEntry(e, a.rates, a.settings), (e) => personLabel(e.account, a.me, a.roster), null, names);
  const s = a.summary;
  const worked = s.totalWorkedSeconds;
  const base64 = buildTimesheetWorkbook({
    title,
    generatedBy: a.email,
    periodLabel: a.period.label,
    startDate: dateText(a.period.startUnix),
    endDate: dateText(a.period.endUnix - 1),
    currency: a.settings.currency,
    lines,
    kpis: {
      workedSeconds: worked,
      costMinor: s.totalCostMinor,
      billableMinor: s.totalBillableMinor,
      plMinor: s.totalPlMinor,
      effRate: worked > 0 ? s.totalBillableMinor / 100 / (worked / 3600) : null,
      marginPct: s.totalBillableMinor > 0 ? (s.totalPlMinor / s.totalBillableMinor) * 100 : null,
    },
    billing: { incrementMinutes: a.settings.incrementMinutes, mode: a.settings.billingMode },
    withWorkspace: false,
  });
  await invoke("save_timesheet_xlsx", { defaultName: workbookFileName(title, a.period.label), dataBase64: base64 });
}

export async function exportClientPdf(a: { wsName: string; period: PeriodChoice; settings: BillingSettings; summary: CategorySummary; includeValue: boolean }): Promise<void> {
  const biz = await invoke<BusinessDetails>("get_invoice_settings");
  const name = a.wsName || "Workspace";
  const base64 = await buildClientTimesheetPdf({ biz: biz ?? {}, workspaceName: name, periodLabel: a.period.label, summary: a.summary, settings: a.settings, includeValue: a.includeValue });
  await invoke("save_timesheet_pdf", { defaultName: pdfFileName(name, a.period.label), dataBase64: base64 });
}
