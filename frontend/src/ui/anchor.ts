// Where a button sits in its page, for a panel window that opens beside it. The page's
// pixels are the backend's logical pixels: the program's pages never zoom.
export interface Anchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function anchorOf(el: Element | null | undefined): Anchor | undefined {
  if (!el) return undefined;
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
}
