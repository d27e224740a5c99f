// Each workspace's time recorded today, as home's cards show it. A running timer announces
// its workspace's time at every tick: only the card's time text reads it from here, so a
// tick draws that one text again (and only when its whole minute changed), never the home
// screen around it.
import { useCallback, useSyncExternalStore } from "react";
import type { Workspace } from "../../bridge/types";
import { trackedMinutes } from "../time/minutes";

export class TimesToday {
  private readonly seconds = new Map<string, number>();
  private readonly watchers = new Set<() => void>();

  // A fresh reading of the list: its times are the newest.
  takeList(list: readonly Workspace[]): void {
    let changed = false;
    for (const w of list) {
      if (this.seconds.get(w.id) === w.timeTodaySeconds) continue;
      this.seconds.set(w.id, w.timeTodaySeconds);
      changed = true;
    }
    if (changed) this.notify();
  }

  set(id: string, seconds: number): void {
    if (this.seconds.get(id) === seconds) return;
    this.seconds.set(id, seconds);
    this.notify();
  }

  get(id: string): number | undefined {
    return this.seconds.get(id);
  }

  readonly subscribe = (watch: () => void): (() => void) => {
    this.watchers.add(watch);
    return () => this.watchers.delete(watch);
  };

  private notify(): void {
    this.watchers.forEach((w) => w());
  }
}

// Time recorded today as every screen counts it (home's cards, the toolbar, Wind down, the
// timesheet): trackedMinutes of the day's seconds.
export const todayMinutes = trackedMinutes;
export function todayMinutesText(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h > 0 ? `${h}h ${String(m).padStart(2, "0")}m` : `${m}m`;
}

// What a card shows: whole minutes, and nothing for no time at all.
export function cardTimeText(seconds: number): string {
  if (!(seconds > 0)) return "";
  return `${todayMinutesText(todayMinutes(seconds))} today`;
}

// The card's text for `id`, from the newest of the list's reading (`listed`) and the
// timer's announcements; a component using it draws again only when the text changes.
export function useTimeTodayText(times: TimesToday, id: string, listed: number): string {
  const read = useCallback(() => cardTimeText(times.get(id) ?? listed), [times, id, listed]);
  return useSyncExternalStore(times.subscribe, read, read);
}
