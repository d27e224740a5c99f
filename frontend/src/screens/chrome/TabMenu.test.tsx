import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tab } from "./testing";

// The backend as the menu sees it: every command present, answers and failures by name.
const be = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  failing: new Set<string>(),
  answers: {} as Record<string, unknown>,
}));
vi.mock("../../model/browsing/backend", () => ({
  has: () => true,
  MODIFIER: "Ctrl",
  note: (line: string) => be.calls.push(["debug_note", { line }]),
  call: async (name: string, args: Record<string, unknown> = {}) => {
    be.calls.push([name, args]);
    return be.failing.has(name) ? undefined : be.answers[name];
  },
  ok: async (name: string, args: Record<string, unknown> = {}) => {
    be.calls.push([name, args]);
    return !be.failing.has(name);
  },
}));
const { TabMenu } = await import("./TabMenu");
const { Region } = await import("./Region");

beforeEach(() => {
  be.calls = [];
  be.failing = new Set();
  be.answers = { list_workspaces: [{ id: "other", name: "Sales", colour: "#f00", parentId: null, archivedAt: null }], chat_contacts: [] };
});
afterEach(cleanup);

function open(t = tab("a"), tabs = [t]) {
  const events: string[] = [];
  render(<TabMenu ws="W" tab={t} tabs={tabs} x={10} y={10} targets={[]} onClose={() => events.push("close")} onChanged={() => events.push("changed")} />);
  return events;
}
const item = (name: string) => screen.getByRole("menuitem", { name });
const commands = () => be.calls.map(([n]) => n).filter((n) => n !== "list_workspaces" && n !== "chat_contacts");

describe("TabMenu", () => {
  it("duplicates a private tab as a private tab", async () => {
    const events = open(tab("a", { isIncognito: true, url: "https://p.test/" }));
    fireEvent.click(item("Duplicate Tab"));
    await waitFor(() => expect(events).toEqual(["close", "changed"]));
    expect(be.calls).toContainEqual(["create_tab", { workspaceId: "W", url: "https://p.test/", incognito: true }]);
  });

  it("closes the sent tab only after the send succeeded", async () => {
    open();
    fireEvent.click(item("Send Tab to another Workspace"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sales" }));
    await waitFor(() => expect(commands()).toEqual(["send_tab_to_workspace", "close_tab"]));

    cleanup();
    be.calls = [];
    be.failing.add("send_tab_to_workspace");
    const events = open();
    fireEvent.click(item("Send Tab to another Workspace"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sales" }));
    await waitFor(() => expect(commands()).toEqual(["send_tab_to_workspace"]));
    expect(events).toEqual(["close"]);
  });

  it("closes the tabs to the right one after another, then reports the change even after failures", async () => {
    const five = [tab("1"), tab("2"), tab("3"), tab("4"), tab("5", { isPinned: true })];
    be.failing.add("close_tab");
    const events = open(five[1], five);
    fireEvent.click(item("Close Tabs to the Right"));
    await waitFor(() => expect(events).toEqual(["close", "changed"]));
    expect(be.calls.filter(([n]) => n === "close_tab").map(([, a]) => a.tabId)).toEqual(["3", "4"]);
  });

  it("saves a timesheet note only with text, by button or Ctrl+Enter", async () => {
    open();
    fireEvent.click(item("Add Note to Timesheet"));
    const box = screen.getByPlaceholderText("What are you working on?");
    expect(screen.getByRole("button", { name: "Save note" })).toHaveProperty("disabled", true);
    fireEvent.change(box, { target: { value: "  Review  " } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(be.calls).toContainEqual(["timer_add_note", { workspaceId: "W", text: "Review" }]));
  });

  it("names the site in the clear-data panel, or the whole address without a host", () => {
    open(tab("a", { url: "https://shop.test:8443/cart" }));
    fireEvent.click(item("Clear This Site's Data"));
    expect(screen.getByText("shop.test:8443")).toBeTruthy();
  });
});

describe("Region", () => {
  it("leaves out a part that fails to draw and logs it", () => {
    const Broken = () => {
      throw new Error("bad payload");
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <div>
        <Region name="strip"><Broken /></Region>
        <span>still here</span>
      </div>,
    );
    expect(screen.getByText("still here")).toBeTruthy();
    expect(be.calls.some(([n, a]) => n === "debug_note" && String(a.line).includes("strip"))).toBe(true);
  });
});
