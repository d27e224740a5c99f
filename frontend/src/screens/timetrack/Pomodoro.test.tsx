import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { PomodoroPill, PomodoroStartButton } from "./Pomodoro";

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

const stored = { focusMin: 25, breakMin: 10, reps: 4, running: false, paused: false, phase: "focus", currentRep: 1, endsAtMs: null, remainingSec: 1500, breakPrompt: "" };

// The first reading is held back until the test lets it go, as under a loaded machine.
function slowBridge() {
  let answer: (v: unknown) => void = () => {};
  const handlers: Record<string, (e: { payload: unknown }) => void> = {};
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  window.__ZV__ = {
    invoke: (name, args = {}) => {
      calls.push({ name, args });
      if (name === "pomodoro_get") return new Promise((r) => (answer = r));
      return Promise.resolve(null);
    },
    listen: (name, cb) => {
      handlers[name] = cb as (e: { payload: unknown }) => void;
      return () => delete handlers[name];
    },
  };
  return { calls, answer: (v: unknown) => act(async () => answer(v)), emit: (name: string, p: unknown) => act(async () => handlers[name]?.({ payload: p })) };
}

it("the start panel keeps the user's presses when the stored values arrive late, and takes them when nothing was pressed", async () => {
  const bridge = slowBridge();
  render(<PomodoroStartButton />);
  fireEvent.click(screen.getByTestId("pomodoro-start"));
  const panel = screen.getByTestId("pomodoro-start-panel");
  fireEvent.click(screen.getByRole("button", { name: "Focus time down" }));
  fireEvent.click(screen.getByRole("button", { name: "Stints down" }));
  await bridge.answer(stored);
  expect(panel.textContent).toContain("15 min");
  expect(panel.textContent).toContain("x 2");
  fireEvent.click(screen.getByRole("button", { name: "Start" }));
  expect(bridge.calls.find((c) => c.name === "pomodoro_start")?.args).toEqual({ focusMin: 15, breakMin: 5, reps: 2 });
  cleanup();

  const untouched = slowBridge();
  render(<PomodoroStartButton />);
  await untouched.answer(stored);
  fireEvent.click(screen.getByTestId("pomodoro-start"));
  expect(screen.getByTestId("pomodoro-start-panel").textContent).toContain("25 min");
  expect(screen.getByTestId("pomodoro-start-panel").textContent).toContain("x 4");
});

it("a first reading that comes after an event does not put the pomodoro back", async () => {
  const bridge = slowBridge();
  render(<PomodoroPill />);
  await bridge.emit("pomodoro", { ...stored, reps: 2, running: true, endsAtMs: Date.now() + 60_000 });
  await waitFor(() => expect(screen.getByTestId("pomodoro-pill")).toBeTruthy());
  await bridge.answer(stored);
  expect(screen.getByTestId("pomodoro-pill")).toBeTruthy();
  fireEvent.click(screen.getByTestId("pomodoro-pill"));
  expect(screen.getByTestId("pomodoro-controls").textContent).toContain("Session 1 of 2");
});
