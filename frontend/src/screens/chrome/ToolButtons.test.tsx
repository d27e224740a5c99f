import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ToolButtons } from "./tools";

type Answer = (args: Record<string, unknown>) => unknown;

function backend(answers: Record<string, Answer>) {
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  window.__ZV__ = {
    invoke: async (name, args = {}) => (answers[name] ? answers[name](args) : null),
    listen: (name, cb) => {
      const set = listeners.get(name) ?? new Set();
      set.add(cb);
      listeners.set(name, set);
      return () => set.delete(cb);
    },
  };
  return { emit: (name: string) => act(() => listeners.get(name)?.forEach((cb) => cb({ event: name, payload: null }))) };
}

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

// A button that comes or goes moves its neighbours: while the pointer is over the buttons
// the change waits, so the click meant for one never opens another.
describe("the toolbar's tool buttons", () => {
  it("keep their places while the pointer is over them when an access changes, and take it when it leaves", async () => {
    let contacts = true;
    const be = backend({ team_memberships: () => [{ workspaceId: "w1", role: "member", permissions: { contacts, funnel: false } }] });
    const { container } = render(<ToolButtons ws="w1" />);
    const keys = () => [...container.querySelectorAll(".tool-buttons > button")].map((b) => b.getAttribute("data-tool"));
    await waitFor(() => expect(keys()).toContain("contacts"));
    const before = keys();
    const box = container.querySelector(".tool-buttons")!;

    fireEvent.mouseEnter(box);
    contacts = false;
    await be.emit("sync-applied");
    await act(async () => {});
    expect(keys()).toEqual(before);
    fireEvent.mouseLeave(box);
    await waitFor(() => expect(keys()).toEqual(before.filter((k) => k !== "contacts")));

    // Away from the buttons a change shows at once, a grant as a withdrawal.
    contacts = true;
    await be.emit("sync-applied");
    await waitFor(() => expect(keys()).toEqual(before));
  });
});
