import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToolbarTimer } from "./ToolbarTimer";

type Answer = (args: Record<string, unknown>) => unknown;

function backend(answers: Record<string, Answer>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  window.__ZV__ = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args });
      const a = answers[name];
      return a ? a(args) : null;
    },
    listen: (name, cb) => {
      const set = listeners.get(name) ?? new Set();
      set.add(cb);
      listeners.set(name, set);
      return () => set.delete(cb);
    },
  };
  return { calls, emit: (name: string, payload: unknown) => act(() => listeners.get(name)?.forEach((cb) => cb({ event: name, payload }))) };
}

const status = { tracking: true, paused: false, workspaceId: "w1", categoryId: "dev", projectId: null, todaySeconds: 125 * 60 };
const offer = { offer: true, id: "o1", kind: "unrecorded", workspaceId: "w1", fromUnix: 1_700_000_000, toUnix: 1_700_000_300, seconds: 300, categoryId: null };

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

describe("the toolbar timer", () => {
  it("enters its workspace, shows today's total and switches Admin time with the rates page", async () => {
    const be = backend({ timer_enter_workspace: () => status, list_categories: () => [{ id: "dev", name: "Development", chargeable: true }], timer_switch_to_admin: () => status, timer_integrity_pending: () => [] });
    const onOverlay = vi.fn();
    const { rerender } = render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl="https://x.test" onOverlay={onOverlay} />);
    await waitFor(() => expect(screen.getByTestId("timer-today").textContent).toBe("2:05"));
    expect(screen.getByTestId("task-picker").textContent).toBe("Development");
    expect(be.calls[0]).toEqual({ name: "list_categories", args: { workspaceId: "w1" } });
    expect(be.calls.some((c) => c.name === "timer_enter_workspace" && c.args.workspaceId === "w1")).toBe(true);
    rerender(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl="zorvane://rates?ws=w1" onOverlay={onOverlay} />);
    await waitFor(() => expect(be.calls.some((c) => c.name === "timer_switch_to_admin")).toBe(true));
    rerender(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl="https://x.test" onOverlay={onOverlay} />);
    await waitFor(() => expect(be.calls.some((c) => c.name === "timer_revert_from_admin")).toBe(true));
  });

  it("made ahead out of sight, enters its workspace only once it shows", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    const seen = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    try {
      const be = backend({ timer_enter_workspace: () => status, list_categories: () => [], timer_integrity_pending: () => [] });
      render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl="https://x.test" onOverlay={() => {}} />);
      await waitFor(() => expect(be.calls.some((c) => c.name === "list_categories")).toBe(true));
      const entered = () => be.calls.filter((c) => c.name === "timer_enter_workspace").length;
      expect(entered()).toBe(0);
      const show = (v: DocumentVisibilityState) => act(() => {
        visibility = v;
        document.dispatchEvent(new Event("visibilitychange"));
      });
      show("visible");
      await waitFor(() => expect(screen.getByTestId("timer-today").textContent).toBe("2:05"));
      // Hidden and shown again (minimised and back), the window's workspace is not entered twice.
      show("hidden");
      show("visible");
      expect(entered()).toBe(1);
    } finally {
      seen.mockRestore();
    }
  });

  it("shows whole minutes of its own workspace and reports once when the time shown drops back", async () => {
    const be = backend({ timer_enter_workspace: () => status, list_categories: () => [], timer_integrity_pending: () => [] });
    render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl="https://x.test" onOverlay={() => {}} />);
    const today = screen.getByTestId("timer-today");
    await waitFor(() => expect(today.textContent).toBe("2:05"));
    // [seconds announced, what the toolbar then shows]: a drop of more than 20 s is reported,
    // once an hour at most; another workspace's time is not this toolbar's.
    const ticks: Array<[string, number, string]> = [
      ["w1", 125 * 60 + 14, "2:05"],
      ["w1", 125 * 60 + 4, "2:05"],
      ["w2", 10, "2:05"],
      ["w1", 124 * 60 - 40, "2:03"],
      ["w1", 130 * 60, "2:10"],
      ["w1", 60, "0:01"],
    ];
    for (const [ws, seconds, shown] of ticks) {
      await be.emit("time-today-changed", { workspaceId: ws, seconds });
      expect(today.textContent, `${ws} at ${seconds} s`).toBe(shown);
    }
    expect(be.calls.filter((c) => c.name === "timer_report_drift").map((c) => c.args)).toEqual([
      { workspaceId: "w1", shownSeconds: 125 * 60 + 4, recordedSeconds: 124 * 60 - 40 },
    ]);
  });

  it("names the timer's project from list_projects and sets another through timer_set_project", async () => {
    // As list_projects answers for one workspace: its projects, archived ones only when asked.
    const project = (id: string, name: string, archived = false) => ({
      id, workspaceId: "w1", name, description: null, colour: "#534AB7", leadUserId: null, startDate: null, dueDate: null, status: "active",
      priority: 2, billingType: "hourly", feeAmount: null, budgetAmount: null, currency: null, sortOrder: 0, archived,
    });
    let current = { ...status, projectId: "p1" as string | null };
    const be = backend({
      timer_enter_workspace: () => current,
      timer_integrity_pending: () => [],
      list_categories: () => [{ id: "dev", workspaceId: "w1", name: "Development", chargeable: true, global: false }],
      list_projects: (a) => (a.workspaceId === "w1" ? [project("p1", "Website"), project("p2", "Brochure"), ...(a.includeArchived ? [project("p3", "Old", true)] : [])] : []),
      timer_set_project: (a) => (current = { ...current, projectId: (a.projectId as string | null) ?? null }),
    });
    render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl={null} onOverlay={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("project-picker").textContent).toBe("Website"));
    fireEvent.click(screen.getByTestId("project-picker"));
    fireEvent.click(await screen.findByRole("menuitemradio", { name: "Brochure" }));
    await waitFor(() => expect(screen.getByTestId("project-picker").textContent).toBe("Brochure"));
    expect(be.calls.filter((c) => c.name === "timer_set_project").map((c) => c.args)).toEqual([{ projectId: "p2" }]);
    fireEvent.click(screen.getByTestId("project-picker"));
    fireEvent.click(await screen.findByRole("menuitemradio", { name: "No project" }));
    await waitFor(() => expect(screen.getByTestId("project-picker").textContent).toBe("Project"));
    expect(be.calls.filter((c) => c.name === "timer_set_project").at(-1)?.args).toEqual({ projectId: null });
  });

  it("records in the Task chosen while paused, here when the timer was paused in another workspace", async () => {
    const cats = [{ id: "dev", workspaceId: "w1", name: "Development", chargeable: true, global: false }, { id: "mtg", workspaceId: null, name: "Meeting", chargeable: true, global: true }];
    for (const pausedIn of ["w1", "w2"]) {
      let current = { ...status, workspaceId: pausedIn, paused: true, tracking: false };
      const be = backend({
        // Mounting enters the workspace; the pause then comes from wherever it was made.
        timer_enter_workspace: (a) => (current = { ...current, workspaceId: a.workspaceId as string, paused: false, tracking: true }),
        timer_integrity_pending: () => [],
        list_categories: () => cats,
        timer_switch_category: (a) => (current = { ...current, categoryId: a.categoryId as string, paused: false, tracking: true }),
      });
      render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl={null} onOverlay={() => {}} />);
      await waitFor(() => expect(be.calls.some((c) => c.name === "timer_enter_workspace")).toBe(true));
      current = { ...status, workspaceId: pausedIn, paused: true, tracking: false };
      await be.emit("timer-status", current);
      await waitFor(() => expect(screen.getByTestId("timer-state").textContent).toBe("Paused"));
      be.calls.length = 0;
      fireEvent.click(screen.getByTestId("task-picker"));
      fireEvent.click(await screen.findByRole("menuitemradio", { name: "Meeting" }));
      await waitFor(() => expect(screen.getByTestId("timer-state").textContent, pausedIn).toBe("Recording"));
      expect(screen.getByTestId("task-picker").textContent).toBe("Meeting");
      const moves = be.calls.filter((c) => c.name.startsWith("timer_")).map((c) => [c.name, c.args]);
      expect(moves, pausedIn).toEqual([
        ...(pausedIn === "w1" ? [] : [["timer_enter_workspace", { workspaceId: "w1" }]]),
        ["timer_switch_category", { categoryId: "mtg" }],
      ]);
      cleanup();
    }
  });

  it("shows an offer of its own workspace, adds it and says so", async () => {
    const be = backend({ timer_enter_workspace: () => status, timer_integrity_pending: () => [], timer_integrity_answer: () => true });
    render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl={null} onOverlay={() => {}} />);
    await waitFor(() => expect(be.calls.some((c) => c.name === "timer_integrity_pending")).toBe(true));
    be.emit("timer-integrity", { ...offer, workspaceId: "other" });
    expect(screen.queryByTestId("offer-card")).toBeNull();
    be.emit("timer-integrity", offer);
    fireEvent.click(screen.getByRole("button", { name: "Add 5 minutes" }));
    await waitFor(() => expect(screen.getByTestId("timer-toast").textContent).toBe("Added 5 minutes to your timesheet."));
    expect(be.calls.find((c) => c.name === "timer_integrity_answer")?.args).toEqual({ id: "o1", accept: true });
  });

  it("keeps an offer that arrives while the pending list is still being read", async () => {
    let answerPending: (v: unknown) => void = () => {};
    const be = backend({ timer_enter_workspace: () => status, timer_integrity_pending: () => new Promise((r) => (answerPending = r)) });
    render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl={null} onOverlay={() => {}} />);
    await waitFor(() => expect(be.calls.some((c) => c.name === "timer_integrity_pending")).toBe(true));
    be.emit("timer-integrity", offer);
    expect(screen.getByTestId("offer-card")).toBeTruthy();
    await act(async () => answerPending([]));
    expect(screen.getByTestId("offer-card")).toBeTruthy();
  });

  it("keeps the card when an answer fails and hides it once answered elsewhere", async () => {
    const be = backend({
      timer_enter_workspace: () => status,
      timer_integrity_pending: () => [],
      timer_integrity_answer: () => {
        throw "Error: This Workspace has no Task to record the time against.";
      },
    });
    render(<ToolbarTimer ws="w1" workspaceName="Acme" activeUrl={null} onOverlay={() => {}} />);
    await waitFor(() => expect(be.calls.some((c) => c.name === "timer_integrity_pending")).toBe(true));
    be.emit("timer-integrity", offer);
    fireEvent.click(screen.getByRole("button", { name: "Add 5 minutes" }));
    await waitFor(() => expect(screen.getByTestId("timer-toast").textContent).toBe("This Workspace has no Task to record the time against."));
    expect(screen.getByTestId("offer-card")).toBeTruthy();
    be.emit("timer-integrity-answered", { id: "o1", accepted: false });
    expect(screen.queryByTestId("offer-card")).toBeNull();
  });
});
