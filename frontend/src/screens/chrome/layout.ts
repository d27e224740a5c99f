// Sizes of the chrome and the controllers that tell the backend about them.
import type { Tab } from "../../model/browsing/tabs";

export const STRIP_HEIGHT = 40;
export const NAV_HEIGHT = 46;
export const THIRD_ROW_HEIGHT = 30;
export const BORDER = 2;

const trimSlashes = (s: string) => s.replace(/\/+$/, "");

// The torn window's third row: a pending prompt, the new-tab page, or the homepage.
export function tornThirdRow(active: Pick<Tab, "url"> | undefined, homepageUrl: string, prompts: number): boolean {
  if (prompts > 0) return true;
  if (!active) return false;
  if (active.url === "zorvane://newtab") return true;
  return homepageUrl !== "" && trimSlashes(homepageUrl) === trimSlashes(active.url);
}

export function tornChromeHeight(thirdRow: boolean): number {
  return STRIP_HEIGHT + NAV_HEIGHT + BORDER + (thirdRow ? THIRD_ROW_HEIGHT : 0);
}

// Heights go out rounded, above 0 and when they moved by a whole pixel from the last sent.
export class HeightReporter {
  private last = 0;
  constructor(private readonly send: (h: number) => void) {}
  measured(px: number): void {
    const h = Math.round(px);
    if (!(h > 0) || Math.abs(h - this.last) < 1) return;
    this.last = h;
    this.send(h);
  }
}

export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The toolbar covers the page while any overlay is open or a prompt waits. It says so only
// on a change, and once false at start so a reloaded view never leaves the page covered.
// An overlay given its area (a card beside the page, not a menu) takes the pointer only
// there: while nothing else is open, the rest of the page stays the user's to click and
// type in, and the areas go out with the toolbar's rows.
export class ExpansionController {
  private overlays = new Map<string, Area | null>();
  private prompts = 0;
  private rows: Area = { x: 0, y: 0, width: 0, height: 0 };
  private sent: string | null = null;
  constructor(private readonly send: (expanded: boolean, areas?: Area[]) => void) {}
  start(): void {
    this.sent = JSON.stringify([false]);
    this.send(false);
  }
  setOverlay(name: string, open: boolean, area?: Area | null): void {
    if (open) this.overlays.set(name, area ?? null);
    else this.overlays.delete(name);
    this.flush();
  }
  setPrompts(n: number): void {
    this.prompts = n;
    this.flush();
  }
  // The toolbar's rows, which take the pointer whatever is open.
  setRows(width: number, height: number): void {
    this.rows = { x: 0, y: 0, width: Math.max(0, Math.round(width)), height: Math.max(0, Math.round(height)) };
    if (this.areas()) this.flush();
  }
  get expanded(): boolean {
    return this.overlays.size > 0 || this.prompts > 0;
  }
  private areas(): Area[] | undefined {
    // Rows not yet measured would leave the toolbar itself out of reach.
    if (!this.expanded || this.prompts > 0 || this.rows.width <= 0 || this.rows.height <= 0) return undefined;
    const cards = [...this.overlays.values()];
    if (cards.some((a) => a === null)) return undefined;
    const round = (a: Area): Area => ({ x: Math.floor(a.x), y: Math.floor(a.y), width: Math.ceil(a.width), height: Math.ceil(a.height) });
    return [this.rows, ...(cards as Area[]).map(round)];
  }
  private flush(): void {
    const want = this.expanded;
    const areas = this.areas();
    const key = JSON.stringify(areas ? [want, areas] : [want]);
    if (key === this.sent) return;
    this.sent = key;
    if (areas) this.send(want, areas);
    else this.send(want);
  }
}

// How many leading bookmarks the bar shows; the rest sit behind the overflow button.
export function barFit(widths: readonly number[], barWidth: number): { shown: number; hidden: number; title: string | null } {
  const gap = 2;
  const total = widths.reduce((a, w) => a + w, 0) + gap * Math.max(0, widths.length - 1);
  if (total <= barWidth) return { shown: widths.length, hidden: 0, title: null };
  const room = barWidth - 30 - gap;
  let used = 0;
  let shown = 0;
  for (const w of widths) {
    const next = used + (shown > 0 ? gap : 0) + w;
    if (next > room) break;
    used = next;
    shown++;
  }
  const hidden = widths.length - shown;
  return { shown, hidden, title: `${hidden} more — open the bookmark manager` };
}
