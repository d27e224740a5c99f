import { describe, expect, it } from "vitest";
import {
  applyTabHealth,
  keepNotice,
  noticeVisible,
  onStallClear,
  onStalled,
  onStallWaiting,
  repairedText,
  stalledText,
  waitingText,
  withoutTab,
} from "./tabHealth";

describe("unresponsive tabs", () => {
  it("adds on false, removes on true, ignores junk", () => {
    let s: ReadonlySet<string> = new Set();
    s = applyTabHealth(s, { tabId: "a", responsive: false });
    s = applyTabHealth(s, { tabId: "b", responsive: false });
    expect([...s]).toEqual(["a", "b"]);
    const same = applyTabHealth(s, { tabId: "a", responsive: false });
    expect(same).toBe(s);
    s = applyTabHealth(s, { tabId: "a", responsive: true });
    expect([...s]).toEqual(["b"]);
    expect(applyTabHealth(s, { responsive: false } as never)).toBe(s);
    expect([...withoutTab(s, "b")]).toEqual([]);
  });
});

describe("stall notices", () => {
  const url = "https://slow.example/a?q=1";
  it("clear removes a waiting notice of its tab but never a stalled one", () => {
    const waiting = onStallWaiting(null, { tabId: "t", url });
    expect(onStallClear(waiting, { tabId: "other" })).toBe(waiting);
    expect(onStallClear(waiting, { tabId: "t" })).toBeNull();
    const stalled = onStalled(waiting, { tabId: "t", url });
    expect(stalled?.kind).toBe("stalled");
    expect(onStallClear(stalled, { tabId: "t" })).toBe(stalled);
  });
  it("shows only on the active tab and goes when its address moves on", () => {
    const n = onStalled(null, { tabId: "t", url });
    expect(noticeVisible(n, "t")).toBe(true);
    expect(noticeVisible(n, "u")).toBe(false);
    expect(keepNotice(n, "u", "https://else.example/")).toBe(n);
    expect(keepNotice(n, "t", url)).toBe(n);
    expect(keepNotice(n, "t", "https://else.example/")).toBeNull();
  });
  it("texts name the host", () => {
    expect(waitingText(url)).toEqual(["Waiting for slow.example.", "No answer yet - retrying automatically."]);
    expect(stalledText(url)).toEqual([
      "This page isn\u2019t responding.",
      "slow.example didn\u2019t answer, and retrying didn\u2019t help.",
    ]);
  });
});

describe("repaired notice", () => {
  it("names the workspace when it can", () => {
    expect(repairedText({ workspaceId: "w", name: "Acme", why: "unclean-shutdown", extNames: [] })).toBe(
      "Repaired Acme's browser storage",
    );
    expect(repairedText({ workspaceId: "w", name: "", why: "damage-flagged", extNames: [] })).toBe(
      "Repaired browser storage",
    );
    expect(repairedText(null)).toBeNull();
  });
});
