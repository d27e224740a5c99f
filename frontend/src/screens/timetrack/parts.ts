// The invoicing pieces the timesheet shows: the expenses card of its summary and the
// expense dialog of its entries.
import type { Backend } from "../../bridge/commands";
import { part } from "../../ui/parts";
import type { Expense } from "../../model/invoicing/types";
import type { BillingSettings } from "../../model/time/billing";

export const ExpensesCard = part<{
  be: Backend;
  workspaceId: string;
  period: { label: string; startUnix: number; endUnix: number };
  currency: string;
  plainMember: boolean;
  reloadKey?: unknown;
  onChanged?(): void;
}>("ExpensesCard");
export const ExpenseDialog = part<{
  be: Backend;
  workspaceId: string;
  currency: string;
  expense?: Expense | null;
  onClose(): void;
  onSaved(e: Expense): void;
}>("ExpenseDialog");
// The billing settings card, the rates screen's own.
export const BillingCard = part<{ settings: BillingSettings; onChange(s: BillingSettings): void; testId?: string }>("BillingCard");
