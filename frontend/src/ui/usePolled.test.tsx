import { act, cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../bridge/commands";
import { installTestBridge } from "../bridge/testing";
import { useNotices } from "../screens/account/useNotices";
import { HomeInvites, useDueCounts } from "../screens/calendar/dueBadges";
import { forgetMembershipsStore, useMemberships } from "../model/teams/memberships";
import { useTeamInvites } from "../screens/account/TeamInvitations";
import { everyWhileShown, keepIfSame } from "./usePolled";

// The page's visibility as the engine reports it when its window is minimised or hidden.
function setShown(shown: boolean) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (shown ? "visible" : "hidden") });
  document.dispatchEvent(new Event("visibilitychange"));
}

function backend(command: string, answer: () => unknown) {
  let asked = 0;
  const be: Backend = {
    has: (name) => name === command,
    invoke: async <T,>(name: string) => {
      if (name !== command) throw `Command ${name} not found`;
      asked += 1;
      return answer() as T;
    },
  };
  return { be, asked: () => asked };
}

beforeEach(() => {
  vi.useFakeTimers();
  installTestBridge();
  forgetMembershipsStore();
});

afterEach(() => {
  cleanup();
  setShown(true);
  vi.useRealTimers();
  delete window.__ZV__;
});

describe("everyWhileShown", () => {
  it("ticks while shown, sleeps while hidden, ticks at once when shown again, and stops for good", () => {
    const tick = vi.fn();
    const stop = everyWhileShown(tick, 1000);
    vi.advanceTimersByTime(3000);
    expect(tick).toHaveBeenCalledTimes(3);
    setShown(false);
    vi.advanceTimersByTime(10_000);
    expect(tick).toHaveBeenCalledTimes(3);
    setShown(true);
    expect(tick).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(5);
    // A second "shown" while already ticking starts no second timer.
    setShown(true);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(6);
    stop();
    setShown(false);
    setShown(true);
    vi.advanceTimersByTime(10_000);
    expect(tick).toHaveBeenCalledTimes(6);
  });

  it("does not start ticking on a page that is hidden from the start", () => {
    setShown(false);
    const tick = vi.fn();
    const stop = everyWhileShown(tick, 1000);
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
    stop();
  });

  it("keeps what was shown when a reading says the same", () => {
    const shown = [{ id: "a", n: 1 }];
    expect(keepIfSame(shown, [{ id: "a", n: 1 }])).toBe(shown);
    const changed = [{ id: "a", n: 2 }];
    expect(keepIfSame(shown, changed)).toBe(changed);
  });
});

// Each of the main window's polls: how it is mounted, what it asks and how often.
const polls: Array<[string, string, number, (be: Backend) => ReactElement]> = [
  ["the team invitations of the Alerts bell", "team_my_invites", 20_000, (be) => <Hook use={() => useTeamInvites(be)} />],
  ["the notices of the Alerts bell", "notices_list", 20_000, (be) => <Hook use={() => useNotices(be)} />],
  ["the memberships", "team_memberships", 12_000, (be) => <Hook use={() => useMemberships(be, "acc")} />],
  ["the home's calendar invitations", "list_invites", 20_000, (be) => <HomeInvites be={be} />],
  ["the due counts", "calendar_due_counts", 60_000, (be) => <Hook use={() => useDueCounts(be)} />],
];

function Hook({ use }: { use: () => unknown }) {
  use();
  return null;
}

describe("the main window's polls", () => {
  it.each(polls)("%s: asks on its cadence while shown, not while hidden, and never after its screen goes", async (_name, command, everyMs, mount) => {
    const f = backend(command, () => []);
    const { unmount } = render(mount(f.be));
    await act(async () => {});
    expect(f.asked()).toBe(1);
    await act(async () => vi.advanceTimersByTime(everyMs));
    expect(f.asked()).toBe(2);
    // Minimised: nothing for a long while; shown again: one reading at once.
    act(() => setShown(false));
    await act(async () => vi.advanceTimersByTime(everyMs * 5));
    expect(f.asked()).toBe(2);
    act(() => setShown(true));
    await act(async () => {});
    expect(f.asked()).toBe(3);
    unmount();
    await act(async () => vi.advanceTimersByTime(everyMs * 5));
    expect(f.asked()).toBe(3);
  });
});
