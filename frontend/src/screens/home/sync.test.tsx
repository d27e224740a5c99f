import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountMenu } from "../account/AccountActions";
import { fail, fakeBackend } from "../account/testing";
import { OFFLINE_TEXT, watchOffline } from "../../ui/offline";
import { CHIP_QUIET_MS, forgetNotedRefusals, noteRefusals, onPulled, syncNow, watchFirstRound, watchPulling } from "../../model/session/sync";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Sync now", () => {
  it.each<[string, Record<string, () => unknown>, string, string[], number]>([
    ["pushed and pulled", { sync_now: () => ({ up: 3, down: 0 }) }, "Synced ↑3 ↓0 ✓", ["sync_now"], 0],
    ["pulled changes reload the list", { sync_now: () => ({ up: 0, down: 2 }) }, "Synced ↑0 ↓2 ✓", ["sync_now"], 1],
    ["a failed sync", { sync_now: fail("auth401: push rejected (session expired)") }, "Sync failed", ["sync_now"], 0],
    ["offline: says so, as the title bar does", { sync_now: fail("error sending request"), sync_offline: () => true }, OFFLINE_TEXT, ["sync_now", "sync_offline"], 0],
    ["a failure while the server answers", { sync_now: fail("push failed: HTTP 500"), sync_offline: () => false }, "Sync failed", ["sync_now", "sync_offline"], 0],
  ])("%s", async (_, handlers, text, calls, reloads) => {
    const f = fakeBackend(handlers);
    let pulled = 0;
    const off = onPulled(() => pulled++);
    expect(await syncNow(f.be)).toBe(text);
    off();
    expect(f.names()).toEqual(calls);
    expect(pulled).toBe(reloads);
  });

  it("shows its progress in the account menu, then closes it", async () => {
    let answer: (n: number) => void = () => {};
    const f = fakeBackend({ sync_now: () => new Promise<{ up: number; down: number }>((r) => (answer = (down) => r({ up: 1, down }))) });
    render(<AccountMenu be={f.be} email="ann@x.test" onSettings={() => {}} onFeedback={() => {}} onBookingPages={() => {}} onSignOut={() => {}} />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Account" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sync now" }));
    expect(await screen.findByRole("menuitem", { name: "Syncing…" })).toBeTruthy();
    vi.useFakeTimers();
    await act(async () => answer(0));
    expect(screen.getByRole("menuitem", { name: "Synced ↑1 ↓0 ✓" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1099));
    expect(screen.queryByRole("menuitem", { name: "Synced ↑1 ↓0 ✓" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it("is left out of a backend without sync", async () => {
    const f = fakeBackend({ sync_sign_out: () => null });
    render(<AccountMenu be={f.be} email="ann@x.test" onSettings={() => {}} onFeedback={() => {}} onBookingPages={() => {}} onSignOut={() => {}} />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Account" }), { key: "Enter" });
    await screen.findByRole("menuitem", { name: "Sign out" });
    expect(screen.queryByRole("menuitem", { name: "Sync now" })).toBeNull();
  });
});

describe("the syncing chip", () => {
  let handlers: Map<string, Array<(p: unknown) => void>>;
  const listen = <T,>(name: string, cb: (p: T) => void) => {
    const list = handlers.get(name) ?? [];
    list.push(cb as (p: unknown) => void);
    handlers.set(name, list);
    return () => handlers.set(name, (handlers.get(name) ?? []).filter((x) => x !== cb));
  };
  const emit = (name: string) => (handlers.get(name) ?? []).forEach((cb) => cb(null));
  beforeEach(() => {
    handlers = new Map();
    vi.useFakeTimers();
  });

  it("shows from a pulled page until the pull is applied, the first round ends, or 30 s of quiet", () => {
    const states: boolean[] = [];
    const off = watchPulling(listen, (on) => states.push(on));
    emit("sync-pulling");
    expect(states.at(-1)).toBe(true);
    vi.advanceTimersByTime(CHIP_QUIET_MS - 1);
    emit("sync-pulling"); // another page: the quiet starts again
    vi.advanceTimersByTime(CHIP_QUIET_MS - 1);
    expect(states.at(-1)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(states.at(-1)).toBe(false);
    for (const end of ["sync-applied", "sync-first-round", "sync-round-ended"]) {
      emit("sync-pulling");
      expect(states.at(-1)).toBe(true);
      emit(end);
      expect(states.at(-1)).toBe(false);
    }
    off();
    emit("sync-pulling");
    expect(states.at(-1)).toBe(false);
  });
});

describe("the chip over many rounds", () => {
  it("is never left on after a round ends, however often rounds bring pages", () => {
    vi.useFakeTimers();
    const handlers = new Map<string, Array<(p: unknown) => void>>();
    const listen = <T,>(name: string, cb: (p: T) => void) => {
      handlers.set(name, [...(handlers.get(name) ?? []), cb as (p: unknown) => void]);
      return () => handlers.set(name, (handlers.get(name) ?? []).filter((x) => x !== cb));
    };
    const emit = (name: string) => (handlers.get(name) ?? []).forEach((cb) => cb(null));
    const states: boolean[] = [];
    const off = watchPulling(listen, (on) => states.push(on));
    // Eleven minutes of rounds 8 s apart, each with a page that applies nothing.
    for (let round = 0; round < (11 * 60) / 8; round++) {
      emit("sync-pulling");
      expect(states.at(-1)).toBe(true);
      emit("sync-round-ended");
      expect(states.at(-1)).toBe(false);
      vi.advanceTimersByTime(8000);
    }
    off();
    vi.useRealTimers();
  });
});

describe("refusals in the diagnostic notes", () => {
  it("notes each collection and reason once per run", () => {
    forgetNotedRefusals();
    const lines: string[] = [];
    const note = (l: string) => lines.push(l);
    noteRefusals({ items: [{ collection: "stickies", reason: "no_access", count: 10, ids: ["a", "b"] }] }, note);
    noteRefusals(
      { items: [{ collection: "stickies", reason: "no_access", count: 1, ids: ["c"] }, { collection: "deals", reason: "read_only", count: 1, ids: [] }] },
      note,
    );
    noteRefusals(null, note);
    noteRefusals({ items: "x" }, note);
    expect(lines).toEqual(["SYNC-REFUSED stickies (no_access) count=10 ids=a, b", "SYNC-REFUSED deals (read_only) count=1 ids="]);
  });
});

describe("the first round of the signed-in account", () => {
  const setup = (handlers: Record<string, () => unknown>, signedIn: boolean) => {
    const handlers_: Map<string, Array<(p: unknown) => void>> = new Map();
    const listen = <T,>(name: string, cb: (p: T) => void) => {
      handlers_.set(name, [...(handlers_.get(name) ?? []), cb as (p: unknown) => void]);
      return () => handlers_.set(name, (handlers_.get(name) ?? []).filter((x) => x !== cb));
    };
    const emit = (name: string) => (handlers_.get(name) ?? []).forEach((cb) => cb(null));
    const states: boolean[] = [];
    let done = 0;
    const off = watchFirstRound(fakeBackend(handlers).be, signedIn, listen, (p) => states.push(p), () => done++);
    return { emit, states, done: () => done, off };
  };

  it.each<[string, Record<string, () => unknown>, boolean, boolean[]]>([
    ["signed in, round still to come", { sync_first_round_done: () => false }, true, [true]],
    ["signed in, round done", { sync_first_round_done: () => true }, true, []],
    ["signed out", { sync_first_round_done: () => false }, false, []],
    ["a backend without the question", {}, true, []],
    ["the question fails", { sync_first_round_done: fail("poisoned lock") }, true, []],
  ])("on open: %s", async (_, handlers, signedIn, expected) => {
    const w = setup(handlers, signedIn);
    await waitFor(() => expect(w.states).toEqual(expected));
    await new Promise((r) => setTimeout(r, 0));
    expect(w.states).toEqual(expected);
    w.off();
  });

  it("ends at sync-first-round, which also reloads the account's preferences", async () => {
    const w = setup({ sync_first_round_done: () => false }, true);
    await waitFor(() => expect(w.states).toEqual([true]));
    w.emit("sync-first-round");
    expect(w.states).toEqual([true, false]);
    expect(w.done()).toBe(1);
    w.off();
    w.emit("sync-first-round");
    expect(w.done()).toBe(1);
  });

  it("ends with a round that ended without a first-round word, reloading nothing", async () => {
    const w = setup({ sync_first_round_done: () => false }, true);
    await waitFor(() => expect(w.states).toEqual([true]));
    w.emit("sync-round-ended");
    expect(w.states).toEqual([true, false]);
    expect(w.done()).toBe(0);
    w.off();
  });

  it("an event before the answer is not undone by it", async () => {
    let answer: (v: boolean) => void = () => {};
    const w = setup({ sync_first_round_done: () => new Promise<boolean>((r) => (answer = r)) }, true);
    w.emit("sync-first-round");
    await act(async () => answer(false));
    expect(w.states).toEqual([false]);
    w.off();
  });
});

describe("the offline flag", () => {
  it("is read once and then follows the backend's word; a word that came first wins over the answer", async () => {
    const cbs: Array<(p: unknown) => void> = [];
    const listen = <T,>(_: string, cb: (p: T) => void) => {
      cbs.push(cb as (p: unknown) => void);
      return () => {};
    };
    let answer: (v: boolean) => void = () => {};
    const f = fakeBackend({ sync_offline: () => new Promise<boolean>((r) => (answer = r)) });
    const seen: boolean[] = [];
    watchOffline(f.be, listen, (v) => seen.push(v));
    cbs.forEach((cb) => cb({ offline: true }));
    await act(async () => answer(false));
    cbs.forEach((cb) => cb({ offline: false }));
    expect(seen).toEqual([true, false]);

    const g = fakeBackend({ sync_offline: () => true });
    const later: boolean[] = [];
    watchOffline(g.be, listen, (v) => later.push(v));
    await waitFor(() => expect(later).toEqual([true]));
  });
});
