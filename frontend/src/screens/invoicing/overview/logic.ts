// The invoices overview's own arithmetic: which workspaces count as top-level and active,
// which of them still have a retainer to invoice this period, and the filter chips' counts.
import type { Workspace } from "../../../bridge/types";
import { invoiceStatus, type InvoiceStatus } from "../../../model/invoicing/status";
import type { Invoice } from "../../../model/invoicing/types";
import { currentPeriod, parsePeriodRule } from "../../../model/time/billing";

export type OverviewWorkspace = Pick<Workspace, "id" | "name" | "colour" | "parentId" | "archivedAt">;

export const topLevelActive = <T extends Pick<Workspace, "parentId" | "archivedAt">>(list: readonly T[]): T[] =>
  list.filter((w) => w.parentId == null && w.archivedAt == null);

export interface RetainerTerms {
  retainerMinor: number | null;
  periodStart: string | null;
}

/** The current billing period of a period-start text, in Unix seconds (start included, end excluded). */
export function currentWindow(periodStart: string | null | undefined, now: Date): { start: number; end: number } {
  const p = currentPeriod(now, parsePeriodRule(periodStart));
  return { start: Math.floor(p.start.getTime() / 1000), end: Math.floor(p.end.getTime() / 1000) };
}

type PeriodFields = Pick<Invoice, "wsId" | "periodStart" | "periodEnd">;

/** Whether some invoice of the workspace, of any status, covers part of the window. */
export function raisedIn(invoices: readonly PeriodFields[], wsId: string, window: { start: number; end: number }): boolean {
  return invoices.some((i) => i.wsId === wsId && i.periodStart != null && i.periodEnd != null && i.periodStart < window.end && i.periodEnd > window.start);
}

/** The top-level active workspaces with a retainer and no invoice for their current period, in the list's order; one whose settings failed (absent from the map) never. */
export function workspacesToRaise<W extends OverviewWorkspace>(
  workspaces: readonly W[],
  invoices: readonly PeriodFields[],
  terms: ReadonlyMap<string, RetainerTerms>,
  now: Date,
): W[] {
  return topLevelActive(workspaces).filter((w) => {
    const t = terms.get(w.id);
    if (!t || (t.retainerMinor ?? 0) <= 0) return false;
    return !raisedIn(invoices, w.id, currentWindow(t.periodStart, now));
  });
}

export type StatusFilter = "all" | InvoiceStatus;

export const FILTERS: readonly { key: StatusFilter; label: string }[] = [
  { key: "all", label: "All" },
  { key: "draft", label: "Draft" },
  { key: "sent", label: "Sent" },
  { key: "outstanding", label: "Outstanding" },
  { key: "overdue", label: "Overdue" },
  { key: "paid", label: "Paid" },
];

type StatusFields = Pick<Invoice, "status" | "provider" | "paidAt" | "dueDate">;

export function filterCounts(invoices: readonly StatusFields[], nowUnix: number): Record<StatusFilter, number> {
  const out: Record<StatusFilter, number> = { all: invoices.length, draft: 0, sent: 0, outstanding: 0, overdue: 0, paid: 0 };
  for (const i of invoices) out[invoiceStatus(i, nowUnix)] += 1;
  return out;
}

export const filtered = <T extends StatusFields>(invoices: readonly T[], filter: StatusFilter, nowUnix: number): T[] =>
  filter === "all" ? [...invoices] : invoices.filter((i) => invoiceStatus(i, nowUnix) === filter);
