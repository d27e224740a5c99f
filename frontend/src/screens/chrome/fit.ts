// Which of the toolbar's tool buttons show in the room the row leaves them; the rest go
// to "More", in their order. Widths are the buttons' own, in pixels, with `gap` between
// neighbours.

// Half a pixel of slack: widths come back in fractions and sums round both ways.
const SLACK = 0.5;

// How many buttons, from the first, show in `room`: all of them when they fit, otherwise
// as many as leave room for "More" (`more` wide) after them, down to none.
export function toolsShown(widths: readonly number[], room: number, gap: number, more: number): number {
  const n = widths.length;
  if (n === 0) return 0;
  const span = (k: number) => widths.slice(0, k).reduce((a, w) => a + w, 0) + gap * Math.max(0, k - 1);
  if (span(n) <= room + SLACK) return n;
  let k = n - 1;
  while (k > 0 && span(k) + gap + more > room + SLACK) k -= 1;
  return k;
}

// The room the buttons ask for when every one shows.
export function toolsWidth(widths: readonly number[], gap: number): number {
  return widths.length === 0 ? 0 : widths.reduce((a, w) => a + w, 0) + gap * (widths.length - 1);
}
