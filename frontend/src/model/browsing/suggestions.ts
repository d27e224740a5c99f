// The address bar's suggestion list: what the backend offers for the typed text, and how the
// keys move through it.
export interface Suggestion {
  kind: "bookmark" | "sticky" | "history" | "tab";
  title: string;
  url: string;
  tabId: string | null;
  windowId: string | null;
}

export const SUGGEST_DELAY_MS = 110;

export function readSuggestions(v: unknown): Suggestion[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((s) => {
    if (!s || typeof s !== "object") return [];
    const o = s as Record<string, unknown>;
    if (!["bookmark", "sticky", "history", "tab"].includes(o.kind as string)) return [];
    if (typeof o.url !== "string") return [];
    return [{
      kind: o.kind as Suggestion["kind"],
      title: typeof o.title === "string" ? o.title : "",
      url: o.url,
      tabId: typeof o.tabId === "string" ? o.tabId : null,
      windowId: typeof o.windowId === "string" ? o.windowId : null,
    }];
  });
}

// Down stops at the last entry; up goes back to no entry.
export function moveHighlight(current: number | null, count: number, key: "ArrowDown" | "ArrowUp"): number | null {
  if (count === 0) return null;
  if (key === "ArrowDown") return current === null ? 0 : Math.min(count - 1, current + 1);
  return current === null || current === 0 ? null : current - 1;
}

// Only the answer to the latest text counts: each ask takes a number and an answer is
// applied only while its number is still the latest.
export class LatestOnly {
  private latest = 0;
  next(): number {
    return ++this.latest;
  }
  isLatest(n: number): boolean {
    return n === this.latest;
  }
  cancel(): void {
    this.latest++;
  }
}
