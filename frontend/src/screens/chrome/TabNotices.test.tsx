import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { TOAST_MS } from "../../model/alerts/programAlerts";
import { noticeOver } from "./notices";
import { TabNoticeCover, useTabNotices } from "./TabNotices";
import type { Tab } from "../../model/browsing/tabs";

// The address row of a workspace window as far as notices go.
function Row() {
  const notices = useTabNotices(undefined);
  const notice = noticeOver(false, notices.stallVisible, false, false, notices.blockedVisible, notices.alert !== null);
  return notice === "alert" ? <TabNoticeCover kind="alert" active={undefined} notices={notices} dismissUnresponsive={() => {}} /> : <span>address</span>;
}

afterEach(() => {
  cleanup();
  delete window.__ZV__;
  vi.useRealTimers();
});

describe("an alert in the window in front", () => {
  it("covers the address for a while, and a dismissal counts as seen", async () => {
    vi.useFakeTimers({ now: new Date("2026-03-04T09:00:00") });
    const { emit, calls } = installTestBridge();
    render(<Row />);
    emit("zorvane-alert", { id: 4, title: "Reminder", body: "Call the bank · 09:05" });
    expect(screen.getByTestId("alert-cover").textContent).toBe("Reminder · Call the bank · 09:05");
    act(() => vi.advanceTimersByTime(TOAST_MS));
    expect(screen.getByText("address")).toBeTruthy();
    expect(calls.filter((c) => c[0] === "alert_seen")).toEqual([]);

    emit("zorvane-alert", { id: 5, title: "Invitation", body: "" });
    expect(screen.getByTestId("alert-cover").textContent).toBe("Invitation");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.getByText("address")).toBeTruthy();
    await act(async () => {});
    expect(calls.filter((c) => c[0] === "alert_seen")).toEqual([["alert_seen", { id: 5 }]]);

    emit("zorvane-alert", { id: "x", title: "bad" });
    expect(screen.getByText("address")).toBeTruthy();

    // Out of sight, it shows nothing that would still be there when it comes into view.
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    emit("zorvane-alert", { id: 6, title: "Reminder", body: "" });
    hidden.mockRestore();
    expect(screen.getByText("address")).toBeTruthy();
  });
});

describe("a stalled page's notice", () => {
  const tab = { id: "t1", url: "https://slow.example/a/b" } as Tab;
  function Stalled({ onProblem }: { onProblem(problem: string | null, stalls: number): void }) {
    const notices = useTabNotices(tab, "ws-1");
    onProblem(notices.problem, notices.stalls.length);
    return notices.stallVisible ? <TabNoticeCover kind="stall" active={tab} notices={notices} dismissUnresponsive={() => {}} /> : <span>address</span>;
  }

  it("offers the problem report about its host, carrying this workspace's stall reports only", () => {
    const { emit } = installTestBridge();
    const seen: [string | null, number][] = [];
    render(<Stalled onProblem={(p, n) => seen.push([p, n])} />);
    const report = { origin: "https://slow.example", path: "/a/b", fuse: 7, recoveredMs: null, extCount: 0, extNames: [], renderCrashes: 0 };
    emit("stall-telemetry", { ...report, workspaceId: "ws-1" });
    emit("stall-telemetry", { ...report, workspaceId: "ws-2" });
    emit("stall-telemetry", { workspaceId: "ws-1" });
    emit("tab-stalled", { tabId: "t1", url: "https://slow.example/a/b" });
    const buttons = screen.getAllByRole("button").map((b) => b.textContent);
    expect(buttons.slice(-2)).toEqual(["Report this problem", "Dismiss"]);
    fireEvent.click(screen.getByRole("button", { name: "Report this problem" }));
    expect(seen.at(-1)).toEqual(["slow.example", 1]);
  });
});
