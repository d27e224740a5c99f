import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { runOnSetDate } from "../../testClock";
import { fakeBackend } from "../account/testing";
import { BillingRatesScreen } from "./BillingRatesScreen";
import { RatesTabPage } from "./RatesRoutes";

afterEach(cleanup);
runOnSetDate();

const band = (id: string, over: Record<string, unknown>) => ({ id, workspaceId: "w1", personId: "local", categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: null, currency: "GBP", ...over });
const cats = [
  { id: "c1", name: "Design", chargeable: true, global: false },
  { id: "c2", name: "Admin", chargeable: false, global: true },
];

function world(over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return fakeBackend({
    list_rates: (a) =>
      a.workspaceId === "w1"
        ? [band("d1", { effectiveFrom: "2025-04-01", costRate: 40, billRate: 120 }), band("d0", { costRate: 30, billRate: 100 }), band("h1", { categoryId: "gone", billRate: 70 })]
        : [band("g1", { workspaceId: null, billRate: 90 }), band("g2", { workspaceId: null, categoryId: "c1", billRate: 150 })],
    list_categories: () => cats,
    get_billing_settings: () => ({ retainerMinor: 70000, incrementMinutes: 15, billingMode: "start", currency: "GBP", periodStart: "first-of-month" }),
    set_billing_settings: () => null,
    list_workspace_rates_all: () => [band("d1", { effectiveFrom: "2025-04-01", billRate: 120 }), band("p1", { personId: "ex-member-42", billRate: 60 }), band("p2", { personId: "ex-member-42", categoryId: "c1", billRate: 65 })],
    team_roster: () => ({ activeMembers: [], inactive: [] }),
    category_names: () => [{ id: "gone", name: "Old work", hidden: true }],
    set_rate: () => null,
    delete_rate: () => null,
    create_category: (a) => ({ id: "new", name: a.name }),
    ...over,
  });
}

describe("the rates screen", () => {
  it.each([
    ["with teammates", [{ accountId: "acc-2", email: "bo@example.com", role: "member" }], true],
    ["alone", [{ accountId: "acc-1", email: "me@example.com", role: "owner" }], false],
  ])("a workspace %s says whether a teammate's time ever takes the Global sheet's rates", async (_what, activeMembers, told) => {
    const { be } = world({ team_roster: () => ({ activeMembers, inactive: [] }) });
    render(<BillingRatesScreen be={be} workspaces={[{ id: "w1", name: "Acme" }]} initialScope="w1" />);
    await screen.findByTestId("rates-billing");
    const note = screen.getByText(/How billing rates work/).closest("p")!;
    if (told) await waitFor(() => expect(note.textContent).toContain("A teammate's time here takes their own rates, then this workspace's - never the Global sheet's."));
    else expect(note.textContent).not.toContain("teammate");
    expect(note.textContent).not.toContain("This Global sheet applies");
  });

  it("a workspace: categories inherit its default, the default card edits the current band in place, and old rates are listed", async () => {
    const { be, calls } = world();
    render(<BillingRatesScreen be={be} workspaces={[{ id: "w1", name: "Acme" }]} initialScope="w1" />);
    const table = await screen.findByTestId("rates-categories");
    const design = await within(table).findByText("Design");
    const row = design.closest("tr")!;
    await waitFor(() => expect(row.textContent).toContain("£120"));
    expect(row.textContent).toContain("inherits default");
    expect(row.textContent).toContain("Inherited");
    screen.getByTestId("rates-billing");
    screen.getByText("Monthly retainer / budget");
    // The newest default band starts on 2025-04-01: the card rewrites it.
    // The card fills from its own read, which may come after the table's.
    const card = screen.getByTestId("rates-default");
    const bill = within(card).getByLabelText("Bill / hr") as HTMLInputElement;
    await waitFor(() => expect(bill.value).toBe("120"));
    fireEvent.change(bill, { target: { value: "125" } });
    fireEvent.blur(bill);
    await waitFor(() => expect(calls.some(([n]) => n === "set_rate")).toBe(true));
    expect(calls.find(([n]) => n === "set_rate")![1]).toEqual({ workspaceId: "w1", categoryId: null, effectiveFrom: "2025-04-01", costRate: 40, billRate: 125, currency: "GBP" });
    // Rates no longer in use: a departed person and a hidden category.
    const unused = await screen.findByTestId("rates-unused");
    expect(within(unused).getByTestId("rates-person").textContent).toContain("Not on the roster (ex-membe)");
    within(unused).getByText("2 rate bands still price this person's time");
    await within(unused).findByText("Old work (hidden)");
    fireEvent.click(within(unused).getByRole("button", { name: "Remove all" }));
    fireEvent.click(within(unused).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(calls.filter(([n]) => n === "delete_rate").map(([, a]) => a.id).sort()).toEqual(["p1", "p2"]));
  });

  it("keeps Bill as typed while the Cost saved on the way to it comes back", async () => {
    let stored: Record<string, unknown>[] = [];
    const { be, calls } = world({
      list_rates: () => stored,
      set_rate: (a) => {
        stored = [band("n1", { workspaceId: null, costRate: a.costRate, billRate: a.billRate })];
        return null;
      },
    });
    render(<BillingRatesScreen be={be} workspaces={[]} />);
    const card = await screen.findByTestId("rates-default");
    await within(card).findByText("Not set");
    const cost = within(card).getByLabelText("Cost / hr") as HTMLInputElement;
    const bill = within(card).getByLabelText("Bill / hr") as HTMLInputElement;
    fireEvent.change(cost, { target: { value: "30" } });
    fireEvent.blur(cost);
    bill.focus();
    fireEvent.change(bill, { target: { value: "8" } });
    // The saved cost is read back while Bill is half typed.
    await waitFor(() => expect(within(screen.getByTestId("rates-default")).queryByText("Not set")).toBeNull());
    expect(screen.getByTestId("rates-default")).toBe(card);
    expect(bill.value).toBe("8");
    expect(document.activeElement).toBe(bill);
    fireEvent.change(bill, { target: { value: "80" } });
    fireEvent.blur(bill);
    await waitFor(() => expect(calls.filter(([n]) => n === "set_rate").at(-1)![1]).toMatchObject({ costRate: 30, billRate: 80 }));
    expect([cost.value, bill.value]).toEqual(["30", "80"]);
  });

  it("a typed rate that is not an amount is refused under its field and nothing is sent", async () => {
    const { be, calls } = world();
    render(<BillingRatesScreen be={be} workspaces={[]} />);
    // The card starts again from the band once it is read.
    await waitFor(() => expect((within(screen.getByTestId("rates-default")).getByLabelText("Bill / hr") as HTMLInputElement).value).toBe("90"));
    const card = screen.getByTestId("rates-default");
    const bill = within(card).getByLabelText("Bill / hr") as HTMLInputElement;
    fireEvent.change(bill, { target: { value: "9o" } });
    fireEvent.blur(bill);
    await within(card).findByText("Enter an amount like 1234.50");
    expect(calls.some(([n]) => n === "set_rate")).toBe(false);
  });

  it("the global sheet: no billing card, no old rates; a new category without rates makes no band; the drawer saves a dated band", async () => {
    const { be, calls } = world();
    render(<BillingRatesScreen be={be} workspaces={[{ id: "w1", name: "Acme" }]} />);
    await screen.findByText("Design");
    screen.getByText(/This Global sheet applies wherever a workspace hasn't set its own\. A teammate's time never falls back to the global rate: it takes their own rates in the workspace, then the workspace's\./);
    expect(screen.queryByTestId("rates-billing")).toBeNull();
    expect(screen.queryByTestId("rates-unused")).toBeNull();
    const add = screen.getByTestId("rates-add");
    fireEvent.change(within(add).getByLabelText("New category name…"), { target: { value: "  Travel " } });
    fireEvent.click(within(add).getByRole("button", { name: "Add" }));
    await waitFor(() => expect(calls.some(([n]) => n === "create_category")).toBe(true));
    expect(calls.find(([n]) => n === "create_category")![1]).toEqual({ workspaceId: "", name: "Travel", chargeable: true, global: true });
    expect(calls.some(([n]) => n === "set_rate")).toBe(false);

    fireEvent.click(within(screen.getByText("Design").closest("tr")!).getByRole("button", { name: "Set rate" }));
    const drawer = await screen.findByTestId("rates-drawer");
    within(drawer).getByText("Rates · Global default");
    within(drawer).getByText("Current");
    fireEvent.change(within(drawer).getByLabelText("Bill / hr"), { target: { value: "160" } });
    fireEvent.change(within(drawer).getByLabelText("Effective from"), { target: { value: "2026-04-01" } });
    fireEvent.click(within(drawer).getByRole("button", { name: "Save new rate" }));
    await waitFor(() => expect(calls.some(([n]) => n === "set_rate")).toBe(true));
    expect(calls.find(([n]) => n === "set_rate")![1]).toEqual({ workspaceId: null, categoryId: "c1", personId: null, effectiveFrom: "2026-04-01", costRate: null, billRate: 160, currency: "GBP" });
  });
});

describe("the rates tab page", () => {
  it("tells a plain member who sets the rates, and shows the screen locked for the owner", async () => {
    const member = fakeBackend({ get_workspace: () => ({ name: "Acme <b>" }), team_memberships: () => [{ workspaceId: "w1", role: "member", memberCount: 2, pendingCount: 0 }] });
    render(<RatesTabPage workspaceId="w1" be={member.be} />);
    await screen.findByText("Managed by the Workspace owner");
    expect(screen.getByTestId("rates-managed").textContent).toContain("Rates, retainers and invoices for Acme <b> are set by its owner.");
    cleanup();
    const { be } = world({ get_workspace: () => ({ name: "Acme" }), team_memberships: () => [{ workspaceId: "w1", role: "owner", memberCount: 2, pendingCount: 0 }] });
    render(<RatesTabPage workspaceId="w1" be={be} />);
    await screen.findByTestId("rates-screen");
    await screen.findByText("Acme");
    expect(screen.queryByLabelText("Applies to")).toBeNull();
  });
});

describe("where the rates are reached", () => {
  it("the toolbar button and the home rail entry show only to those who set rates", async () => {
    const { shownTools } = await import("../chrome/tools");
    const { railEntries } = await import("../../app/HomeRail");
    const has = (n: string) => ["list_rates", "set_rate", "list_categories", "create_tab"].includes(n);
    const tool = (role: string | undefined) => shownTools({ has, areas: {}, role, permissions: null }).some((b) => b.key === "rates" && b.label === "Workspace Billing Rates");
    expect([tool(undefined), tool("owner"), tool("admin"), tool("member")]).toEqual([true, true, true, false]);
    const m = (role: string) => ({ workspaceId: "w", role, memberCount: 2, pendingCount: 0 });
    const rail = (ms: ReturnType<typeof m>[], workspaceIds?: string[]) => railEntries({ has, memberships: ms, workspaceIds }).find((e) => e.key === "rates")?.label;
    expect([rail([]), rail([m("admin"), m("member")]), rail([m("member")])]).toEqual(["Billing Rates", "Billing Rates", undefined]);
    // A member of someone's team who also has a workspace of their own (no membership names it).
    expect([rail([m("member")], ["w"]), rail([m("member")], ["w", "mine"])]).toEqual([undefined, "Billing Rates"]);
  });
});
