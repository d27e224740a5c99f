// The marks of the home screen's workspace cards: camera and microphone, speaker, mail.
export interface Capture {
  tabId: string;
  group: string;
  workspaceId: string;
  cam: boolean;
  mic: boolean;
  since: number;
}

export function readCaptures(p: unknown): Capture[] {
  if (!Array.isArray(p)) return [];
  const out: Capture[] = [];
  for (const r of p) {
    if (!r || typeof r !== "object") continue;
    const o = r as Record<string, unknown>;
    if (typeof o.tabId !== "string" || typeof o.workspaceId !== "string") continue;
    out.push({
      tabId: o.tabId,
      group: typeof o.group === "string" ? o.group : o.workspaceId,
      workspaceId: o.workspaceId,
      cam: o.cam === true,
      mic: o.mic === true,
      since: typeof o.since === "number" && Number.isFinite(o.since) ? o.since : 0,
    });
  }
  return out;
}

export const captureKey = (c: Capture) => `${c.tabId}@${c.since}`;

// A workspace and its direct sub-workspaces.
export function family(id: string, workspaces: readonly { id: string; parentId: string | null }[]): Set<string> {
  const ids = new Set([id]);
  for (const w of workspaces) if (w.parentId === id) ids.add(w.id);
  return ids;
}

export interface CardLive {
  captures: Capture[];
  cam: boolean;
  mic: boolean;
  since: number;
  keys: string[];
  headline: string;
}

export function cardLive(captures: readonly Capture[], ids: ReadonlySet<string>): CardLive | null {
  const mine = captures.filter((c) => ids.has(c.workspaceId));
  if (mine.length === 0) return null;
  const cam = mine.some((c) => c.cam);
  const mic = mine.some((c) => c.mic);
  return {
    captures: mine,
    cam,
    mic,
    since: Math.min(...mine.map((c) => c.since)),
    keys: mine.map(captureKey),
    headline: cam && mic ? "Camera & mic are live" : cam ? "Camera is live" : "Mic is live",
  };
}

// The panel stays hidden once dismissed until a capture with a new key comes.
export function panelDismissed(live: CardLive, dismissed: ReadonlySet<string>): boolean {
  return live.keys.every((k) => dismissed.has(k));
}

export function elapsed(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60000));
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

// The speaker shows for the workspace or a direct sub-workspace, unless LIVE shows.
export function cardSpeaker(audible: readonly string[], ids: ReadonlySet<string>, live: boolean): boolean {
  return !live && audible.some((id) => ids.has(id));
}

export function cardMail(counts: Readonly<Record<string, number>>, ids: ReadonlySet<string>): { text: string; title: string } | null {
  let n = 0;
  for (const id of ids) {
    const c = counts[id];
    if (typeof c === "number" && Number.isFinite(c) && c > 0) n += Math.floor(c);
  }
  if (n <= 0) return null;
  return { text: n > 99 ? "99+" : String(n), title: `${n} new email${n === 1 ? "" : "s"} since you last looked` };
}
