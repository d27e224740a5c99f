// The home screen's view of the backend: read through the bridge, read again on the
// backend's events, never kept anywhere else.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { media, prefs as prefCmds, windows, workspaces as wsCmds } from "../../bridge/commands";
import { invoke, listen } from "../../bridge/index";
import type { PendingWorkspace, Workspace } from "../../bridge/types";
import { errorText } from "../../ui/Notice";
import { useShell } from "../session/shell";
import type { MembershipRecord } from "../teams/logic";
import { useMemberships } from "../teams/memberships";
import { liveBackend } from "../../bridge/backend";
import { canSync, noteRefusals, onPulled, pushThenPull } from "../session/sync";
import { TimesToday } from "./timeToday";
import { useToday } from "../useToday";
import { applyPrefs, INITIAL_PREFS, type HomePrefs, type RawPrefs, type TeamInfo, type TeamMap } from "./cards";

const PREF_KEYS = { org: "org_workspace_id", starred: "home_starred", order: "home_order", sort: "home_sort" } as const;

async function readPref(key: string): Promise<string | null | undefined> {
  try {
    return await prefCmds.get(key);
  } catch {
    return undefined;
  }
}

async function withTimeToday(list: Workspace[]): Promise<Workspace[]> {
  if (!hasCommand("get_time_today")) return list;
  return Promise.all(
    list.map(async (w) => {
      try {
        return { ...w, timeTodaySeconds: await wsCmds.timeToday(w.id) };
      } catch {
        return w;
      }
    }),
  );
}

interface Lists {
  all: Workspace[];
  pend: PendingWorkspace[];
}

async function readLists(): Promise<Lists> {
  const [all, pend] = await Promise.all([wsCmds.list(), wsCmds.listPending().catch(() => [] as PendingWorkspace[])]);
  return { all: await withTimeToday(all), pend };
}

async function readPrefs(): Promise<RawPrefs> {
  const [org, starred, order, sort] = await Promise.all([
    readPref(PREF_KEYS.org), readPref(PREF_KEYS.starred), readPref(PREF_KEYS.order), readPref(PREF_KEYS.sort),
  ]);
  return { org, starred, order, sort };
}

// A reading started before the home screen mounts (while the account's first screens are
// still deciding), so home can draw its grid from it at once. A change to the workspaces
// meanwhile drops it; home's first reading then asks again.
interface Early {
  lists: Promise<Lists>;
  prefs: Promise<RawPrefs>;
  // Filled in as the answers arrive, so a first render can start from them.
  gotLists?: Lists;
  gotPrefs?: RawPrefs;
  stop(): void;
}
let early: Early | null = null;

export function prefetchHomeReading(): void {
  dropHomePrefetch();
  try {
    const lists = readLists();
    const prefs = readPrefs();
    const offs = ["workspaces-changed", "sync-applied", "calendar-changed", "calendar-due"].map((e) => listen(e, () => dropHomePrefetch()));
    const e: Early = { lists, prefs, stop: () => offs.forEach((off) => off()) };
    lists.then((l) => (e.gotLists = l), () => {});
    prefs.then((p) => (e.gotPrefs = p), () => {});
    early = e;
  } catch {
    // no bridge: home reads when it mounts
    early = null;
  }
}

export function dropHomePrefetch(): void {
  early?.stop();
  early = null;
}

// Whether the early reading's lists (and with them, most likely, its preferences) have
// answered; the first screens wait for this before drawing.
export function homePrefetchAnswered(): Promise<void> {
  const e = early;
  if (!e) return Promise.resolve();
  return Promise.allSettled([e.lists, e.prefs]).then(() => {});
}

function takePrefetch(): Promise<Lists> | null {
  const e = early;
  if (!e) return null;
  e.stop();
  early = null;
  return e.lists;
}

export interface HomeData {
  // null until the first reading has answered.
  workspaces: Workspace[] | null;
  // How many readings of the workspace list have answered.
  loads: number;
  // The cards' times today: a running timer's announcements go here, not into `workspaces`,
  // so that they draw only the cards' time texts.
  times: TimesToday;
  pending: PendingWorkspace[];
  loadError: string | null;
  prefs: HomePrefs;
  openIds: string[];
  // Workspaces with a tab playing sound.
  audibleIds: string[];
  team: TeamMap;
  // The user's memberships as the one memberships store has them; null while unknown.
  memberships: MembershipRecord[] | null;
  refreshMemberships(): Promise<void>;
  reload(): Promise<void>;
  // Shows a preference change at once and saves the members named in `save` (all of the
  // patch by default); the backend's event confirms it.
  savePrefs(patch: Partial<HomePrefs>, save?: ReadonlyArray<keyof HomePrefs>): void;
  // While true, readings of the preferences do not replace what a drag is showing.
  holdPrefs(hold: boolean): void;
  removePending(id: string): void;
}

// The server's refusals are noted for the whole run, whichever view is open.
let refusalsWatched = false;
function watchRefusals(): void {
  if (refusalsWatched || !hasCommand("debug_note")) return;
  refusalsWatched = true;
  listen("sync-rejected-telemetry", (p) => noteRefusals(p, (line) => void invoke("debug_note", { line }).catch(() => {})));
}

export function useHomeData(): HomeData {
  // An early reading that has already answered gives the first render its grid, so home
  // paints once with its cards rather than "Preparing" first.
  const [first] = useState(() => (early?.gotLists ? early : null));
  const [list, setList] = useState<Workspace[] | null>(first?.gotLists?.all ?? null);
  const [loads, setLoads] = useState(first?.gotLists?.all ? 1 : 0);
  const [pending, setPending] = useState<PendingWorkspace[]>(first?.gotLists?.pend ?? []);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [prefs, setPrefs] = useState<HomePrefs>(() => (first?.gotPrefs ? applyPrefs(INITIAL_PREFS, first.gotPrefs) : INITIAL_PREFS));
  const [openIds, setOpenIds] = useState<string[]>([]);
  const [times] = useState(() => new TimesToday());
  const [audibleIds, setAudibleIds] = useState<string[]>([]);
  const { account } = useShell();
  const { list: memberships, refresh: refreshMemberships } = useMemberships(liveBackend, account?.accountId ?? null);
  const team = useMemo<TeamMap>(() => {
    const m = new Map<string, TeamInfo>();
    for (const x of memberships ?? []) m.set(x.workspaceId, { role: x.role, memberCount: x.memberCount });
    return m;
  }, [memberships]);
  const listGen = useRef(0);
  const prefWrites = useRef(0);
  const prefsHeld = useRef(false);

  const reload = useCallback(async () => {
    const gen = ++listGen.current;
    try {
      const started = takePrefetch();
      const { all, pend } = started ? await started.catch(() => readLists()) : await readLists();
      if (gen !== listGen.current) return;
      times.takeList(all);
      setList(all);
      setLoads((n) => n + 1);
      setPending(pend);
      setLoadError(null);
    } catch (e) {
      if (gen === listGen.current) setLoadError(errorText(e));
    }
  }, [times]);

  const reloadPrefs = useCallback(async () => {
    const startedAt = prefWrites.current;
    const raw = await readPrefs();
    // A local change made meanwhile is newer than what was read; its own event reads again.
    if (startedAt !== prefWrites.current || prefsHeld.current) return;
    setPrefs((p) => applyPrefs(p, raw));
  }, []);

  const savePrefs = useCallback((patch: Partial<HomePrefs>, save?: ReadonlyArray<keyof HomePrefs>) => {
    prefWrites.current++;
    setPrefs((p) => ({ ...p, ...patch }));
    const wanted = (k: keyof HomePrefs) => !save || save.includes(k);
    const writes: Array<[string, string]> = [];
    if (patch.starred && wanted("starred")) writes.push([PREF_KEYS.starred, JSON.stringify(patch.starred)]);
    if (patch.order && wanted("order")) writes.push([PREF_KEYS.order, JSON.stringify(patch.order)]);
    if (patch.sort && wanted("sort")) writes.push([PREF_KEYS.sort, patch.sort]);
    for (const [k, v] of writes) prefCmds.set(k, v).catch(() => {});
  }, []);

  const holdPrefs = useCallback((hold: boolean) => {
    prefsHeld.current = hold;
    if (hold) prefWrites.current++;
  }, []);

  const readAudio = useCallback(() => {
    if (!hasCommand("audio_state")) return;
    media.audioState().then((ids) => setAudibleIds(Array.isArray(ids) ? ids : []), () => {});
  }, []);

  useEffect(() => {
    // The early reading drawn first is still current unless a change dropped it meanwhile.
    const fresh = first !== null && early === first;
    if (fresh) takePrefetch();
    else void reload();
    // The preferences are read again either way: a change to them drops no early reading.
    void reloadPrefs();
    readAudio();
    if (hasCommand("list_open_workspaces")) windows.listOpen().then(setOpenIds, () => {});
    watchRefusals();
    // What changed elsewhere while the home view was away; failures wait for the next round.
    const be = { invoke, has: hasCommand };
    if (canSync(be)) pushThenPull(be).catch(() => {});
    const offs = [
      onPulled(() => void reload()),
      ...["workspaces-changed", "calendar-changed", "calendar-due"].map((e) => listen(e, () => void reload())),
      listen("sync-applied", () => {
        void reload();
        void reloadPrefs();
      }),
      listen("account-prefs-changed", () => void reloadPrefs()),
      // The account's first round brought its preferences from the cloud.
      listen("sync-first-round", () => void reloadPrefs()),
      listen<string[]>("open-workspaces-changed", (ids) => setOpenIds(Array.isArray(ids) ? ids : [])),
      listen<string[]>("audio-workspaces-changed", (ids) => setAudibleIds(Array.isArray(ids) ? ids : [])),
      listen<{ workspaceId: string; seconds: number }>("time-today-changed", (p) => {
        if (p && typeof p.workspaceId === "string" && typeof p.seconds === "number") times.set(p.workspaceId, p.seconds);
      }),
    ];
    const onFocus = () => {
      void reload();
      readAudio();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener("focus", onFocus);
    };
  }, [first, reload, reloadPrefs, readAudio, times]);

  // The cards' times are the day's: at midnight (or on coming back after it) they are read
  // again, with or without a timer running.
  const today = useToday();
  const readDay = useRef(today);
  useEffect(() => {
    if (readDay.current === today) return;
    readDay.current = today;
    void reload();
  }, [today, reload]);

  const removePending = useCallback((id: string) => setPending((xs) => xs.filter((p) => p.id !== id)), []);

  return { workspaces: list, loads, times, pending, loadError, prefs, openIds, audibleIds, team, memberships, refreshMemberships, reload, savePrefs, holdPrefs, removePending };
}
