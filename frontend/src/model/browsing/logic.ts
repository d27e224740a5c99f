// The small rules of the history, downloads and bookmark screens, kept apart from the
// screens so they can be read (and tested) on their own.
import { nameForPage } from "./names";

// The host of an address, also when it was stored without its scheme; null when neither
// form parses.
export function hostOf(url: string): string | null {
  for (const u of [url, "https://" + url]) {
    try {
      const h = new URL(u).hostname;
      if (h) return h;
    } catch {
      /* the next form */
    }
  }
  return null;
}

// The host without a leading "www.", or the whole address when it has none.
export function siteOf(url: string): string {
  const h = hostOf(url);
  return h === null ? url : h.replace(/^www\./i, "");
}

// A word for the site: "mail.example.co.uk" reads "Example".
export function siteName(url: string): string {
  return nameForPage(url, null);
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "Today", "Yesterday", else the short weekday, day and short month in the user's locale.
export function dayLabel(visitedAt: number, now: number, locale?: string): string {
  const d = new Date(visitedAt);
  const today = new Date(now);
  if (sameDay(d, today)) return "Today";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, yesterday)) return "Yesterday";
  return d.toLocaleDateString(locale, { weekday: "short", day: "numeric", month: "short" });
}

// Consecutive entries of one day label form one group, in the order given.
export function groupByDay<T extends { visitedAt: number }>(
  entries: readonly T[],
  now: number,
  locale?: string,
): { label: string; entries: T[] }[] {
  const groups: { label: string; entries: T[] }[] = [];
  for (const e of entries) {
    const label = dayLabel(e.visitedAt, now, locale);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.entries.push(e);
    else groups.push({ label, entries: [e] });
  }
  return groups;
}

// The search keeps entries whose title or address holds the trimmed, lower-cased text.
export function matchesSearch(entry: { title: string; url: string }, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return entry.title.toLowerCase().includes(q) || entry.url.toLowerCase().includes(q);
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

// 0 or less reads "0 B"; 1536 reads "1.5 KB".
export function formatBytes(size: number): string {
  if (!(size > 0)) return "0 B";
  const i = Math.min(4, Math.floor(Math.log(size) / Math.log(1024)));
  const v = size / Math.pow(1024, i);
  return `${i === 0 ? v.toFixed(0) : v.toFixed(1)} ${UNITS[i]}`;
}

// The share received, as a whole per cent (halves up, at most 100); null without a total.
export function percentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.floor((received / total) * 100 + 0.5));
}

// The per cent of several running downloads together; null when their totals are unknown.
export function combinedPercent(rows: readonly { receivedBytes: number; totalBytes: number }[]): number | null {
  let received = 0;
  let total = 0;
  for (const r of rows) {
    received += r.receivedBytes;
    total += r.totalBytes;
  }
  return percentOf(received, total);
}

// "Imported 1 bookmark." / "Imported 12 bookmarks in 3 folders."
export function importSentence(bookmarks: number, folders: number): string {
  let s = `Imported ${bookmarks} bookmark${bookmarks === 1 ? "" : "s"}`;
  if (folders > 0) s += ` in ${folders} folder${folders === 1 ? "" : "s"}`;
  return s + ".";
}

// Stored addresses (synced ones too) open only when they are the web or the program's own.
export function isOpenableAddress(url: string): boolean {
  return /^https?:\/\//i.test(url) || url.startsWith("zorvane://");
}

// The program's own route for a site's icon: never an outside service.
export function siteIconUrl(workspaceId: string, by: { url: string } | { domain: string }): string {
  const q = new URLSearchParams({ ws: workspaceId, ...("url" in by ? { url: by.url } : { domain: by.domain }) });
  return `/favicon/site?${q.toString()}`;
}

// A stored icon is shown only as a raster data address or through the local route of its
// "domain" value; anything else (an outside address) falls back to the site's own icon.
export function storedIconSrc(icon: string | null | undefined, workspaceId: string): string | null {
  if (!icon) return null;
  if (/^data:image\/(png|jpe?g|gif|webp|x-icon|vnd\.microsoft\.icon|bmp);/i.test(icon)) return icon;
  try {
    const u = new URL(icon, "https://local.invalid/");
    const domain = u.searchParams.get("domain");
    if (domain && /^[A-Za-z0-9.-]+$/.test(domain)) return siteIconUrl(workspaceId, { domain });
  } catch {
    /* not an address */
  }
  return null;
}
