import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { AlertsBell } from "../../screens/account/AccountActions";
import { fakeBackend } from "../../screens/account/testing";
import { AlertToasts } from "../../ui/AlertToasts";
import { MAX_TOASTS, programAlertsOf, readProgramAlert, TOAST_MS, withAlert } from "./programAlerts";
import { useProgramAlerts } from "./useProgramAlerts";

afterEach(() => {
  cleanup();
  delete window.__ZV__;
  vi.useRealTimers();
});

describe("program alerts", () => {
  it.each([
    [{ id: 3, title: "Reminder", body: "Call the bank" }, true],
    [{ id: 3, title: "Reminder", body: "" }, true],
    [{ id: 0, title: "t", body: "b" }, false],
    [{ id: 1.5, title: "t", body: "b" }, false],
    [{ id: "3", title: "t", body: "b" }, false],
    [{ id: 3, title: null, body: "b" }, false],
    [{ id: 3, title: "t" }, false],
    [null, false],
    ["Reminder", false],
  ])("reads %j: %s", (value, ok) => {
    expect(readProgramAlert(value) !== null).toBe(ok);
  });

  it("keeps each alert once, the newest when full, and the previous list for a reply it cannot read", () => {
    const a = (id: number) => ({ id, title: `t${id}`, body: "" });
    expect(withAlert(withAlert([], a(1)), a(1))).toEqual([a(1)]);
    expect(withAlert([a(1), a(2), a(3)], a(4), 3).map((x) => x.id)).toEqual([2, 3, 4]);
    expect(programAlertsOf({ alerts: [a(1), { id: "x" }, a(2)] }, [])).toEqual([a(1), a(2)]);
    expect(programAlertsOf("Not signed in.", [a(9)])).toEqual([a(9)]);
  });

  // A main window: the bell and the toasts, on one hook, as the signed-in shell places them.
  function Shell({ be }: { be: ReturnType<typeof fakeBackend>["be"] }) {
    const p = useProgramAlerts(be);
    return (
      <>
        <AlertsBell notices={[]} onDismiss={() => {}} onOpenSettings={() => {}} programAlerts={p.kept} onAlertSeen={p.seen} />
        <AlertToasts toasts={p.toasts} onSeen={p.seen} />
      </>
    );
  }

  it("shows a toast that leaves on its own while the bell keeps the alert until it is seen", async () => {
    vi.useFakeTimers({ now: new Date("2026-03-04T09:00:00") });
    const { emit } = installTestBridge();
    const f = fakeBackend({ alerts_unseen: () => ({ alerts: [{ id: 1, title: "Earlier", body: "kept from before" }] }), alert_seen: () => null });
    render(<Shell be={f.be} />);
    await act(async () => {});
    expect(screen.getByTestId("alerts-badge").textContent).toBe("1");
    expect(screen.queryAllByTestId("alert-toast")).toHaveLength(0);

    emit("zorvane-alert", { id: 2, title: "Reminder", body: "Call the bank · 00:11" });
    expect(screen.getByTestId("alert-toast").textContent).toContain("Call the bank · 00:11");
    expect(screen.getByTestId("alerts-badge").textContent).toBe("2");
    act(() => vi.advanceTimersByTime(TOAST_MS));
    expect(screen.queryAllByTestId("alert-toast")).toHaveLength(0);
    expect(screen.getByTestId("alerts-badge").textContent).toBe("2");

    // Dismissing a toast is seeing it: gone from the bell and from the backend's list.
    emit("zorvane-alert", { id: 3, title: "Invitation", body: "Ann invited you" });
    fireEvent.click(screen.getByTestId("alert-toast").querySelector("button")!);
    expect(screen.queryAllByTestId("alert-toast")).toHaveLength(0);
    expect(screen.getByTestId("alerts-badge").textContent).toBe("2");
    expect(f.calls.filter((c) => c[0] === "alert_seen")).toEqual([["alert_seen", { id: 3 }]]);
  });

  it("shows at most a few toasts at once, the newest", () => {
    vi.useFakeTimers({ now: new Date("2026-03-04T09:00:00") });
    const { emit } = installTestBridge();
    const f = fakeBackend({ alerts_unseen: () => ({ alerts: [] }), alert_seen: () => null });
    render(<Shell be={f.be} />);
    for (let id = 1; id <= MAX_TOASTS + 2; id++) emit("zorvane-alert", { id, title: `n${id}`, body: "" });
    const shown = screen.getAllByTestId("alert-toast").map((t) => t.textContent);
    expect(shown).toHaveLength(MAX_TOASTS);
    expect(shown.at(-1)).toContain(`n${MAX_TOASTS + 2}`);
    expect(screen.getByTestId("alerts-badge").textContent).toBe(String(MAX_TOASTS + 2));
  });

  it("the toast's names stay isolated from the text around them, their direction controls made visible", () => {
    render(<AlertToasts toasts={[{ id: 1, title: "invoice\u202Etxt.exe", body: "x" }]} onSeen={() => {}} />);
    expect(screen.getByTestId("alert-toast").querySelector("bdi")?.textContent).toBe("invoice_txt.exe");
  });
});
