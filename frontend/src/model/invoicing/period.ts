// An invoice's period as the days it names: its stored dates when it has them, so an
// invoice made in Denver reads 1–31 December in Pago Pago too; else the local days of its
// instants, whose end is the next period's first midnight.
import type { Invoice } from "./types";
import { localDay, parseDay } from "../time/billing";

export interface PeriodDays {
  first: string; // "YYYY-MM-DD"
  last: string; // the last day billed
  after: string; // the day after the last, as the period's end is stored
}

export type PeriodFields = Pick<Invoice, "periodStart" | "periodEnd" | "periodStartDate" | "periodEndDate">;

const dayText = (d: Date) => `${String(d.getFullYear()).padStart(4, "0")}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

export function periodDays(inv: PeriodFields): PeriodDays | null {
  const { periodStartDate: a, periodEndDate: b } = inv;
  if (a && b && b > a && parseDay(a) && parseDay(b)) {
    const after = parseDay(b)!;
    return { first: a, last: dayText(new Date(after.getFullYear(), after.getMonth(), after.getDate() - 1)), after: b };
  }
  if (inv.periodStart == null || inv.periodEnd == null) return null;
  const end = inv.periodEnd > inv.periodStart ? inv.periodEnd - 1 : inv.periodEnd;
  return { first: localDay(inv.periodStart), last: localDay(end), after: localDay(inv.periodEnd) };
}

/** A "YYYY-MM-DD" day as the calendar reads it here: its local midnight. */
export const dateOfDay = (day: string): Date => parseDay(day) ?? new Date(NaN);

/** The day an invoice was issued ("YYYY-MM-DD"): the day it keeps, else the local day of its instant; none before it is issued. */
export function issueDayOf(inv: Pick<Invoice, "issueDate" | "issueDay">): string | null {
  if (inv.issueDay && parseDay(inv.issueDay)) return inv.issueDay;
  return inv.issueDate == null ? null : dayText(new Date(inv.issueDate * 1000));
}
