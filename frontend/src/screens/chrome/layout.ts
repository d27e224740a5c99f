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

// The toolbar covers the page while any overlay is open or a prompt waits. It says so only
// on a change, and once false at start so a reloaded view never leaves the page covered.
export class ExpansionController {
  private overlays = new Set<string>();
  private prompts = 0;
  private sent: boolean | null = null;
  constructor(private readonly send: (expanded: boolean) => void) {}
  start(): void {
    this.sent = false;
    this.send(false);
  }
  setOverlay(name: string, open: boolean): void {
    if (open) this.overlays.add(name);
    else this.overlays.delete(name);
    this.flush();
  }
  setPrompts(n: number): void {
    this.prompts = n;
    this.flush();
  }
  get expanded(): boolean {
    return this.overlays.size > 0 || this.prompts > 0;
  }
  private flush(): void {
    const want = this.expanded;
    if (want === this.sent) return;
    this.sent = want;
    this.send(want);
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
