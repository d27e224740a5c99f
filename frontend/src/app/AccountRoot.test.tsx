import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AlertsBell } from "../screens/account/AccountActions";
import { phaseOfSession } from "./AccountRoot";
import { homeHandlers, installBackend, mountRoot, stubResizeObserver } from "./testBackend";

const home = homeHandlers;

beforeEach(stubResizeObserver);

afterEach(() => {
  cleanup();
  delete window.__ZV__;
  window.location.hash = "";
});

describe("the account root", () => {
  it.each<[unknown, string]>([
    [null, "sign-in"],
    [{ accountId: "a", email: "a@b.co" }, "migration"],
    [{ accountId: 7 }, "sign-in"],
    ["oops", "sign-in"],
  ])("a session answer %j starts at %s", (s, kind) => {
    expect(phaseOfSession(s).kind).toBe(kind);
  });

  it("shows nothing of home before the session is known", async () => {
    let answer: (v: unknown) => void = () => {};
    const b = installBackend({ ...home, sync_session: () => new Promise((r) => (answer = r)) });
    mountRoot(b.be);
    expect(screen.getByTestId("phase-asking")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Add Workspace/ })).toBeNull();
    expect(b.calls).not.toContain("list_workspaces");
    await act(async () => answer(null));
    await screen.findByRole("heading", { name: "Welcome back" });
    expect(b.calls).not.toContain("list_workspaces");
  });

  it("a failed session read shows the sign-in screen", async () => {
    const b = installBackend({ ...home, sync_session: () => Promise.reject("poisoned lock: another task failed inside") });
    mountRoot(b.be);
    await screen.findByRole("heading", { name: "Welcome back" });
  });

  it("a known account goes through the migration check to home, and a forced sign-out returns to sign-in", async () => {
    const b = installBackend({ ...home, sync_session: () => ({ accountId: "acc", email: "ann@example.com" }), migration_self_status: () => ({ eligible: false }) });
    mountRoot(b.be);
    await screen.findByRole("button", { name: /Add Workspace/ });
    expect(b.calls.indexOf("migration_self_status")).toBeLessThan(b.calls.indexOf("list_workspaces"));
    act(() => b.emit("force-signed-out"));
    await screen.findByRole("heading", { name: "Welcome back" });
    expect(screen.queryByRole("button", { name: /Add Workspace/ })).toBeNull();
    // It says why, and keeps the address to sign in again with.
    expect(screen.getByTestId("sign-in-notice").textContent).toBe(
      "You were signed out because this account's session ended on the server, for example after a sign-in on another computer or a password change. Sign in again: nothing on this computer was lost.",
    );
    expect((screen.getByLabelText("Email address") as HTMLInputElement).value).toBe("ann@example.com");
    // A second notice of the same sign-out keeps what the user has typed since.
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    act(() => b.emit("force-signed-out"));
    expect((screen.getByLabelText("Email address") as HTMLInputElement).value).toBe("ann@example.com");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("pw");
    expect(screen.getByTestId("sign-in-notice")).toBeTruthy();
    // The notice belongs to signing in: other modes do not show it.
    fireEvent.click(screen.getByRole("button", { name: "Create one" }));
    expect(screen.queryByTestId("sign-in-notice")).toBeNull();
  });

  it("signing out by choice shows the sign-in screen without the forced notice", async () => {
    const b = installBackend({
      ...home,
      sync_session: () => ({ accountId: "acc", email: "ann@example.com" }),
      migration_self_status: () => ({ eligible: false }),
      sync_sign_out: () => null,
    });
    mountRoot(b.be);
    await screen.findByRole("button", { name: /Add Workspace/ });
    fireEvent.keyDown(screen.getByRole("button", { name: "Account" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sign out" }));
    await screen.findByRole("heading", { name: "Welcome back" });
    expect(screen.queryByTestId("sign-in-notice")).toBeNull();
  });

  it("signing in lands on home; an eligible account is offered the migration first", async () => {
    const b = installBackend({
      ...home,
      sync_session: () => null,
      sync_sign_in: () => ({ accountId: "acc", email: "ann@example.com" }),
      migration_self_status: () => ({ eligible: true, alreadyMigrated: false, workspaces: 3 }),
      home_picture_save: () => null,
    });
    mountRoot(b.be);
    fireEvent.change(await screen.findByLabelText("Email address"), { target: { value: "ann@example.com" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("heading", { name: "Welcome back to Zorvane" });
    expect(screen.getByText(/3 Workspaces with all their timesheets/)).toBeTruthy();
    // Until answered, the offer comes before home at each launch: home's last picture must not.
    expect(b.calls).toContain("home_picture_save");
    fireEvent.click(screen.getByRole("button", { name: /Start Fresh/ }));
    await screen.findByRole("button", { name: /Add Workspace/ });
  });
});

describe("the sign-in screen", () => {
  it("refuses a sign-up without a sector or terms and sends nothing", async () => {
    const b = installBackend({ ...home, sync_session: () => null, sync_sign_up_start: () => "f" });
    mountRoot(b.be);
    fireEvent.click(await screen.findByRole("button", { name: "Create one" }));
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: "ann@example.com" } });
    fireEvent.change(screen.getByLabelText("Choose a password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.getByTestId("sign-in-error").textContent).toBe("Please choose the closest match for what your business does.");
    fireEvent.change(screen.getByLabelText("Business sector"), { target: { value: "Law" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.getByTestId("sign-in-error").textContent).toBe("Please accept the Terms & Privacy Policy to create an account.");
    expect(b.calls).not.toContain("sync_sign_up_start");
    fireEvent.click(screen.getByRole("checkbox", { name: /I agree to Zorvane's/ }));
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    await screen.findByRole("heading", { name: "Check your email" });
    expect(screen.getByText("We've emailed a 6-digit code to ann@example.com. It can take a minute to arrive - check spam too.")).toBeTruthy();
    expect((screen.getByLabelText("Email address") as HTMLInputElement).disabled).toBe(true);
  });

  it("shows a server's text as text", async () => {
    const b = installBackend({ ...home, sync_session: () => null, sync_sign_in: () => Promise.reject('<img src=x onerror="alert(1)">Nope') });
    mountRoot(b.be);
    fireEvent.change(await screen.findByLabelText("Email address"), { target: { value: "a@b.co" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(screen.getByTestId("sign-in-error").textContent).toBe('<img src=x onerror="alert(1)">Nope'));
    expect(document.querySelector("img[src=x]")).toBeNull();
  });
});

describe("the Alerts bell", () => {
  it("hides the badge at zero and shows the count otherwise", () => {
    const { rerender } = render(<AlertsBell notices={[]} onDismiss={() => {}} onOpenSettings={() => {}} />);
    expect(screen.queryByTestId("alerts-badge")).toBeNull();
    rerender(<AlertsBell notices={[{ id: "1", kind: "x", body: "<b>hi</b>", createdAt: "" }]} onDismiss={() => {}} onOpenSettings={() => {}} />);
    expect(screen.getByTestId("alerts-badge").textContent).toBe("1");
  });
});
