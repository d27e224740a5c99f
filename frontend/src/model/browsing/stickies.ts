// Pinned sites ("stickies") as the rail and the new-tab page read them.
import { hostOf, siteIconUrl, storedIconSrc } from "./logic";
import { withoutDirection } from "../../ui/Name";

export interface Sticky {
  id: string;
  workspaceId: string;
  name: string;
  url: string;
  icon: string | null;
  position: number;
}

export function readStickies(p: unknown): Sticky[] | null {
  if (!Array.isArray(p)) return null;
  return p.flatMap((o) => {
    if (!o || typeof o !== "object") return [];
    const r = o as Record<string, unknown>;
    if (typeof r.id !== "string" || typeof r.url !== "string") return [];
    return [{
      id: r.id,
      workspaceId: typeof r.workspaceId === "string" ? r.workspaceId : "",
      name: typeof r.name === "string" ? r.name : "",
      url: r.url,
      icon: typeof r.icon === "string" ? r.icon : null,
      position: typeof r.position === "number" ? r.position : 0,
    }];
  });
}

const TAIL = new Set(["co", "com", "org", "net", "gov", "edu", "ac", "io", "uk", "us"]);

// The registrable part of a host: its last two labels, or three under "co.uk"-like tails.
export function siteDomain(host: string): string {
  const labels = host.split(".");
  const n = labels.length >= 3 && TAIL.has(labels[labels.length - 2].toLowerCase()) ? 3 : 2;
  return labels.slice(-n).join(".");
}

// The images a tile tries in turn: a stored icon alone, else the site's own icon through
// the program's route, then its registrable domain's when that differs. Empty: the letter.
export function iconCandidates(icon: string | null, url: string, ws: string): string[] {
  if (icon) {
    const src = storedIconSrc(icon, ws);
    return src ? [src] : [];
  }
  const host = /^https?:\/\//i.test(url) ? hostOf(url) : null;
  if (!host) return [];
  const out = [siteIconUrl(ws, { url })];
  const domain = siteDomain(host);
  if (domain !== host) out.push(siteIconUrl(ws, { domain }));
  return out;
}

// The letter shown for a name without a picture (a tile, a site's icon, the new tab's
// workspace): the trimmed name's first character, "?" for none.
export function tileLetter(name: string): string {
  return (withoutDirection(name).trim().charAt(0) || "?").toUpperCase();
}

// The new order after a drop at place `d` (0..n) of the tile that was at `from`.
export function reorderIds(ids: readonly string[], from: number, d: number): string[] {
  const id = ids[from];
  if (id === undefined) return [...ids];
  const out = ids.filter((_, i) => i !== from);
  const at = Math.max(0, Math.min(out.length, from < d ? d - 1 : d));
  out.splice(at, 0, id);
  return out;
}

// The drop place under the pointer: the first tile whose middle lies below it, else the end.
export function dropPlace(middles: readonly number[], y: number): number {
  const i = middles.findIndex((m) => m > y);
  return i < 0 ? middles.length : i;
}

// A typed address: trimmed, "https://" put in front unless it names http(s) already.
export function normaliseStickyUrl(text: string): string {
  const t = text.trim();
  return /^https?:\/\//i.test(t) ? t : `https://${t}`;
}

// The menu's top: 8 pixels above the pointer, but never lower than 220 from the bottom.
export function menuTop(y: number, windowHeight: number): number {
  return Math.max(0, Math.min(y - 8, windowHeight - 220));
}

// The new-tab page's "Recent": web addresses only, one per host, at most 12, newest first.
export function recentTiles<T extends { url: string }>(history: readonly T[]): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const h of history) {
    if (out.length >= 12) break;
    if (!/^https?:\/\//i.test(h.url)) continue;
    const host = hostOf(h.url);
    if (!host || seen.has(host)) continue;
    seen.add(host);
    out.push(h);
  }
  return out;
}

export const ICON_FILE_LIMIT = 25 * 1024 * 1024;
const ICON_EDGE = 256;
const ICON_BYTES = 64000;

// The bytes a data address holds, estimated from its base64 text.
export function dataUrlBytes(dataUrl: string): number {
  const comma = dataUrl.indexOf(",");
  return Math.floor(((comma < 0 ? dataUrl.length : dataUrl.length - comma - 1) * 3) / 4);
}

// An uploaded icon: fitted into 256 pixels (never enlarged), PNG when it has see-through
// pixels, else JPEG; shrunk by 0.7 while it stays over 64,000 bytes, four encodings at most.
export function encodeIcon(
  width: number,
  height: number,
  transparent: boolean,
  encode: (w: number, h: number, type: "image/png" | "image/jpeg", quality?: number) => string,
): string {
  let edge = Math.min(ICON_EDGE, Math.max(width, height));
  const size = (e: number) => {
    const s = e / Math.max(width, height);
    return [Math.max(1, Math.round(width * s)), Math.max(1, Math.round(height * s))] as const;
  };
  const type = transparent ? "image/png" : "image/jpeg";
  let [w, h] = size(edge);
  let out = encode(w, h, type, transparent ? undefined : 0.9);
  for (let n = 1; n < 4 && dataUrlBytes(out) > ICON_BYTES; n++) {
    edge = Math.round(edge * 0.7);
    [w, h] = size(edge);
    out = encode(w, h, type, transparent ? undefined : 0.82);
  }
  return out;
}
