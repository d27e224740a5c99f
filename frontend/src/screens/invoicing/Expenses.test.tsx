import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import type { Expense } from "../../model/invoicing/types";
import { ExpenseDialog, ExpensesCard, expenseForm, expenseInput, totalsByCurrency } from "./Expenses";

const midnight = Math.floor(new Date(2025, 2, 4).getTime() / 1000);
const exp = (over: Partial<Expense> = {}): Expense => ({
  id: "x1",
  workspaceId: "w",
  projectId: "p1",
  categoryId: null,
  dateUnix: midnight,
  description: "Train",
  amountMinor: 4000,
  billable: true,
  billAmountMinor: null,
  currency: "GBP",
  invoiceId: "inv-1",
  ...over,
});

function backend(answers: Record<string, unknown> = {}, fail: string[] = []) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    has: () => true,
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (fail.includes(name)) throw new Error("nope");
      if (name === "save_expense") return { ...(args.expense as object), id: "new" };
      return answers[name] ?? null;
    }) as Backend["invoke"],
  };
  return { be, calls };
}

afterEach(cleanup);

describe("expense input", () => {
  it.each([
    { name: "a typed cost", form: { cost: "12.5" }, want: { amountMinor: 1250, billAmountMinor: null } },
    { name: "grouped thousands", form: { cost: "1,234.50" }, want: { amountMinor: 123450 } },
    { name: "blank bill amount is the cost", form: { cost: "40", billable: true, bill: "" }, want: { billAmountMinor: 4000 } },
    { name: "a bill amount of 0", form: { cost: "40", billable: true, bill: "0" }, want: { billAmountMinor: 0 } },
    { name: "not billable", form: { cost: "40", billable: false, bill: "30" }, want: { billable: false, billAmountMinor: null } },
  ])("$name", ({ form, want }) => {
    const r = expenseInput({ ...expenseForm(null, "GBP"), description: " Train ", date: "2025-03-04", ...form }, "w", null);
    expect(r).toEqual({ input: expect.objectContaining({ workspaceId: "w", description: "Train", dateUnix: midnight, currency: "GBP", projectId: null, ...want }) });
  });

  it.each([
    ["1.005", "GBP", "Enter an amount like 1234.50"],
    ["12.5", "JPY", "Enter an amount like 1234"],
    ["abc", "GBP", "Enter an amount like 1234.50"],
  ])("refuses %s in %s and says how", (cost, currency, error) => {
    expect(expenseInput({ ...expenseForm(null, currency), description: "x", cost }, "w", null)).toEqual({ error });
  });

  it("keeps an edited expense's own currency, project and stamp-free input", () => {
    const e = exp({ currency: "EUR", amountMinor: 5000, billAmountMinor: 4000 });
    const form = expenseForm(e, "GBP");
    expect(form).toMatchObject({ currency: "EUR", cost: "50.00", bill: "40.00", date: "2025-03-04" });
    expect(expenseInput(form, "w", e)).toEqual({ input: expect.objectContaining({ id: "x1", currency: "EUR", projectId: "p1", amountMinor: 5000, billAmountMinor: 4000 }) });
    expect(expenseInput({ ...form, date: "" }, "w", e)).toEqual({ error: "Pick a date" });
  });

  it("totals per currency", () => {
    expect(totalsByCurrency([exp(), exp({ currency: "EUR", amountMinor: 1000, billable: false }), exp({ amountMinor: 500, billAmountMinor: 700 })])).toEqual([
      { currency: "GBP", cost: 4500, rebill: 4700 },
      { currency: "EUR", cost: 1000, rebill: 0 },
    ]);
  });
});

describe("expense dialog and card", () => {
  it("saves once and brings back the bill text after unticking and ticking again", async () => {
    const { be, calls } = backend();
    const saved = vi.fn();
    render(<ExpenseDialog be={be} workspaceId="w" currency="GBP" expense={exp({ billAmountMinor: 3000 })} onClose={() => {}} onSaved={saved} />);
    const box = screen.getByRole("checkbox", { name: "Re-bill this to the client" });
    fireEvent.click(box);
    expect(screen.queryByText("Bill amount")).toBeNull();
    fireEvent.click(box);
    expect((screen.getByPlaceholderText("40.00") as HTMLInputElement).value).toBe("30.00");
    const save = screen.getByTestId("expense-save");
    fireEvent.click(save);
    fireEvent.click(save);
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(calls.filter(([n]) => n === "save_expense")).toHaveLength(1);
  });

  it("stays with what was typed when the server refuses a new expense, and saving again edits it", async () => {
    const refused = [{ collection: "expenses", id: "new", workspaceId: "w", label: "Fees", reason: "no_access", words: "you no longer have access" }];
    const { be, calls } = backend({ sync_push: 1, sync_refused_list: refused });
    const saved = vi.fn();
    render(<ExpenseDialog be={be} workspaceId="w" currency="GBP" onClose={() => {}} onSaved={saved} />);
    fireEvent.change(screen.getByTestId("expense-description"), { target: { value: "Fees" } });
    fireEvent.change(screen.getByPlaceholderText("0.00"), { target: { value: "12.50" } });
    fireEvent.click(screen.getByTestId("expense-save"));
    expect((await screen.findByRole("alert")).textContent).toBe("The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.");
    expect(saved).not.toHaveBeenCalled();
    expect((screen.getByTestId("expense-description") as HTMLInputElement).value).toBe("Fees");
    fireEvent.click(screen.getByTestId("expense-save"));
    await waitFor(() => expect(calls.filter(([n]) => n === "save_expense")).toHaveLength(2));
    expect(calls.filter(([n]) => n === "save_expense").map(([, a]) => (a.expense as { id?: string }).id ?? null)).toEqual([null, "new"]);
  });

  it("keeps the button off for a blank description and shows the hint for a bad cost", () => {
    const { be } = backend();
    render(<ExpenseDialog be={be} workspaceId="w" currency="GBP" onClose={() => {}} onSaved={() => {}} />);
    fireEvent.change(screen.getByTestId("expense-description"), { target: { value: "   " } });
    fireEvent.change(screen.getByPlaceholderText("0.00"), { target: { value: "0" } });
    expect((screen.getByTestId("expense-save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId("expense-description"), { target: { value: "Fees" } });
    expect((screen.getByTestId("expense-save") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.change(screen.getByPlaceholderText("0.00"), { target: { value: "1,23" } });
    expect(screen.getByRole("alert").textContent).toBe("Enter an amount like 1234.50");
    expect((screen.getByTestId("expense-save") as HTMLButtonElement).disabled).toBe(true);
  });

  it("lists a period's expenses in their own currencies with totals per currency", async () => {
    const { be } = backend({ list_expenses: [exp(), exp({ id: "x2", currency: "EUR", amountMinor: 5000, billable: false, description: "" })] });
    render(<ExpensesCard be={be} workspaceId="w" period={{ label: "March", startUnix: 0, endUnix: 1 }} currency="GBP" plainMember={false} />);
    await screen.findByText("€50.00");
    expect(screen.getByText("(no description)")).toBeTruthy();
    expect(screen.getByTestId("expenses-total-cost").textContent).toBe("£40.00 · €50.00");
    expect(screen.getByTestId("expenses-total-rebill").textContent).toBe("£40.00 · €0.00");
  });

  it("says so when the period has none, and is not shown to plain members", async () => {
    const { be, calls } = backend({ list_expenses: [] });
    const { unmount } = render(<ExpensesCard be={be} workspaceId="w" period={{ label: "This Week", startUnix: 0, endUnix: 1 }} currency="GBP" plainMember={false} />);
    await screen.findByText("No expenses logged in this week.");
    unmount();
    calls.length = 0;
    render(<ExpensesCard be={be} workspaceId="w" period={{ label: "March", startUnix: 0, endUnix: 1 }} currency="GBP" plainMember />);
    expect(screen.queryByTestId("expenses-card")).toBeNull();
    expect(calls).toEqual([]);
  });
});
