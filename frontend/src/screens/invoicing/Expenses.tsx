// Expenses of a workspace: the dialog that adds or edits one, and the card of the
// timesheet's summary that lists a period's expenses with their totals per currency.
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";
import { rebillOf, type Expense } from "../../model/invoicing/types";
import { localDay, parseDay } from "../../model/time/billing";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { CURRENCIES, formatMoney, symbolOrCode } from "../../ui/currency";
import { amountText, parseAmount } from "../../ui/money";
import "./invoicing.css";
import { DateField } from "../../ui/TypedField";
import { Name } from "../../ui/Name";

export interface ExpenseDialogProps {
  be: Backend;
  workspaceId: string;
  // The currency a new expense is saved in (the workspace's billing currency).
  currency: string;
  expense?: Expense | null;
  onClose(): void;
  onSaved(e: Expense): void;
}

const todayText = () => localDay(Math.floor(Date.now() / 1000));

// The form's state as the dialog opens.
export function expenseForm(expense: Expense | null | undefined, currency: string) {
  const cur = expense?.currency || currency || "GBP";
  return {
    date: expense ? localDay(expense.dateUnix) : todayText(),
    description: expense?.description ?? "",
    cost: expense ? amountText(expense.amountMinor, cur) : "",
    billable: expense?.billable ?? false,
    bill: expense && expense.billAmountMinor !== null ? amountText(expense.billAmountMinor, cur) : "",
    currency: cur,
  };
}

export type ExpenseForm = ReturnType<typeof expenseForm>;

// What `save_expense` is sent, or the text that stops the save.
export function expenseInput(form: ExpenseForm, workspaceId: string, expense: Expense | null | undefined): { input: Record<string, unknown> } | { error: string } {
  const day = parseDay(form.date);
  if (!day) return { error: "Pick a date" };
  const cost = parseAmount(form.cost, form.currency);
  if (!cost.ok) return { error: cost.error };
  let bill: number | null = null;
  if (form.billable) {
    if (form.bill.trim() === "") bill = cost.minor;
    else {
      const b = parseAmount(form.bill, form.currency);
      if (!b.ok) return { error: b.error };
      bill = b.minor;
    }
  }
  return {
    input: {
      ...(expense ? { id: expense.id } : {}),
      workspaceId,
      projectId: expense?.projectId ?? null,
      categoryId: expense?.categoryId ?? null,
      dateUnix: Math.floor(day.getTime() / 1000),
      description: form.description.trim(),
      amountMinor: cost.minor,
      billable: form.billable,
      billAmountMinor: bill,
      currency: form.currency,
    },
  };
}

function MoneyField({ label, value, onChange, currency, placeholder, error, hint }: { label: string; value: string; onChange(v: string): void; currency: string; placeholder?: string; error?: string | null; hint?: string }) {
  return (
    <label className="inv-field">
      <span>
        {label}
        {hint && <span className="muted"> {hint}</span>}
      </span>
      <span className="inv-money-input">
        <span className="inv-money-sym">{symbolOrCode(currency)}</span>
        <input className="input" inputMode="decimal" value={value} placeholder={placeholder ?? "0.00"} aria-invalid={error ? true : undefined} onChange={(e) => onChange(e.target.value)} />
      </span>
      {error && <span className="field-error" role="alert">{error}</span>}
    </label>
  );
}

export function ExpenseDialog({ be, workspaceId, currency, expense, onClose, onSaved }: ExpenseDialogProps) {
  const [form, setForm] = useState(() => expenseForm(expense, currency));
  const [saving, setSaving] = useState(false);
  // A new expense saved here whose sending the server refused: saving again edits it.
  const [made, setMade] = useState<Expense | null>(null);
  const [told, setTold] = useState<string | null>(null);
  const busy = useRef(false);
  const set = (patch: Partial<ExpenseForm>) => setForm((f) => ({ ...f, ...patch }));
  const costRead = form.cost.trim() === "" ? null : parseAmount(form.cost, form.currency);
  const billRead = form.billable && form.bill.trim() !== "" ? parseAmount(form.bill, form.currency) : null;
  const built = expenseInput(form, workspaceId, expense ?? made);
  const disabled = saving || form.description.trim() === "" || form.cost.trim() === "" || "error" in built;
  const codes = CURRENCIES.some((c) => c.code === form.currency) ? CURRENCIES : [...CURRENCIES, { code: form.currency, symbol: form.currency, label: form.currency }];

  const save = async () => {
    if (busy.current || disabled || !("input" in built)) return;
    busy.current = true;
    setSaving(true);
    try {
      const saved = await be.invoke<Expense>("save_expense", { expense: built.input });
      // Sent at once: a refusal keeps the dialog open with what was typed, and says why.
      setTold(null);
      const refused = await sendAndHearRefusal(be, "expenses", saved.id);
      if (refused) {
        setMade(saved);
        setTold(refusalNotice(refused));
        return;
      }
      onSaved(saved);
    } catch {
      // the dialog stays open with everything typed
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={expense ? "Edit expense" : "Add expense"}
      size="sm"
      testId="expense-dialog"
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        (document.querySelector("[data-testid=expense-description]") as HTMLInputElement | null)?.focus();
      }}
      footer={
        <>
          {told && <span className="field-error" role="alert">{told}</span>}
          <Button variant="ghost" onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={disabled} onClick={() => void save()} data-testid="expense-save">{expense ? "Save" : "Add expense"}</Button>
        </>
      }
    >
      <div className="inv-pair">
        <label className="inv-field">
          <span>Date</span>
          <DateField className="input" required value={form.date} onChange={(v) => set({ date: v })} />
        </label>
        <MoneyField label="Cost" value={form.cost} currency={form.currency} onChange={(cost) => set({ cost })} error={costRead && !costRead.ok ? costRead.error : null} />
      </div>
      <label className="inv-field">
        <span>Description</span>
        <input className="input" data-testid="expense-description" value={form.description} placeholder="e.g. Stock images, travel, software" onChange={(e) => set({ description: e.target.value })} />
      </label>
      <label className="inv-field">
        <span>Currency</span>
        <select className="input" value={form.currency} onChange={(e) => set({ currency: e.target.value })}>
          {codes.map((c) => (
            <option key={c.code} value={c.code}>{`${c.code} - ${c.label}`}</option>
          ))}
        </select>
      </label>
      <label className="inv-check">
        <input type="checkbox" checked={form.billable} onChange={(e) => set({ billable: e.target.checked })} />
        <span>Re-bill this to the client</span>
      </label>
      {form.billable && (
        <MoneyField
          label="Bill amount"
          hint="(blank = same as cost)"
          value={form.bill}
          currency={form.currency}
          onChange={(bill) => set({ bill })}
          placeholder={costRead?.ok ? amountText(costRead.minor, form.currency) : amountText(0, form.currency)}
          error={billRead && !billRead.ok ? billRead.error : null}
        />
      )}
    </Dialog>
  );
}

export interface ExpensesCardProps {
  be: Backend;
  workspaceId: string;
  period: { label: string; startUnix: number; endUnix: number };
  currency: string;
  plainMember: boolean;
  // Changes whenever the summary reloads.
  reloadKey?: unknown;
  onChanged?(): void;
}

// Sums per currency, in the order the currencies first appear.
export function totalsByCurrency(list: readonly Expense[]): { currency: string; cost: number; rebill: number }[] {
  const by = new Map<string, { currency: string; cost: number; rebill: number }>();
  for (const e of list) {
    const k = e.currency || "GBP";
    let t = by.get(k);
    if (!t) by.set(k, (t = { currency: k, cost: 0, rebill: 0 }));
    t.cost += e.amountMinor;
    t.rebill += rebillOf(e);
  }
  return [...by.values()];
}

export function ExpensesCard({ be, workspaceId, period, currency, plainMember, reloadKey, onChanged }: ExpensesCardProps) {
  const [list, setList] = useState<Expense[]>([]);
  const [dialog, setDialog] = useState<{ expense: Expense | null } | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (plainMember || !be.has("list_expenses")) return;
    let dead = false;
    be.invoke<unknown>("list_expenses", { workspaceId, startUnix: period.startUnix, endUnix: period.endUnix }).then(
      (l) => !dead && setList(Array.isArray(l) ? (l as Expense[]) : []),
      () => !dead && setList([]),
    );
    return () => {
      dead = true;
    };
  }, [be, workspaceId, period.startUnix, period.endUnix, plainMember, reloadKey, tick]);
  if (plainMember || !be.has("list_expenses")) return null;
  const reload = () => {
    setTick((t) => t + 1);
    onChanged?.();
  };
  const remove = async (id: string) => {
    try {
      await be.invoke("delete_expense", { id });
      reload();
    } catch {
      // the list stays as it was
    }
  };
  // The workspace's own currency first, then the others as they appear.
  const totals = totalsByCurrency(list).sort((a, b) => Number(b.currency === currency) - Number(a.currency === currency));
  const sums = (pick: (t: { currency: string; cost: number; rebill: number }) => number) =>
    totals.length === 0 ? formatMoney(0, currency) : totals.map((t) => formatMoney(pick(t), t.currency)).join(" · ");
  return (
    <section className="card inv-expenses" aria-label="Expenses" data-testid="expenses-card">
      <header className="inv-card-head">
        <h2>
          <MoneyIcon /> Expenses
        </h2>
        {be.has("save_expense") && (
          <Button size="sm" onClick={() => setDialog({ expense: null })} data-testid="expenses-add">Add expense</Button>
        )}
      </header>
      {list.length === 0 ? (
        <p className="muted">{`No expenses logged in ${period.label.toLowerCase()}.`}</p>
      ) : (
        <table className="inv-table">
          <thead>
            <tr>
              <th>Date</th>
              <th>Description</th>
              <th className="num">Cost</th>
              <th className="num">Re-bill</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {list.map((e) => (
              <tr key={e.id}>
                <td>{new Date(e.dateUnix * 1000).toLocaleDateString(undefined, { day: "numeric", month: "short" })}</td>
                <td>{e.description ? <Name text={e.description} /> : <span className="muted">(no description)</span>}</td>
                <td className="num">{formatMoney(e.amountMinor, e.currency)}</td>
                <td className="num">{e.billable ? formatMoney(e.billAmountMinor ?? e.amountMinor, e.currency) : "-"}</td>
                <td className="inv-actions">
                  {be.has("save_expense") && <button type="button" className="icon-btn" aria-label="Edit expense" title="Edit expense" onClick={() => setDialog({ expense: e })}>✎</button>}
                  {be.has("delete_expense") && <button type="button" className="icon-btn" aria-label="Delete expense" title="Delete expense" onClick={() => void remove(e.id)}>×</button>}
                </td>
              </tr>
            ))}
            <tr className="inv-total-row">
              <td colSpan={2}>Total</td>
              <td className="num" data-testid="expenses-total-cost">{sums((t) => t.cost)}</td>
              <td className="num" data-testid="expenses-total-rebill">{sums((t) => t.rebill)}</td>
              <td />
            </tr>
          </tbody>
        </table>
      )}
      {dialog && (
        <ExpenseDialog
          be={be}
          workspaceId={workspaceId}
          currency={currency}
          expense={dialog.expense}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            reload();
          }}
        />
      )}
    </section>
  );
}

function MoneyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
      <rect x="3" y="6" width="18" height="12" rx="2" />
      <circle cx="12" cy="12" r="2.5" />
    </svg>
  );
}
