import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// A backend whose get_tabs answers only when the test lets it, and whose events the test raises.
const be = vi.hoisted(() => ({
  listeners: new Map<string, (p: unknown) => void>(),
  pending: [] as ((v: unknown) => void)[],
  zooms: [] as ((v: unknown) => void)[],
  calls: [] as [string, Record<string, unknown>][],
  workspace: undefined as unknown,
}));
vi.mock("../../model/browsing/backend", () => ({
  has: () => true,
  call: (name: string, args: Record<string, unknown> = {}) => {
    be.calls.push([name, args]);
    if (name === "get_tabs") return new Promise((res) => be.pending.push(res));
    if (name === "get_url_zoom") return new Promise((res) => be.zooms.push(res));
    if (name === "get_workspace") return Promise.resolve(be.workspace);
    return Promise.resolve(undefined);
  },
  on: (name: string, cb: (p: unknown) => void) => {
    be.listeners.set(name, cb);
    return () => be.listeners.delete(name);
  },
}));
const { useChrome } = await import("./useChrome");
const { askAhead } = await import("../../model/browsing/askedAhead");
const askTabsAhead = (args: Record<string, unknown>) => askAhead("get_tabs", args);

afterEach(() => {
  cleanup();
  be.listeners.clear();
  be.pending = [];
  be.zooms = [];
  be.calls = [];
  be.workspace = undefined;
});

const raise = (name: string, p: unknown) => act(() => be.listeners.get(name)?.(p));
const rec = (id: string, extra: object = {}) => ({ id, url: `https://${id}.test/`, title: id, isActive: false, ...extra });

describe("useChrome", () => {
  it("never lets an answer older than the last tab event overwrite it", async () => {
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    await waitFor(() => expect(be.pending.length).toBe(1));
    raise("tabs-changed-W", { tabs: [rec("new", { isActive: true })] });
    await act(async () => be.pending[0]({ tabs: [rec("old")] }));
    expect(result.current.tabs.map((t) => t.id)).toEqual(["new"]);
    expect(result.current.address.text).toBe("https://new.test/");
  });

  it("draws first from the readings asked ahead for its own window, then reads them again", async () => {
    const readings = () => be.calls.filter(([n]) => n === "get_tabs").map(([, a]) => a.workspaceId);
    // Come before the first draw: drawn with it.
    be.workspace = { id: "W", name: "Events Lab", colour: "#5b4fc4", homepageUrl: "https://a.test/" };
    askTabsAhead({ workspaceId: "W" });
    askAhead("get_workspace", { id: "W" });
    await act(async () => be.pending[0]({ tabs: [rec("a", { isActive: true })] }));
    const drawn = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    expect(drawn.result.current.tabs.map((t) => t.id)).toEqual(["a"]);
    expect(drawn.result.current.address.text).toBe("https://a.test/");
    expect(drawn.result.current.workspace?.homepageUrl).toBe("https://a.test/");
    // What changed since it was asked comes with the reading it makes as it starts to listen.
    await waitFor(() => expect(readings()).toEqual(["W", "W"]));
    await act(async () => be.pending[1]({ tabs: [rec("a", { title: "A, loaded", isActive: true })] }));
    expect(drawn.result.current.tabs.map((t) => t.title)).toEqual(["A, loaded"]);
    drawn.unmount();
    // Not in yet at the first draw, or asked for another window: not drawn from.
    askTabsAhead({ workspaceId: "V" });
    askTabsAhead({ workspaceId: "other" });
    await act(async () => be.pending[3]({ tabs: [rec("o", { isActive: true })] }));
    const { result } = renderHook(() => useChrome({ ws: "V", win: "V", torn: false }));
    expect(result.current.tabs).toEqual([]);
    await waitFor(() => expect(readings().slice(-1)).toEqual(["V"]));
    await act(async () => be.pending[4]({ tabs: [rec("b", { isActive: true })] }));
    expect(result.current.tabs.map((t) => t.id)).toEqual(["b"]);
  });

  it("made out of sight before its window, reads its tabs and workspace again as it comes into view", async () => {
    const shown = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    be.workspace = { id: "W", name: "Before", colour: "#5b4fc4" };
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    await waitFor(() => expect(result.current.workspace?.name).toBe("Before"));
    // Before its window is built, the workspace may have no tabs yet.
    await act(async () => be.pending[0]({ tabs: [] }));
    be.workspace = { id: "W", name: "After", colour: "#5b4fc4" };
    // Still out of sight: nothing is read again.
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(be.pending.length).toBe(1);
    shown.mockReturnValue("visible");
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    await waitFor(() => expect(be.pending.length).toBe(2));
    await act(async () => be.pending[1]({ tabs: [rec("a", { isActive: true })] }));
    expect(result.current.tabs.map((t) => t.id)).toEqual(["a"]);
    await waitFor(() => expect(result.current.workspace?.name).toBe("After"));
    shown.mockRestore();
  });

  it("keeps the page's zoom event over an older reading of the shown address's zoom", async () => {
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    raise("tabs-changed-W", { tabs: [rec("a", { isActive: true })] });
    await waitFor(() => expect(be.zooms.length).toBe(1));
    raise("zoom-changed-W", 1.1);
    await act(async () => be.zooms[0](1));
    expect(result.current.zoom).toBe(1.1);
    // A reading asked after the event stands.
    raise("tabs-changed-W", { tabs: [rec("b", { isActive: true })] });
    await waitFor(() => expect(be.zooms.length).toBe(2));
    await act(async () => be.zooms[1](1.25));
    expect(result.current.zoom).toBe(1.25);
  });

  it("ignores payloads of the wrong shape field by field", async () => {
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    raise("tabs-changed-W", { tabs: "no" });
    raise("tabs-changed-W", { tabs: [{ title: "no id" }, rec("a")] });
    raise("tab-loading-W", { tabId: "a", loading: "yes" });
    raise("tab-loading-W", { tabId: "a", loading: true });
    raise("tab-health-W", { tabId: 5, responsive: false });
    raise("zoom-changed-W", "1.5");
    raise("permission-request-W", { id: 2.5, origin: "https://x", kind: "camera" });
    raise("permission-request-W", { id: 3, origin: "https://x", kind: "camera" });
    raise("media-capture-changed", [{ tabId: "a", group: "W", workspaceId: "W", cam: true }, { tabId: "b", group: "torn_1", workspaceId: "W" }]);
    expect(result.current.tabs.map((t) => t.id)).toEqual(["a"]);
    expect([...result.current.marks.loading]).toEqual(["a"]);
    expect(result.current.marks.unresponsive.size).toBe(0);
    expect(result.current.zoom).toBe(1);
    expect(result.current.prompts.map((p) => p.id)).toEqual([3]);
    expect([...result.current.marks.capturing]).toEqual(["a"]);
  });

  it("shows the workspace's name and colour as edited, here or on another computer", async () => {
    be.workspace = { id: "W", name: "Events Lab", colour: "#5b4fc4" };
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    await waitFor(() => expect(result.current.workspace?.name).toBe("Events Lab"));
    const before = result.current.colour;
    for (const [event, name, colour] of [
      ["workspaces-changed", "Zeta Lab", "#e11d48"],
      ["sync-applied", "Zeta Lab (team)", "#0ea5e9"],
    ] as const) {
      be.workspace = { id: "W", name, colour };
      raise(event, null);
      await waitFor(() => expect(result.current.workspace?.name).toBe(name));
      expect(result.current.colour).not.toBe(before);
    }
    // An answer that is no workspace keeps what is shown.
    be.workspace = undefined;
    raise("workspaces-changed", null);
    await act(async () => {});
    expect(result.current.workspace?.name).toBe("Zeta Lab (team)");
  });

  it("reads the tabs again when a sync round brought changes: a teammate's window lists the owner's new tab", async () => {
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    await waitFor(() => expect(be.pending.length).toBe(1));
    await act(async () => be.pending[0]({ tabs: [rec("a", { isActive: true })] }));
    raise("sync-applied", 2);
    await waitFor(() => expect(be.pending.length).toBe(2));
    // The rows carry the owner's active tab; this window goes on showing its own.
    await act(async () => be.pending[1]({ tabs: [rec("a"), rec("b", { isActive: true })] }));
    expect(result.current.tabs.map((t) => [t.id, t.isActive])).toEqual([["a", true], ["b", false]]);
    expect(result.current.address.text).toBe("https://a.test/");
  });

  it("a sync round's reading of the same shown tab leaves the address as the window was last told it", async () => {
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    await waitFor(() => expect(be.pending.length).toBe(1));
    await act(async () => be.pending[0]({ tabs: [rec("a", { isActive: true })] }));
    act(() => result.current.startEditing());
    raise("url-changed-W", "https://a.test/next");
    raise("sync-applied", 2);
    await waitFor(() => expect(be.pending.length).toBe(2));
    await act(async () => be.pending[1]({ tabs: [rec("a", { isActive: true })] }));
    act(() => result.current.endEditing());
    expect(result.current.address.text).toBe("https://a.test/next");
  });

  it("drops a withdrawn prompt and answers one with remember", async () => {
    const { result } = renderHook(() => useChrome({ ws: "W", win: "W", torn: false }));
    raise("permission-request-W", { id: 1, origin: "https://x", kind: "camera" });
    raise("permission-request-W", { id: 2, origin: "https://x", kind: "microphone" });
    raise("permission-withdrawn-W", { id: 1 });
    expect(result.current.prompts.map((p) => p.id)).toEqual([2]);
    act(() => result.current.answerPrompt(2, true));
    expect(result.current.prompts).toEqual([]);
    expect(be.calls).toContainEqual(["respond_permission", { id: 2, allow: true, remember: true }]);
  });
});
