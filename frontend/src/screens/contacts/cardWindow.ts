// The cards of a long grid worth putting in the page: the grid rows in view, with a margin
// either side, the rows above and below standing in as the grid's own padding. Ten
// thousand contacts drawn as cards would hold the first paint and every search keystroke;
// the rows are the timesheet's windowed rows, a grid row of cards standing for one row.
import { useCallback, useEffect, useRef, useState } from "react";
import { rowWindow } from "../../model/time/rowWindow";

export interface CardSpan {
  first: number;
  last: number;
  padTop: number;
  padBottom: number;
}

// Before the grid is measured: a wide window's columns and a small card's height, enough
// rows to fill the first screen.
const COLUMNS_GUESS = 4;
const PITCH_GUESS = 120;
const OVERSCAN_ROWS = 6;

/**
 * The span of `count` cards in `columns` columns, grid rows `pitch` apart (a row and its
 * gap), for a view `viewport` high whose top is `offset` below the grid's top (negative
 * while the grid starts further down). The padding keeps the grid's whole height.
 */
export function cardWindow(count: number, columns: number, offset: number, viewport: number, pitch: number): CardSpan {
  const cols = Math.max(1, Math.floor(columns));
  const rows = rowWindow(Math.ceil(count / cols), offset, viewport + Math.min(0, offset), pitch, OVERSCAN_ROWS);
  return { first: rows.first * cols, last: Math.min(count, rows.last * cols), padTop: rows.padTop, padBottom: rows.padBottom };
}

interface View {
  columns: number;
  offset: number;
  viewport: number;
  pitch: number;
}

const spanOf = (count: number, v: View) => cardWindow(count, v.columns, v.offset, v.viewport, v.pitch);
const sameSpan = (a: CardSpan, b: CardSpan) => a.first === b.first && a.last === b.last && a.padTop === b.padTop && a.padBottom === b.padBottom;

/**
 * The windowed span of a grid of `count` cards (the grid's children), measured from the
 * page: the grid's place in the window, its columns and the first drawn rows' pitch. Any
 * scrolling box of the page moves it. `resetKey` names a new list (a search), whose cards
 * are measured afresh.
 */
export function useCardWindow(count: number, resetKey: unknown): CardSpan & { grid: (el: HTMLElement | null) => void } {
  const el = useRef<HTMLElement | null>(null);
  // The pitch is read once per list, so a list whose rows differ cannot flip the span to
  // and fro; until then the last list's (or the guess) stands in.
  const pitch = useRef({ px: PITCH_GUESS, read: false });
  const [view, setView] = useState<View>(() => ({
    columns: COLUMNS_GUESS,
    offset: 0,
    viewport: typeof window === "undefined" ? 800 : window.innerHeight,
    pitch: PITCH_GUESS,
  }));

  const measure = useCallback(() => {
    const grid = el.current;
    if (!grid) return;
    const box = grid.getBoundingClientRect();
    const style = getComputedStyle(grid);
    const columns = style.gridTemplateColumns.split(" ").filter((t) => t !== "" && t !== "none").length || 1;
    const cards = grid.children;
    if (!pitch.current.read && cards.length > 0) {
      const px =
        cards.length > columns
          ? (cards[columns] as HTMLElement).offsetTop - (cards[0] as HTMLElement).offsetTop
          : (cards[0] as HTMLElement).offsetHeight + (Number.parseFloat(style.rowGap) || 0);
      if (px > 0) pitch.current = { px, read: true };
    }
    const next: View = { columns, offset: -box.top, viewport: window.innerHeight, pitch: pitch.current.px };
    // A new reading that leaves the same cards drawn draws nothing again.
    setView((v) => (sameSpan(spanOf(count, v), spanOf(count, next)) ? v : next));
  }, [count]);

  useEffect(() => {
    pitch.current = { ...pitch.current, read: false };
  }, [resetKey]);
  // Read after the draw is on screen, when the page's layout is done anyway: reading it
  // before would lay the page out twice for the first paint. Whatever moved the grid (the
  // header's late parts, a new list) shows here, and the span settles once it stops
  // changing.
  useEffect(measure);
  useEffect(() => {
    const resized = () => {
      pitch.current = { ...pitch.current, read: false };
      measure();
    };
    document.addEventListener("scroll", measure, { capture: true, passive: true });
    window.addEventListener("resize", resized);
    return () => {
      document.removeEventListener("scroll", measure, { capture: true });
      window.removeEventListener("resize", resized);
    };
  }, [measure]);

  const grid = useCallback((node: HTMLElement | null) => {
    el.current = node;
  }, []);
  return { ...spanOf(count, view), grid };
}
