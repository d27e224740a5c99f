import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { TOAST_MS } from "../../model/alerts/programAlerts";
import { noticeOver } from "./notices";
import { TabNoticeCover, useTabNotices } from "./TabNotices";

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
  });
});
