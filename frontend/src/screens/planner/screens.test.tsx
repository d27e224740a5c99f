import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { runOnSetDate } from "../../testClock";
import { fakeBackend, fail } from "../account/testing";
import { entry } from "../../model/calendar/testEntry";
import { MorningPlan } from "./MorningPlan";
import { WindDown } from "./WindDown";
import { localDate, nextWorkingDay } from "../../model/planner/logic";
import { cardTimeText } from "../../model/workspaces/timeToday";

afterEach(cleanup);
// The screens read today and the next working day from the clock.
runOnSetDate();

describe("Plan your day", () => {
  const lists = () => ({
    rolledOver: [],
    dueToday: [],
    backlog: [entry({ id: "low", title: "Tidy", priority: 0 }), entry({ id: "high", title: "Ship", priority: 2 })],
    inFlight: [],
  });

  it("loads with every other source missing or failing, and pulls a backlog task into today", async () => {
    const { be, calls } = fakeBackend({ planner_candidates: lists, list_workspaces: fail("boom"), move_entry: () => null });
    render(<MorningPlan workspaceId={null} onClose={() => {}} be={be} />);
    const backlog = await screen.findByTestId("plan-backlog");
    expect(within(backlog).getAllByText(/Ship|Tidy/).map((e) => e.textContent)).toEqual(["Ship", "Tidy"]);
    fireEvent.click(within(backlog.querySelector('[data-task="Ship"]') as HTMLElement).getByRole("button", { name: "+ Today" }));
    const today = screen.getByTestId("plan-today");
    await within(today).findByText("Ship");
    expect(calls).toContainEqual(["move_entry", { id: "high", plannedDate: localDate(new Date()) }]);

    const box = within(today).getByLabelText("Minutes today for Ship");
    for (const typed of ["1500", "-5", "abc", "30"]) {
      fireEvent.change(box, { target: { value: typed } });
      fireEvent.blur(box);
    }
    expect(calls.filter(([n, a]) => n === "move_entry" && "todayBiteMinutes" in a)).toEqual([]);
    fireEvent.change(box, { target: { value: "45" } });
    fireEvent.blur(box);
    await waitFor(() => expect(calls).toContainEqual(["move_entry", { id: "high", todayBiteMinutes: 45 }]));
  });

  it("open across midnight, turns to the new day and asks for its lists", async () => {
    vi.setSystemTime(new Date(2027, 0, 1, 23, 59));
    const { be, calls } = fakeBackend({ planner_candidates: lists });
    render(<MorningPlan workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText(/^Friday, January 1 ·/);
    // Back after a sleep: the window is shown again at 00:02.
    vi.setSystemTime(new Date(2027, 0, 2, 0, 2));
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    await screen.findByText(/^Saturday, January 2 ·/);
    await waitFor(() => expect(calls.filter(([n]) => n === "planner_candidates").map(([, a]) => a.today)).toEqual(["2027-01-01", "2027-01-02"]));
  });

  it("says so when the lists cannot be read", async () => {
    const { be } = fakeBackend({ planner_candidates: fail("database is locked") });
    render(<MorningPlan workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("Couldn't gather your tasks. Try again in a moment.");
  });
});

describe("Wind down", () => {
  it("open across midnight, turns to the new day and asks for its summary", async () => {
    vi.setSystemTime(new Date(2027, 0, 1, 23, 59));
    const { be, calls } = fakeBackend({ shutdown_summary: () => ({ completedToday: [], unfinishedToday: [], inFlight: [] }) });
    render(<WindDown workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("That's Friday wrapped.");
    // Back after a sleep: the window is shown again at 00:02.
    vi.setSystemTime(new Date(2027, 0, 2, 0, 2));
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    await screen.findByText("That's Saturday wrapped.");
    const asked = () => calls.filter(([n]) => n === "shutdown_summary").map(([, a]) => [a.today, a.dayStartUnix, a.dayEndUnix]);
    const day = (d: number) => Math.floor(new Date(2027, 0, d).getTime() / 1000);
    await waitFor(() => expect(asked()).toEqual([["2027-01-01", day(1), day(2)], ["2027-01-02", day(2), day(3)]]));
  });

  it("captures one task per non-blank line for the next working day", async () => {
    const { be, calls } = fakeBackend({
      shutdown_summary: () => ({ completedToday: [], unfinishedToday: [], inFlight: [] }),
      create_entry: (a) => ({ ...entry(), title: (a.input as { title: string }).title }),
    });
    render(<WindDown workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("Take a moment to make sure anything you missed gets rescheduled.");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await screen.findByText("Nothing left hanging - lovely.");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.change(screen.getByLabelText("Thoughts"), { target: { value: "Call Sam\n   \n Book train " } });
    fireEvent.click(screen.getByRole("button", { name: "Capture & continue" }));
    const next = nextWorkingDay(new Date());
    await screen.findByText(`2 thoughts added to ${next.spoken}'s plan.`);
    expect(calls.filter(([n]) => n === "create_entry").map(([, a]) => a.input)).toEqual([
      { type: "task", title: "Call Sam", priority: 0, workspaceId: null, plannedDate: next.date },
      { type: "task", title: "Book train", priority: 0, workspaceId: null, plannedDate: next.date },
    ]);
    const summary = calls.find(([n]) => n === "shutdown_summary")![1];
    expect(typeof summary.dayEndUnix).toBe("number");
  });

  it("gives each workspace the time its card on home shows, and their sum", async () => {
    // 13 min 59 s and 1 h 0 min 59 s: whole minutes only, as the cards count them.
    const seconds: Record<string, number> = { w1: 839, w2: 3659, w3: 0 };
    const { be } = fakeBackend({
      shutdown_summary: () => ({ completedToday: [], unfinishedToday: [], inFlight: [] }),
      list_workspaces: () => [
        { id: "w1", name: "Acme", colour: "#123456" },
        { id: "w2", name: "Birch", colour: "#654321" },
        { id: "w3", name: "Cedar", colour: "#abcdef" },
      ],
      get_time_today: (a) => seconds[a.workspaceId as string],
    });
    render(<WindDown workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("You tracked 1h 13m today");
    const rows = screen.getAllByText(/^(Acme|Birch|Cedar)$/).map((n) => n.closest(".plan-row")!.textContent);
    expect(rows).toEqual(["Birch1h 00m", "Acme13m"]);
    expect([cardTimeText(seconds.w2), cardTimeText(seconds.w1)]).toEqual(["1h 00m today", "13m today"]);
  });
});

describe("invoices to chase", () => {
  const nowUnix = () => Math.floor(Date.now() / 1000);
  // Six overdue invoices of list_all_invoices, 1 to 6 days late, in no particular order.
  const six = () =>
    [3, 1, 6, 2, 5, 4].map((d) => ({
      id: `i${d}`, wsId: d === 6 ? "gone" : "w1", number: `INV-000${d}`, status: "finalised", dueDate: nowUnix() - d * 86_400 - 60,
      paidAt: null, provider: null, totalMinor: d * 10_050, currency: "GBP",
    }));
  const workspaces = () => [{ id: "w1", name: "Acme", colour: "#123456" }];

  it("the morning lists all of them, longest overdue first, and Paid clears one (a failed call keeps it)", async () => {
    let failing = true;
    const { be, calls } = fakeBackend({
      planner_candidates: () => ({ rolledOver: [], dueToday: [], backlog: [], inFlight: [] }),
      list_workspaces: workspaces,
      list_all_invoices: six,
      set_invoice_paid: () => {
        if (failing) throw new Error("database is locked");
        return null;
      },
    });
    render(<MorningPlan workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("Chase up");
    const rows = () => screen.getAllByTestId("chase-row").map((r) => r.textContent);
    expect(rows()).toHaveLength(6);
    expect(rows()[0]).toMatch(/^▤ INV-0006 · Client · 6d overdue£603\.00Paid$/);
    expect(rows()[5]).toMatch(/INV-0001 · Acme · 1d overdue£100\.50/);
    fireEvent.click(within(screen.getAllByTestId("chase-row")[0]).getByRole("button", { name: "Paid" }));
    await waitFor(() => expect(calls).toContainEqual(["set_invoice_paid", { id: "i6", paid: true }]));
    expect(rows()).toHaveLength(6);
    failing = false;
    fireEvent.click(within(screen.getAllByTestId("chase-row")[0]).getByRole("button", { name: "Paid" }));
    await waitFor(() => expect(rows()).toHaveLength(5));
    expect(rows()[0]).toMatch(/INV-0005/);
    screen.getByText("Open Invoices from the Home screen to send a reminder.");
  });

  it("the evening box counts them all and shows the first four", async () => {
    const { be } = fakeBackend({
      shutdown_summary: () => ({ completedToday: [], unfinishedToday: [], inFlight: [] }),
      list_workspaces: workspaces,
      list_all_invoices: six,
      set_invoice_paid: () => null,
    });
    render(<WindDown workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("Take a moment to make sure anything you missed gets rescheduled.");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    await screen.findByText("6 invoices to chase tomorrow.");
    const rows = () => screen.getAllByTestId("chase-row").map((r) => r.textContent);
    expect(rows().map((t) => t!.slice(0, 8))).toEqual(["INV-0006", "INV-0005", "INV-0004", "INV-0003"]);
    expect(rows()[1]).toMatch(/^INV-0005 · Acme · 5d£502\.50Paid$/);
    fireEvent.click(within(screen.getAllByTestId("chase-row")[0]).getByRole("button", { name: "Paid" }));
    await screen.findByText("5 invoices to chase tomorrow.");
    expect(rows().map((t) => t!.slice(0, 8))).toEqual(["INV-0005", "INV-0004", "INV-0003", "INV-0002"]);
    screen.getByText("Nothing to be done about it now, I'll remind you in the morning.");
  });

  it("shows neither when nothing is overdue", async () => {
    const { be } = fakeBackend({
      planner_candidates: () => ({ rolledOver: [], dueToday: [], backlog: [], inFlight: [] }),
      list_all_invoices: () => [{ ...six()[0], provider: "xero" }],
    });
    render(<MorningPlan workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByTestId("plan-backlog");
    expect(screen.queryByText("Chase up")).toBeNull();
  });
});
