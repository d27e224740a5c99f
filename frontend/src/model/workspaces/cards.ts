// Which workspace cards the home screen shows and in what order, from the backend's list
// and the account preferences.
import type { PendingWorkspace, Workspace } from "../../bridge/types";

export type SortMode = "name" | "nameDesc" | "lastUsed" | "custom";
export type HomeView = "active" | "archived";

export const SORT_MODES: readonly SortMode[] = ["name", "nameDesc", "lastUsed", "custom"];

export const SORT_LABELS: Record<SortMode, string> = {
  name: "A–Z",
  nameDesc: "Z–A",
  lastUsed: "Last used",
  custom: "Custom",
};

export function parseSortMode(text: string | null | undefined): SortMode | null {
  return SORT_MODES.find((m) => m === text) ?? null;
}

export interface HomePrefs {
  defaultId: string | null;
  starred: readonly string[];
  order: readonly string[];
  sort: SortMode;
}

export const INITIAL_PREFS: HomePrefs = { defaultId: null, starred: [], order: [], sort: "lastUsed" };

// The raw answers of one reading of the preferences; `undefined` is a failed read.
export interface RawPrefs {
  org: string | null | undefined;
  starred: string | null | undefined;
  order: string | null | undefined;
  sort: string | null | undefined;
}

function parseIdList(text: string | null): string[] | undefined {
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return undefined;
    return v.filter((x): x is string => typeof x === "string");
  } catch {
    return undefined;
  }
}

// A failed read or a value that does not parse leaves that preference as it was.
export function applyPrefs(prev: HomePrefs, raw: RawPrefs): HomePrefs {
  const starred = raw.starred === undefined ? undefined : parseIdList(raw.starred);
  const order = raw.order === undefined ? undefined : parseIdList(raw.order);
  return {
    defaultId: raw.org === undefined ? prev.defaultId : raw.org,
    starred: starred ?? prev.starred,
    order: order ?? prev.order,
    sort: parseSortMode(raw.sort) ?? prev.sort,
  };
}

// What the home screen knows of the user's team in one workspace; every member may be
// unknown, and unknown never refuses anything.
export interface TeamInfo {
  role?: string;
  memberCount?: number;
  canSeeDetails?: boolean;
  name?: string;
}

export type TeamMap = ReadonlyMap<string, TeamInfo>;

const canSee = (team: TeamMap, id: string) => team.get(id)?.canSeeDetails ?? true;

function matchesFilter(name: string, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  return f === "" || name.toLowerCase().includes(f);
}

export function isLive(w: Workspace): boolean {
  return w.archivedAt === null;
}

export function visibleCards(all: readonly Workspace[], view: HomeView, filter: string, team: TeamMap): Workspace[] {
  const byId = new Map(all.map((w) => [w.id, w]));
  return all.filter((w) => {
    if (w.parentId !== null) {
      if (view !== "archived") return false;
      const parentAllowed = !byId.has(w.parentId) || canSee(team, w.parentId);
      if (!(canSee(team, w.id) && parentAllowed)) return false;
    }
    if (view === "active" ? !isLive(w) : isLive(w)) return false;
    if (view === "archived" && !canSee(team, w.id)) return false;
    return matchesFilter(w.name, filter);
  });
}

export type Compare = (a: string, b: string) => number;

export const localeCompare: Compare = new Intl.Collator().compare;

// Far behind every listed position, so unlisted ids come after all listed ones.
const UNLISTED = 1_000_000_000;

export function orderCards(cards: readonly Workspace[], prefs: HomePrefs, compare: Compare = localeCompare): Workspace[] {
  const out = [...cards];
  if (prefs.sort === "custom") {
    const pos = new Map(prefs.order.map((id, i) => [id, i] as const));
    const at = (w: Workspace) => pos.get(w.id) ?? UNLISTED;
    return out.sort((a, b) => at(a) - at(b) || compare(a.name, b.name));
  }
  const starred = new Set(prefs.starred);
  const rank = (w: Workspace) => (w.id === prefs.defaultId ? 0 : starred.has(w.id) ? 1 : 2);
  const within: (a: Workspace, b: Workspace) => number =
    prefs.sort === "name"
      ? (a, b) => compare(a.name, b.name)
      : prefs.sort === "nameDesc"
        ? (a, b) => compare(b.name, a.name)
        : (a, b) => {
            const x = a.lastOpened ?? "";
            const y = b.lastOpened ?? "";
            return x < y ? 1 : x > y ? -1 : 0;
          };
  return out.sort((a, b) => rank(a) - rank(b) || within(a, b));
}

export function visiblePending(pending: readonly PendingWorkspace[], all: readonly Workspace[], filter: string): PendingWorkspace[] {
  const ids = new Set(all.map((w) => w.id));
  return pending.filter((p) => !ids.has(p.id) && matchesFilter(p.name, filter));
}

export interface SharedGroup {
  parentId: string;
  title: string;
  subs: Workspace[];
}

// Sub-workspaces a team shared with the user without their parent.
export function sharedSubGroups(all: readonly Workspace[], filter: string, team: TeamMap, compare: Compare = localeCompare): SharedGroup[] {
  const ids = new Set(all.map((w) => w.id));
  const groups = new Map<string, Workspace[]>();
  for (const w of all) {
    if (w.parentId === null || ids.has(w.parentId) || !isLive(w) || !matchesFilter(w.name, filter)) continue;
    const g = groups.get(w.parentId) ?? [];
    g.push(w);
    groups.set(w.parentId, g);
  }
  return [...groups].map(([parentId, subs]) => ({
    parentId,
    title: team.get(parentId)?.name ?? "Shared with you",
    subs: subs.sort((a, b) => compare(a.name, b.name)),
  }));
}

export function liveSubs(all: readonly Workspace[], parentId: string): Workspace[] {
  return all.filter((w) => w.parentId === parentId && isLive(w));
}

// A card plays sound when its workspace, or one nested in it, has an audible tab.
export function isAudible(all: readonly Workspace[], id: string, audible: readonly string[]): boolean {
  if (audible.includes(id)) return true;
  const seen = new Set([id]);
  const queue = [id];
  while (queue.length > 0) {
    const parent = queue.shift()!;
    for (const w of all) {
      if (w.parentId !== parent || seen.has(w.id)) continue;
      if (audible.includes(w.id)) return true;
      seen.add(w.id);
      queue.push(w.id);
    }
  }
  return false;
}

export interface StarChange {
  starred: string[];
  // The new custom order, when starring moved the workspace to the front of it.
  order?: string[];
}

export function toggleStar(prefs: HomePrefs, id: string): StarChange {
  if (prefs.starred.includes(id)) return { starred: prefs.starred.filter((x) => x !== id) };
  const starred = [...prefs.starred, id];
  if (prefs.sort !== "custom") return { starred };
  return { starred, order: [id, ...prefs.order.filter((x) => x !== id)] };
}
