// Reads something now, every `everyMs` after, and whenever `event` arrives, while `active`.
import { useEffect } from "react";
import { listen } from "../bridge/index";

const shown = () => typeof document === "undefined" || document.visibilityState !== "hidden";

// Calls `tick` every `everyMs` while the page is shown: a hidden page (its window minimised
// or hidden, its tab in the background) wakes nobody, and one shown again ticks at once,
// since what it shows may have changed meanwhile. Returns the function that stops it.
export function everyWhileShown(tick: () => void, everyMs: number): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const start = () => {
    timer ??= setInterval(tick, everyMs);
  };
  const stop = () => {
    clearInterval(timer);
    timer = undefined;
  };
  const onChange = () => {
    if (!shown()) return stop();
    if (timer !== undefined) return;
    tick();
    start();
  };
  if (shown()) start();
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onChange);
  return () => {
    stop();
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onChange);
  };
}

// Calls `tick` whenever one of `events` arrives and when the page is shown again after it
// was hidden (what it shows may have changed meanwhile), with no timer at all: what the
// backend already tells wakes nobody in between. Returns the function that stops it.
export function onEventsAndShown(tick: () => void, events: readonly string[]): () => void {
  let wasHidden = !shown();
  const onChange = () => {
    if (!shown()) {
      wasHidden = true;
      return;
    }
    if (!wasHidden) return;
    wasHidden = false;
    tick();
  };
  const offs: Array<() => void> = [];
  for (const e of events) {
    try {
      offs.push(listen(e, () => tick()));
    } catch {
      // no bridge to listen on
    }
  }
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onChange);
  return () => {
    offs.forEach((off) => off());
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onChange);
  };
}

// The value shown before when a new reading says the same: a poll that finds nothing new
// draws nothing again.
export function keepIfSame<T>(previous: T, next: T): T {
  return previous === next || JSON.stringify(previous) === JSON.stringify(next) ? previous : next;
}

export function usePolled(active: boolean, refresh: () => Promise<void>, everyMs: number, event: string): void {
  useEffect(() => {
    if (!active) return;
    void refresh();
    const stopTimer = everyWhileShown(() => void refresh(), everyMs);
    let stop = () => {};
    try {
      stop = listen(event, () => void refresh());
    } catch {
      // no bridge to listen on
    }
    return () => {
      stopTimer();
      stop();
    };
  }, [active, refresh, everyMs, event]);
}
