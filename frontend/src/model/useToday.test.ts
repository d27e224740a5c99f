import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToday } from "./useToday";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  // A Friday, a minute before the local midnight.
  vi.setSystemTime(new Date(2027, 0, 1, 23, 59, 0));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("today", () => {
  it("moves at the local midnight", async () => {
    const { result } = renderHook(() => useToday());
    expect(result.current).toBe("2027-01-01");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(59_000);
    });
    expect(result.current).toBe("2027-01-01");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000 + 100);
    });
    expect(result.current).toBe("2027-01-02");
  });

  // Across a sleep the timer has not fired yet when the window comes back.
  it.each([
    ["shown again", () => document.dispatchEvent(new Event("visibilitychange"))],
    ["focused again", () => window.dispatchEvent(new Event("focus"))],
  ])("moves at once when the window is %s after midnight", (_how, back) => {
    const { result } = renderHook(() => useToday());
    vi.setSystemTime(new Date(2027, 0, 2, 0, 2, 0));
    expect(result.current).toBe("2027-01-01");
    act(back);
    expect(result.current).toBe("2027-01-02");
  });
});
