import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installTestBridge } from "../../../bridge/testing";
import { fakeBackend } from "../../account/testing";
import { DUPLICATE_NUMBER_TEXT } from "../links";
import { InvoicesOverview } from "./InvoicesOverview";

afterEach(cleanup);

const now = () => Math.floor(Date.now() / 1000);
const inv = (id: string, over: Record<string, unknown> = {}) => ({
  id, wsId: "w1", number: `INV-${id}`, status: "finalised", periodStart: null, periodEnd: null, issueDate: now() - 86_400, dueDate: now() + 86_400,
  currency: "GBP", subtotalMinor: 10000, taxLabel: null, taxRateBps: 0, taxAmountMinor: 0, totalMinor: 10000, paidAt: null, provider: null, ...over,
});
const workspaces = [
  { id: "w1", name: "Acme", colour: "#ff0000", parentId: null, archivedAt: null },
  { id: "w2", name: "Beta", colour: "#00ff00", parentId: null, archivedAt: null },
];

describe("the invoices overview", () => {
  it("filters by status, counts each chip and lists the retainer workspaces still to invoice", async () => {
    const list = [inv("a"), inv("b", { dueDate: now() - 3600 }), inv("c", { status: "draft", number: null, wsId: "gone" }), inv("d", { provider: "xero", paidAt: now() })];
    const { be } = fakeBackend({
      list_all_invoices: () => list,
      list_workspaces: () => workspaces,
      get_billing_settings: (a) => (a.workspaceId === "w2" ? { retainerMinor: 50000, periodStart: "first-of-month" } : { retainerMinor: null }),
      delete_invoice: () => null,
    });
    render(<InvoicesOverview be={be} />);
    const raise = await screen.findByTestId("inv-raise");
    expect(raise.textContent).toMatch(/To raise this month\s*1/);
    within(raise).getByTitle("Open Beta to raise its invoice");
    const chips = screen.getByRole("group", { name: "Status" });
    expect(within(chips).getAllByRole("button").map((b) => b.textContent)).toEqual(["All 4", "Draft 1", "Sent 1", "Outstanding 1", "Overdue 1", "Paid 0"]);
    const rows = () => within(screen.getByTestId("inv-overview-list")).getAllByRole("row").slice(1).map((r) => r.textContent);
    expect(rows()).toHaveLength(4);
    expect(rows()[2]).toMatch(/—Draft/);
    expect(rows()[3]).toMatch(/Sent to Xero/);
    expect(rows()[1]).toMatch(/Overdue 1d/);
    fireEvent.click(within(chips).getByRole("button", { name: "Overdue 1" }));
    expect(rows()).toEqual([expect.stringMatching(/^ AcmeINV-b/)]);
  });

  it("marks each invoice whose number another invoice carries too, as a workspace's list does", async () => {
    const list = [inv("a", { number: "INV-7" }), inv("b", { number: "INV-7", wsId: "w2" }), inv("c"), inv("d", { status: "draft", number: null })];
    const { be } = fakeBackend({ list_all_invoices: () => list, list_workspaces: () => workspaces });
    render(<InvoicesOverview be={be} />);
    const table = await screen.findByTestId("inv-overview-list");
    await waitFor(() => expect(within(table).getAllByRole("row")).toHaveLength(5));
    const marks = within(table).getAllByRole("row").slice(1).map((r) => r.querySelector(".inv-dupe")?.getAttribute("title") ?? null);
    expect(marks).toEqual([DUPLICATE_NUMBER_TEXT, DUPLICATE_NUMBER_TEXT, null, null]);
  });

  it("follows an invoice paid in another window", async () => {
    const bridge = installTestBridge();
    try {
      let list = [inv("a")];
      const { be } = fakeBackend({ list_all_invoices: () => list, list_workspaces: () => workspaces });
      render(<InvoicesOverview be={be} />);
      const chips = await screen.findByRole("group", { name: "Status" });
      await within(chips).findByRole("button", { name: "Outstanding 1" });
      list = [inv("a", { paidAt: now() })];
      bridge.emit("invoices-changed", { id: "a" });
      await within(chips).findByRole("button", { name: "Paid 1" });
    } finally {
      delete window.__ZV__;
    }
  });

  it("exports the chosen year's CSV once at a time, and shows no export without finalised invoices", async () => {
    let finish: (v: boolean) => void = () => {};
    const { be, calls } = fakeBackend({
      list_all_invoices: () => [inv("a", { issueDate: Math.floor(new Date(2024, 5, 1).getTime() / 1000) })],
      list_workspaces: () => workspaces,
      get_invoice: () => ({ ...inv("a"), lines: [] }),
      save_invoice_csv: () => new Promise<boolean>((r) => (finish = r)),
    });
    render(<InvoicesOverview be={be} />);
    const csv = await screen.findByTestId("inv-csv");
    const year = within(csv).getByLabelText("Year to export") as HTMLSelectElement;
    expect([...year.options].map((o) => o.textContent)).toEqual(["All years", "2024"]);
    fireEvent.change(year, { target: { value: "2024" } });
    fireEvent.click(within(csv).getByRole("button", { name: "Export CSV" }));
    await within(csv).findByRole("button", { name: "Exporting…" });
    fireEvent.click(within(csv).getByRole("button", { name: "Exporting…" }));
    finish(false);
    await within(csv).findByRole("button", { name: "Export CSV" });
    const saves = calls.filter(([n]) => n === "save_invoice_csv");
    expect(saves).toHaveLength(1);
    expect(saves[0][1].defaultName).toBe("zorvane-invoices-2024.csv");
    screen.getByText("Download a monthly summary for your accountant");
    cleanup();

    const drafts = fakeBackend({ list_all_invoices: () => [inv("x", { status: "draft" })], list_workspaces: () => workspaces, save_invoice_csv: () => true });
    render(<InvoicesOverview be={drafts.be} />);
    await screen.findByText("INV-x");
    expect(screen.queryByTestId("inv-csv")).toBeNull();
  });

  it("says how to begin when there are no invoices, and opens a workspace in place until ← All invoices", async () => {
    const { be, calls } = fakeBackend({ list_all_invoices: () => [], list_workspaces: () => workspaces });
    render(<InvoicesOverview be={be} />);
    await screen.findByText('No invoices yet. Use "New / open…" above to pick a workspace and raise your first one.');
    fireEvent.change(screen.getByLabelText("New / open…"), { target: { value: "w2" } });
    await screen.findByTestId("inv-overview-detail");
    screen.getByText("Beta");
    fireEvent.click(screen.getByRole("button", { name: "← All invoices" }));
    await screen.findByTestId("inv-overview");
    await waitFor(() => expect(calls.filter(([n]) => n === "list_all_invoices").length).toBeGreaterThanOrEqual(2));
  });
});

describe("the rail's Invoices entry", () => {
  it("shows with the overdue count, read again on invoices-overdue, never counting a raised invoice", async () => {
    const { railEntries } = await import("../../../app/HomeRail");
    const { readOverdueCount } = await import("../../../model/invoicing/overdueCount");
    const has = (n: string) => n === "list_all_invoices" || n === "list_workspaces";
    const entry = railEntries({ has, memberships: [], invoicesOverdue: 2 }).find((e) => e.key === "invoices")!;
    expect(entry.label).toBe("Invoices");
    expect(entry.badge!({ has, memberships: [], invoicesOverdue: 2 })).toBe(2);
    expect(railEntries({ has: () => false, memberships: [] }).some((e) => e.key === "invoices")).toBe(false);
    const { be } = fakeBackend({ list_all_invoices: () => [inv("a", { dueDate: now() - 10 }), inv("b", { dueDate: now() - 10, provider: "xero" }), inv("c")] });
    expect(await readOverdueCount(be)).toBe(1);
    expect(await readOverdueCount(fakeBackend({}).be)).toBe(0);
  });
});
