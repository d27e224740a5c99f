import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REST_MS } from "../../model/workspaces/openAhead";

// The backend as the switcher sees it: every command present, each call recorded.
const be = vi.hoisted(() => ({ calls: [] as [string, Record<string, unknown>][] }));
vi.mock("../../model/browsing/backend", () => ({
  has: () => true,
  MODIFIER: "Ctrl",
  call: async (name: string, args: Record<string, unknown> = {}) => {
    be.calls.push([name, args]);
    return name === "list_workspaces"
      ? [
          { id: "W", name: "This one", colour: "#111", parentId: null, archivedAt: null },
          { id: "s", name: "Sales", colour: "#f00", parentId: null, archivedAt: null },
          { id: "o", name: "Ops", colour: "#0f0", parentId: null, archivedAt: null },
        ]
      : undefined;
  },
  ok: async (name: string, args: Record<string, unknown> = {}) => {
    be.calls.push([name, args]);
    return true;
  },
}));
const { SwitcherMenu } = await import("./Switcher");

const pass = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const prepared = () => be.calls.filter(([n]) => n === "prepare_workspace_open").map(([, a]) => a.id);
const row = (name: string) => screen.getByRole("menuitem", { name });

beforeEach(() => {
  be.calls = [];
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the workspace switcher", () => {
  it("starts a workspace once the pointer rests on its row or the keyboard is on it, and switches at the click", async () => {
    render(<SwitcherMenu ws="W" onClose={() => {}} />);
    await pass(0);
    // Passing over a row on the way to another starts nothing.
    fireEvent.pointerEnter(row("Ops"));
    await pass(REST_MS - 10);
    fireEvent.pointerLeave(row("Ops"));
    fireEvent.pointerEnter(row("Sales"));
    await pass(REST_MS);
    expect(prepared()).toEqual(["s"]);
    row("Ops").focus();
    await pass(REST_MS);
    expect(prepared()).toEqual(["s", "o"]);
    fireEvent.click(row("Sales"));
    await pass(0);
    expect(be.calls.map(([n]) => n).slice(-3)).toEqual(["inherit_window_geometry", "open_workspace", "close_workspace"]);
  });

  it("closes at Escape, wherever the window's keyboard focus is", async () => {
    const onClose = vi.fn();
    render(<SwitcherMenu ws="W" onClose={onClose} />);
    await pass(0);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
