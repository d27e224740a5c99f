import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dropHomePrefetch } from "../../model/workspaces/useHomeData";
import { phaseOfBoot } from "../../app/AccountRoot";
import { bootSettled, drawWhenBooted, startBoot, type BootReading } from "./boot";
import { homeHandlers, installBackend, mountRoot, stubResizeObserver, type Handler } from "../../app/testBackend";

const ws = (id: string, name: string) => ({
  id, name, colour: "#534AB7", homepageUrl: "https://example.com/", parentId: null, archivedAt: null, lastUsedAt: null, createdAt: "2026-01-01T00:00:00Z",
});

const home: Record<string, Handler> = {
  ...homeHandlers,
  list_workspaces: () => [ws("w1", "Bench")],
  sync_sign_out: () => null,
};

const account = { accountId: "acc", email: "ann@example.com" };

beforeEach(stubResizeObserver);

afterEach(() => {
  cleanup();
  dropHomePrefetch();
  delete window.__ZV__;
  window.location.hash = "";
});

const settle = async (boot: BootReading) => {
  await act(async () => {
    await bootSettled(boot, 1000);
  });
};

describe("the first phase from the start-up readings", () => {
  it.each<[BootReading["got"], string]>([
    [{}, "asking"],
    [{ session: { failed: true } }, "sign-in"],
    [{ session: { value: null } }, "sign-in"],
    [{ session: { value: account } }, "migration"],
    [{ session: { value: account }, migration: { kind: "offer", status: { eligible: true } } }, "migration"],
    [{ session: { value: account }, migration: { kind: "done" } }, "shell"],
    [{ session: { value: { accountId: 7 } }, migration: { kind: "done" } }, "sign-in"],
  ])("%j starts at %s", (got, kind) => {
    expect(phaseOfBoot(got).kind).toBe(kind);
  });
});

describe("the start-up readings", () => {
  it.each<[string, Record<string, Handler>, string[], string[]]>([
    [
      "signed out: no migration question",
      { sync_session: () => null, migration_self_status: () => ({ eligible: true }) },
      [],
      ["migration_self_status"],
    ],
    [
      "a stored migration answer: the server is not asked",
      { sync_session: () => account, account_pref_get: (a) => (a.key === "mig_choice" ? "fresh" : null), migration_self_status: () => ({}) },
      ["account_pref_get:mig_choice"],
      ["migration_self_status"],
    ],
    [
      "no stored answer: the server is asked once",
      { sync_session: () => account, migration_self_status: () => ({ eligible: false }) },
      ["account_pref_get:mig_choice", "migration_self_status"],
      [],
    ],
  ])("%s", async (_name, handlers, want, never) => {
    const b = installBackend({ ...home, ...handlers });
    const boot = startBoot(b.be);
    await bootSettled(boot, 1000);
    // Session, stored answer and home's lists all go out before any answer is back.
    expect(b.calls.slice(0, 3)).toEqual(["sync_session", "account_pref_get:mig_choice", "list_workspaces"]);
    for (const c of want) expect(b.calls.filter((x) => x === c)).toHaveLength(1);
    for (const c of never) expect(b.calls).not.toContain(c);
  });

  it("draws a remembered session's home with its cards at once, asking for nothing twice", async () => {
    const b = installBackend({ ...home, sync_session: () => account, migration_self_status: () => ({ eligible: false }) });
    const boot = startBoot(b.be);
    await settle(boot);
    mountRoot(b.be, boot);
    // The very first render already holds the grid: no "Preparing" text, no empty phase.
    expect(screen.getByTestId("workspace-grid")).toBeTruthy();
    expect(screen.getByText("Bench")).toBeTruthy();
    expect(screen.queryByTestId("home-status")).toBeNull();
    await act(async () => {});
    expect(b.calls.filter((c) => c === "sync_session")).toHaveLength(1);
    expect(b.calls.filter((c) => c === "migration_self_status")).toHaveLength(1);
    expect(b.calls.filter((c) => c === "list_workspaces")).toHaveLength(1);
  });

  it("a changed workspace list before home mounts is read again", async () => {
    const listeners = new Map<string, () => void>();
    const b = installBackend({ ...home, sync_session: () => account, migration_self_status: () => ({ eligible: false }) });
    window.__ZV__!.listen = (name, cb) => {
      listeners.set(name, () => cb({ event: name, payload: null }));
      return () => listeners.delete(name);
    };
    const boot = startBoot(b.be);
    await settle(boot);
    listeners.get("workspaces-changed")?.();
    mountRoot(b.be, boot);
    await screen.findByTestId("workspace-grid");
    expect(b.calls.filter((c) => c === "list_workspaces")).toHaveLength(2);
  });

  it("an answer still outstanding shows the usual phases and uses that same answer", async () => {
    let answer: (v: unknown) => void = () => {};
    const b = installBackend({ ...home, sync_session: () => new Promise((r) => (answer = r)), migration_self_status: () => ({ eligible: false }) });
    const boot = startBoot(b.be);
    await bootSettled(boot, 0, 0);
    mountRoot(b.be, boot);
    expect(screen.getByTestId("phase-asking")).toBeTruthy();
    await act(async () => answer(account));
    await screen.findByTestId("workspace-grid");
    expect(b.calls.filter((c) => c === "sync_session")).toHaveLength(1);
    expect(b.calls.filter((c) => c === "migration_self_status")).toHaveLength(1);
  });

  it("under home's last picture, a slow server is waited for as long as the local readings", async () => {
    vi.useFakeTimers();
    try {
      const b = installBackend({ ...home, sync_session: () => account, migration_self_status: () => new Promise(() => {}) });
      const boot = startBoot(b.be);
      const drawn: string[] = [];
      drawWhenBooted(boot, () => drawn.push("plain"));
      drawWhenBooted(boot, () => drawn.push("picture"), true);
      await vi.advanceTimersByTimeAsync(300);
      expect(drawn).toEqual(["plain"]);
      await vi.advanceTimersByTimeAsync(800);
      expect(drawn).toEqual(["plain", "picture"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a slow server is waited for only briefly: the check goes on behind the migration phase", async () => {
    let answer: (v: unknown) => void = () => {};
    const b = installBackend({ ...home, sync_session: () => account, migration_self_status: () => new Promise((r) => (answer = r)) });
    const boot = startBoot(b.be);
    await act(async () => {
      await bootSettled(boot, 10);
    });
    mountRoot(b.be, boot);
    expect(screen.getByTestId("phase-migration")).toBeTruthy();
    await act(async () => answer({ eligible: false }));
    await screen.findByTestId("workspace-grid");
    expect(b.calls.filter((c) => c === "migration_self_status")).toHaveLength(1);
  });

  it("an eligible account is offered the migration, and home reads its lists afresh afterwards", async () => {
    const b = installBackend({
      ...home,
      sync_session: () => account,
      migration_self_status: () => ({ eligible: true, alreadyMigrated: false, workspaces: 3 }),
    });
    const boot = startBoot(b.be);
    await settle(boot);
    mountRoot(b.be, boot);
    await screen.findByRole("heading", { name: "Welcome back to Zorvane" });
    const before = b.calls.filter((c) => c === "list_workspaces").length;
    await act(async () => screen.getByRole("button", { name: /Start Fresh/ }).click());
    await screen.findByTestId("workspace-grid");
    expect(b.calls.filter((c) => c === "list_workspaces").length).toBe(before + 1);
  });
});
