import { describe, expect, it } from "vitest";
import { runAction, type RunnerContext } from "./runner";
import { tab } from "./testing";

function ctx(torn: string | null, failing: string[] = []) {
  const calls: [string, Record<string, unknown>][] = [];
  const seen: string[] = [];
  const c: RunnerContext = {
    ws: "W",
    torn,
    tabs: [tab("a", { isActive: true }), tab("b"), tab("c")],
    ok: async (name, args) => {
      calls.push([name, args]);
      return !failing.includes(name);
    },
    refresh: () => void seen.push("refresh"),
    focusAddress: () => seen.push("focus"),
    openFind: () => seen.push("find"),
    bookmarkActive: () => seen.push("bookmark"),
  };
  return { c, calls, seen };
}

describe("runAction", () => {
  it.each([
    ["new-tab", null, ["create_tab", { workspaceId: "W" }]],
    ["new-tab", "torn_1", ["create_tab", { workspaceId: "W", windowId: "torn_1" }]],
    ["reopen-tab", null, ["reopen_closed_tab", { workspaceId: "W" }]],
    ["close-tab", null, ["close_tab", { workspaceId: "W", tabId: "a" }]],
    ["reload", null, ["workspace_reload", { workspaceId: "W" }]],
    ["hard-reload", "torn_1", ["torn_reload", { windowId: "torn_1" }]],
    ["back", null, ["workspace_go_back", { workspaceId: "W" }]],
    ["forward", "torn_1", ["torn_go_forward", { windowId: "torn_1" }]],
    ["zoom-reset", null, ["zoom_active_tab", { workspaceId: "W", action: "reset" }]],
    ["zoom-in", "torn_1", ["zoom_active_tab", { workspaceId: "W", windowId: "torn_1", action: "in" }]],
    ["next-tab", null, ["switch_tab", { workspaceId: "W", tabId: "b" }]],
    ["prev-tab", "torn_1", ["switch_tab", { workspaceId: "W", tabId: "c", windowId: "torn_1" }]],
    ["switch-last", null, ["switch_tab", { workspaceId: "W", tabId: "c" }]],
    ["fullscreen", null, ["tab_group_fullscreen_toggle", { group: "W" }]],
    ["bookmarks", null, ["create_tab", { workspaceId: "W", url: "zorvane://bookmarks" }]],
  ])("%s in %s", async (action, torn, want) => {
    const { c, calls } = ctx(torn);
    await runAction(action, c);
    expect(calls).toEqual([want]);
  });

  it("refreshes after tab commands that succeed, not after failures", async () => {
    const good = ctx(null);
    await runAction("reopen-tab", good.c);
    expect(good.seen).toEqual(["refresh"]);
    const bad = ctx(null, ["reopen_closed_tab"]);
    await runAction("reopen-tab", bad.c);
    expect(bad.seen).toEqual([]);
  });

  it("puts the focus in the address field once a new tab is shown, not when none was made", async () => {
    const order: string[] = [];
    const good = ctx("torn_1");
    good.c.refresh = () => new Promise<void>((done) => setTimeout(() => { order.push("shown"); done(); }, 5));
    good.c.focusAddress = () => order.push("focus");
    await runAction("new-tab", good.c);
    expect(order).toEqual(["shown", "focus"]);
    const bad = ctx(null, ["create_tab"]);
    await runAction("new-tab", bad.c);
    expect(bad.seen).toEqual([]);
  });

  it("does nothing for the active tab's own number and for unknown actions", async () => {
    const { c, calls } = ctx(null);
    await runAction("switch-1", c);
    await runAction("dance", c);
    expect(calls).toEqual([]);
  });
});
