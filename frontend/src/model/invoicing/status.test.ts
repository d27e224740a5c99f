import { describe, expect, it } from "vitest";
import { invoiceStatus, overdueDays, overdueInvoices } from "./status";

const NOW = 1_750_000_000;
const fin = { status: "finalised", provider: null, paidAt: null, dueDate: null };

describe("invoice status", () => {
  it.each([
    { name: "a draft past its due date", inv: { ...fin, status: "draft", dueDate: NOW - 86400 }, status: "draft", age: 0 },
    { name: "an unknown status is a draft", inv: { ...fin, status: "Finalised" }, status: "draft", age: 0 },
    { name: "raised in a package, past due and unpaid", inv: { ...fin, provider: "xero", dueDate: NOW - 10 * 86400 }, status: "sent", age: 0 },
    { name: "paid past its due date", inv: { ...fin, paidAt: NOW - 5, dueDate: NOW - 86400 }, status: "paid", age: 0 },
    { name: "due one second ago", inv: { ...fin, dueDate: NOW - 1 }, status: "overdue", age: 1 },
    { name: "due 3.5 days ago", inv: { ...fin, dueDate: NOW - 3.5 * 86400 }, status: "overdue", age: 3 },
    { name: "due now", inv: { ...fin, dueDate: NOW }, status: "outstanding", age: 0 },
    { name: "no due date", inv: fin, status: "outstanding", age: 0 },
  ])("$name", ({ inv, status, age }) => {
    expect(invoiceStatus(inv, NOW)).toBe(status);
    expect(overdueDays(inv, NOW)).toBe(age);
  });

  it("lists the overdue ones longest first", () => {
    const list = [
      { ...fin, id: "a", dueDate: NOW - 2 * 86400 },
      { ...fin, id: "b", dueDate: NOW + 60 },
      { ...fin, id: "c", dueDate: NOW - 9 * 86400 },
      { ...fin, id: "d", provider: "zoho", dueDate: NOW - 20 * 86400 },
    ];
    expect(overdueInvoices(list, NOW).map((i) => i.id)).toEqual(["c", "a"]);
  });
});
