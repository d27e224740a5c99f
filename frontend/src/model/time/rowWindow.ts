// The rows of a long table worth putting in the page: those in view in its scrolling box,
// with a margin either side, the rest standing in as two blank spans of the same height.
// A year of entries is tens of thousands of rows; drawing them all would hold the first
// paint for seconds. Rows are kept to one line, so the first drawn row's height is theirs.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export const ROW_GUESS = 31;
const OVERSCAN = 20;

export interface RowSpan {
  first: number;
  last: number;
  padTop: number;
  padBottom: number;
}

export function rowWindow(count: number, scrollTop: number, viewport: number, rowHeight: number, overscan = OVERSCAN): RowSpan {
  const h = rowHeight > 0 ? rowHeight : ROW_GUESS;
  const first = Math.max(0, Math.min(count, Math.floor(Math.max(0, scrollTop) / h) - overscan));
  const last = Math.max(first, Math.min(count, Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewport)) / h) + overscan));
  return { first, last, padTop: first * h, padBottom: (count - last) * h };
}

export function useRowWindow<T extends HTMLElement>(count: number): RowSpan & { box: RefObject<T | null>; onScroll(): void } {
  const box = useRef<T | null>(null);
  const [view, setView] = useState(() => ({ top: 0, height: typeof window === "undefined" ? 800 : window.innerHeight, row: ROW_GUESS }));
  const measure = useCallback(() => {
    const el = box.current;
    if (!el) return;
    const row = el.querySelector<HTMLElement>("tr[data-entry]");
    setView((v) => {
      const next = { top: el.scrollTop, height: el.clientHeight || window.innerHeight, row: row?.offsetHeight || v.row };
      return next.top === v.top && next.height === v.height && next.row === v.row ? v : next;
    });
  }, []);
  useLayoutEffect(measure, [count, measure]);
  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [measure]);
  return { box, onScroll: measure, ...rowWindow(count, view.top, view.height, view.row) };
}
