import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { runOnSetDate } from "../../testClock";
import { fakeBackend, fail } from "../account/testing";
import { entry } from "../../model/calendar/testEntry";
import { MorningPlan } from "./MorningPlan";
import { WindDown } from "./WindDown";
import { localDate, nextWorkingDay } from "../../model/planner/logic";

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

  it("says so when the lists cannot be read", async () => {
    const { be } = fakeBackend({ planner_candidates: fail("database is locked") });
    render(<MorningPlan workspaceId={null} onClose={() => {}} be={be} />);
    await screen.findByText("Couldn't gather your tasks. Try again in a moment.");
  });
});

describe("Wind down", () => {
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
});
