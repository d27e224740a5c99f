import { act, cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../bridge/commands";
import { installTestBridge } from "../bridge/testing";
import { useNotices } from "../screens/account/useNotices";
import { HomeInvites, useDueCounts } from "../screens/calendar/dueBadges";
import { forgetMembershipsStore, useMemberships } from "../model/teams/memberships";
import { useTeamInvites } from "../screens/account/TeamInvitations";
import { RevokeCards } from "../screens/home/RevokeCards";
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

let bridge: ReturnType<typeof installTestBridge>;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installTestBridge();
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
  ["the due counts", "calendar_due_counts", 60_000, (be) => <Hook use={() => useDueCounts(be)} />],
  ["the revoke cards", "pwshare_cards", 30_000, (be) => {
    installTestBridge((name) => be.invoke(name));
    return <RevokeCards />;
  }],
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

describe("the due counts", () => {
  it("are read once for every part of the page that shows them, and stop with the last", async () => {
    let due = [{ workspaceId: "w1", count: 1 }];
    const f = backend("calendar_due_counts", () => due);
    const seen: Record<string, number | undefined> = {};
    const Part = ({ name }: { name: string }) => {
      seen[name] = useDueCounts(f.be)[0]?.count;
      return null;
    };
    const { rerender, unmount } = render(
      <>
        <Part name="home" />
        <Part name="rail" />
      </>,
    );
    await act(async () => {});
    expect(f.asked()).toBe(1);
    expect(seen).toEqual({ home: 1, rail: 1 });
    due = [{ workspaceId: "w1", count: 2 }];
    await act(async () => vi.advanceTimersByTime(60_000));
    bridge.emit("calendar-changed", null);
    await act(async () => {});
    expect(f.asked()).toBe(3);
    expect(seen).toEqual({ home: 2, rail: 2 });
    // A part that comes later shows what was read at once and asks nothing more.
    rerender(
      <>
        <Part name="home" />
        <Part name="rail" />
        <Part name="card" />
      </>,
    );
    expect(seen.card).toBe(2);
    rerender(<Part name="rail" />);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(f.asked()).toBe(4);
    unmount();
    await act(async () => vi.advanceTimersByTime(5 * 60_000));
    bridge.emit("calendar-changed", null);
    await act(async () => {});
    expect(f.asked()).toBe(4);
  });
});

// What the backend already tells about: read when the screen comes, on each of its events
// and when the window is shown again, and never on a timer.
const told: Array<[string, string, string[], (be: Backend) => ReactElement]> = [
  ["the memberships", "team_memberships", ["memberships-changed"], (be) => <Hook use={() => useMemberships(be, "acc")} />],
  ["the home's calendar invitations", "list_invites", ["calendar-invites-changed", "calendar-changed"], (be) => <HomeInvites be={be} />],
];

describe("the main window's reads on events", () => {
  it.each(told)("%s: asks when told and when shown again, not on a timer", async (_name, command, events, mount) => {
    const f = backend(command, () => []);
    const { unmount } = render(mount(f.be));
    await act(async () => {});
    expect(f.asked()).toBe(1);
    await act(async () => vi.advanceTimersByTime(10 * 60_000));
    expect(f.asked()).toBe(1);
    let asked = 1;
    for (const e of events) {
      bridge.emit(e, null);
      await act(async () => {});
      expect(f.asked()).toBe(++asked);
    }
    // Shown again after being hidden: once; a "shown" while already shown: nothing.
    act(() => setShown(false));
    act(() => setShown(true));
    await act(async () => {});
    expect(f.asked()).toBe(++asked);
    act(() => setShown(true));
    await act(async () => {});
    expect(f.asked()).toBe(asked);
    unmount();
    bridge.emit(events[0], null);
    await act(async () => {});
    expect(f.asked()).toBe(asked);
  });

  it("the memberships are asked again on a timer only while the last ask failed", async () => {
    let failing = true;
    const f = backend("team_memberships", () => {
      if (failing) throw "error sending request";
      return [];
    });
    const { unmount } = render(<Hook use={() => useMemberships(f.be, "acc")} />);
    await act(async () => {});
    expect(f.asked()).toBe(1);
    await act(async () => vi.advanceTimersByTime(12_000));
    expect(f.asked()).toBe(2);
    failing = false;
    await act(async () => vi.advanceTimersByTime(12_000));
    expect(f.asked()).toBe(3);
    await act(async () => vi.advanceTimersByTime(10 * 60_000));
    expect(f.asked()).toBe(3);
    unmount();
  });
});
