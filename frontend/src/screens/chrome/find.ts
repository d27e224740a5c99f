// The find bar's rules.
export interface FindState {
  count: number;
  active: number;
}

export const FIND_DEBOUNCE_MS = 150;
export const FIND_SELECT_DELAY_MS = 60;
export const FIND_REFOCUS_DELAY_MS = 90;

// A "find-state" payload is read only for the tab this window shows.
export function readFindState(p: unknown, activeTabId: string | null): FindState | null {
  if (!p || typeof p !== "object" || activeTabId === null) return null;
  const o = p as Record<string, unknown>;
  if (o.tabId !== activeTabId) return null;
  if (typeof o.count !== "number" || typeof o.active !== "number" || !Number.isFinite(o.count) || !Number.isFinite(o.active)) return null;
  return { count: Math.max(0, Math.floor(o.count)), active: Math.max(0, Math.floor(o.active)) };
}

// "active/count", with the first match counted as 1; 0 when nothing matched.
export function findText(term: string, s: FindState | null): string | null {
  if (term === "" || s === null) return null;
  if (s.count === 0) return "0/0";
  return `${Math.min(Math.max(s.active, 1), s.count)}/${s.count}`;
}

// Runs `fn` with the last value once typing has paused.
export function debounce<T>(fn: (v: T) => void, ms: number) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = (v: T) => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn(v);
    }, ms);
  };
  run.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return run;
}
