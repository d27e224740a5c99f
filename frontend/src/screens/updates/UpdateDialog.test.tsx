import { act, cleanup, fireEvent, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { homeHandlers, installBackend, mountRoot, stubResizeObserver, type Handler } from "../../app/testBackend";
import { useShellUpdate } from "../../model/updates/useShellUpdate";

const signedIn: Record<string, Handler> = {
  ...homeHandlers,
  sync_session: () => ({ accountId: "acc", email: "ann@example.com" }),
  migration_self_status: () => ({ eligible: false }),
  sync_sign_out: () => null,
  updater_check_now: () => null,
  apply_update: () => new Promise(() => {}),
};

const offered = { version: "2.1.5", notes: "What's new\n- Faster sync\n* Fewer clicks" };

beforeEach(() => {
  stubResizeObserver();
  // jsdom's document never has the focus; the offer opens at once only when it does.
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.__ZV__;
  window.location.hash = "";
});

const openAccountMenu = () => fireEvent.keyDown(screen.getByRole("button", { name: "Account" }), { key: "Enter" });

describe("the update offer", () => {
  it("opens from the status at start, puts away with Later and leaves the top-bar button", async () => {
    const b = installBackend({ ...signedIn, updater_status: () => offered });
    mountRoot(b.be);
    const dialog = await screen.findByTestId("update-ready");
    expect(dialog.textContent).toContain("Zorvane 2.1.5 is ready to install.");
    expect(screen.getByTestId("update-notes").textContent).toBe("What's new• Faster sync• Fewer clicks");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByTestId("update-ready")).toBeNull();
    expect((await screen.findByTestId("update-topbar")).textContent).toBe("Update Available - Click Here to Restart");
    // A newer announcement opens the offer again.
    act(() => b.emit("update-available", { version: "2.1.6", notes: "" }));
    expect((await screen.findByTestId("update-ready")).textContent).toContain("Zorvane 2.1.6 is ready to install.");
  });

  it("waits for the window's focus when announced in the background", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const b = installBackend({ ...signedIn, updater_status: () => null });
    mountRoot(b.be);
    await screen.findByRole("button", { name: /Add Workspace/ });
    act(() => b.emit("update-available", offered));
    expect(screen.queryByTestId("update-ready")).toBeNull();
    act(() => void window.dispatchEvent(new Event("focus")));
    await screen.findByTestId("update-ready");
  });

  it("shows progress, then a failed install's text with both buttons enabled again", async () => {
    let fail: (e: unknown) => void = () => {};
    const b = installBackend({ ...signedIn, updater_status: () => offered, apply_update: () => new Promise((_, r) => (fail = r)) });
    mountRoot(b.be);
    await screen.findByTestId("update-ready");
    fireEvent.click(screen.getByTestId("update-install"));
    expect(screen.getByTestId("update-install").textContent).toBe("Updating…");
    act(() => b.emit("update-progress", { downloaded: 42, total: 100 }));
    expect(screen.getByTestId("update-install").textContent).toBe("Downloading… 42%");
    expect((screen.getByRole("button", { name: "Later" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail("Error: The update couldn't be installed: HTTP 404"));
    expect(screen.getByTestId("update-error").textContent).toBe("The update couldn't be installed: HTTP 404");
    expect((screen.getByTestId("update-install") as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole("button", { name: "Later" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("blocks with Update required, which Escape does not close, and adds the installer hint to a failure", async () => {
    const b = installBackend({ ...signedIn, updater_status: () => null, apply_update: () => Promise.reject("no update is published") });
    mountRoot(b.be);
    await screen.findByRole("button", { name: /Add Workspace/ });
    act(() => b.emit("upgrade-required", { whatever: 1 }));
    const dialog = await screen.findByTestId("update-required");
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByTestId("update-required")).toBeTruthy();
    fireEvent.click(screen.getByTestId("update-install"));
    await waitFor(() =>
      expect(screen.getByTestId("update-error").textContent).toBe(
        "no update is published - you can also download the latest installer from the Zorvane team.",
      ),
    );
  });

  it("installs from the top-bar button and turns it into a retry on failure", async () => {
    const b = installBackend({ ...signedIn, updater_status: () => offered, apply_update: () => Promise.reject("Error: HTTP 500") });
    mountRoot(b.be);
    await screen.findByTestId("update-ready");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    fireEvent.click(await screen.findByTestId("update-topbar"));
    await waitFor(() => expect(screen.getByTestId("update-topbar").textContent).toBe("Update failed - click to retry"));
    expect(screen.getByTestId("update-topbar").getAttribute("title")).toBe("HTTP 500 - click to try again");
  });

  it("a beta build offers a simulated update", async () => {
    const b = installBackend({ ...signedIn, updater_status: () => null, core_version: () => "2.2.0-beta-1" });
    mountRoot(b.be);
    await screen.findByRole("button", { name: /Add Workspace/ });
    openAccountMenu();
    fireEvent.click(await screen.findByText("Simulate an update found (beta)"));
    expect((await screen.findByTestId("update-ready")).textContent).toContain("Zorvane 9.9.9 is ready to install.");
  });
});

describe("the shell's update check", () => {
  it("keeps a check's answer for four seconds, and a found update is announced", async () => {
    vi.useFakeTimers();
    let answer: () => unknown = () => null;
    const b = installBackend({ ...signedIn, updater_status: () => null, updater_check_now: () => answer() });
    const { result } = renderHook(() => useShellUpdate(b.be));
    await act(async () => void (await result.current.check()));
    expect(result.current.state.checkMessage).toBe("You're on the latest version.");
    await act(async () => void vi.advanceTimersByTime(3999));
    expect(result.current.state.checkMessage).toBe("You're on the latest version.");
    await act(async () => void vi.advanceTimersByTime(1));
    expect(result.current.state.checkMessage).toBeNull();

    answer = () => {
      throw "HTTP 503";
    };
    await act(async () => void (await result.current.check()));
    expect(result.current.state.checkMessage).toBe("Couldn't check just now - try again in a minute.");

    const found: unknown[] = [];
    window.addEventListener("zorvane:update-check-found", (e) => found.push((e as CustomEvent).detail));
    answer = () => offered;
    let opened = false;
    await act(async () => void (opened = await result.current.check()));
    expect(opened).toBe(true);
    expect(found).toEqual([offered]);
    expect(result.current.state.pending).toBe("2.1.5");
    expect(result.current.state.checking).toBe(false);
  });
});
