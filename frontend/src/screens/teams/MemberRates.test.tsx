import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fakeBackend } from "../account/testing";
import { MemberRates } from "./MemberRates";

afterEach(cleanup);

const band = (id: string, over: Record<string, unknown>) => ({ id, workspaceId: "w1", personId: "m1", categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: null, currency: null, ...over });

function world(bands: unknown[]) {
  return fakeBackend({
    get_billing_settings: () => ({ currency: "EUR" }),
    list_categories: () => [{ id: "c1", name: "Design" }],
    resolve_rate: () => ({ costRate: 40, billRate: 95, currency: "EUR", effectiveFrom: "1970-01-01" }),
    list_rates: () => bands,
    set_rate: () => null,
    delete_rate: () => null,
  });
}

describe("a member's rates", () => {
  it("without a band of their own: empty fields over the workspace's rates, and a typed bill rate starts the base band", async () => {
    const { be, calls } = world([]);
    render(<MemberRates be={be} workspaceId="w1" personId="m1" />);
    const bill = (await screen.findByLabelText("Billable rate p/h")) as HTMLInputElement;
    await waitFor(() => expect(bill.placeholder).toBe("95.00"));
    expect(bill.value).toBe("");
    fireEvent.change(bill, { target: { value: "110" } });
    fireEvent.blur(bill);
    await waitFor(() => expect(calls.some(([n]) => n === "set_rate")).toBe(true));
    expect(calls.find(([n]) => n === "set_rate")![1]).toEqual({ workspaceId: "w1", personId: "m1", categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: 110 });
    fireEvent.click(screen.getAllByRole("button", { name: /Rate history/ })[0]);
    await screen.findByText("No dated changes - uses the rate above.");
  });

  it("Remove custom rate deletes every dated band of that category", async () => {
    const { be, calls } = world([band("b0", { billRate: 100 }), band("c-new", { categoryId: "c1", effectiveFrom: "2025-06-01", billRate: 130 }), band("c-old", { categoryId: "c1", billRate: 120 })]);
    render(<MemberRates be={be} workspaceId="w1" personId="m1" />);
    const row = await screen.findByTestId("member-rate-row");
    await within(row).findByText("Design");
    expect(row.textContent).toContain("Bill €130.00");
    within(row).getByRole("button", { name: "2 dated rates" });
    fireEvent.click(within(row).getByRole("button", { name: "Remove custom rate" }));
    await waitFor(() => expect(calls.filter(([n]) => n === "delete_rate").map(([, a]) => a.id).sort()).toEqual(["c-new", "c-old"]));
  });
});
