// Tests whose screens read today or the hour run on a set date: only Date is faked, so
// Testing Library's waits and the screens' own timers keep running.
import { afterEach, beforeEach, vi } from "vitest";

// A Wednesday morning in the middle of a month, away from every day, month and year edge.
export const SET_NOW = new Date(2026, 2, 11, 10, 0);

export function runOnSetDate(at: Date = SET_NOW): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(at);
  });
  afterEach(() => vi.useRealTimers());
}
