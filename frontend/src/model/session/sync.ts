// The home screen's part of sync: push then pull on demand ("Sync now", opening the home
// view), the "Syncing your workspaces…" chip while pulled pages arrive, and the server's
// refusals noted once per run for the diagnostic reports.
import type { Backend } from "../../bridge/commands";
import { OFFLINE_TEXT } from "../../ui/offline";

export const SYNCING_TEXT = "Syncing…";
export const SYNC_FAILED_TEXT = "Sync failed";
// How long the outcome stays in the menu before it closes.
export const SYNC_RESULT_MS = 1100;
// The chip goes after this long without another pulled page.
export const CHIP_QUIET_MS = 30_000;
export const CHIP_TEXT = "Syncing your workspaces…";
export const CHIP_TOOLTIP = "Your Workspaces and time are arriving from the cloud";

export function syncedText(up: number, down: number): string {
  return `Synced ↑${up} ↓${down} ✓`;
}

// Views that show the workspace list read it again when a pull brought something.
const pulledListeners = new Set<() => void>();
export function onPulled(cb: () => void): () => void {
  pulledListeners.add(cb);
  return () => pulledListeners.delete(cb);
}

export function canSync(be: Pick<Backend, "has">): boolean {
  return be.has("sync_now");
}

// Pushes, then pulls, in one backend call: a change of this computer that lost on the push is
// told once, after the pull brought the newer copy, with the fields it had. A failed push
// skips the pull (the error goes to the caller).
export async function pushThenPull(be: Backend): Promise<{ up: number; down: number }> {
  const r = await be.invoke<{ up: number; down: number }>("sync_now");
  const up = Number(r?.up ?? 0);
  const down = Number(r?.down ?? 0);
  if (down > 0) pulledListeners.forEach((cb) => cb());
  return { up, down };
}

// "Sync now": the text shown in place of the item while it runs and once it is done. While
// the server cannot be reached it says so, as the title bar does.
export async function syncNow(be: Backend): Promise<string> {
  try {
    const { up, down } = await pushThenPull(be);
    return syncedText(up, down);
  } catch {
    const offline = be.has("sync_offline") ? await be.invoke<boolean>("sync_offline").catch(() => false) : false;
    return offline === true ? OFFLINE_TEXT : SYNC_FAILED_TEXT;
  }
}

type Listen = <T>(name: string, cb: (payload: T) => void) => () => void;

// Sent after every round of the background sync, failed or not.
export const ROUND_ENDED_EVENT = "sync-round-ended";

// Calls `onChange` with whether pulled pages are arriving: from "sync-pulling" until the
// round ends, "sync-applied", "sync-first-round" or CHIP_QUIET_MS without another page.
export function watchPulling(listen: Listen, onChange: (pulling: boolean) => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    clearTimeout(timer);
    timer = undefined;
    onChange(false);
  };
  const offs = [
    listen("sync-pulling", () => {
      clearTimeout(timer);
      timer = setTimeout(stop, CHIP_QUIET_MS);
      onChange(true);
    }),
    listen("sync-applied", stop),
    listen("sync-first-round", stop),
    listen(ROUND_ENDED_EVENT, stop),
  ];
  return () => {
    offs.forEach((off) => off());
    clearTimeout(timer);
  };
}

// Calls `onChange(true)` while someone is signed in and the background sync has not yet run
// its first round for the account (asked once, on open), and `onChange(false)` with `onDone`
// when "sync-first-round" says it has.
export function watchFirstRound(
  be: Backend,
  signedIn: boolean,
  listen: Listen,
  onChange: (pending: boolean) => void,
  onDone: () => void,
): () => void {
  let over = false;
  const offs = [
    listen("sync-first-round", () => {
      over = true;
      onChange(false);
      onDone();
    }),
    // A round that ended without a word of the first round (the account went away meanwhile)
    // still ends the wait: the chip never outlives a round.
    listen(ROUND_ENDED_EVENT, () => {
      over = true;
      onChange(false);
    }),
  ];
  // The shell already knows whether someone is signed in: the session is not asked again.
  if (signedIn && be.has("sync_first_round_done")) {
    be.invoke<boolean>("sync_first_round_done").then(
      (done) => {
        if (!over && done === false) onChange(true);
      },
      () => {},
    );
  }
  return () => {
    over = true;
    offs.forEach((off) => off());
  };
}

interface TelemetryItem {
  collection?: unknown;
  reason?: unknown;
  count?: unknown;
  ids?: unknown;
}

// Each (collection, reason) the server refused goes into the diagnostic notes once per run.
const noted = new Set<string>();
export function noteRefusals(payload: unknown, note: (line: string) => void): void {
  const items = (payload as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return;
  for (const raw of items as TelemetryItem[]) {
    const collection = String(raw?.collection ?? "?");
    const reason = String(raw?.reason ?? "?");
    const key = `${collection}\u0000${reason}`;
    if (noted.has(key)) continue;
    noted.add(key);
    const ids = Array.isArray(raw?.ids) ? (raw.ids as unknown[]).map(String).join(", ") : "";
    note(`SYNC-REFUSED ${collection} (${reason}) count=${Number(raw?.count ?? 0)} ids=${ids}`);
  }
}

// Tests start each run afresh.
export function forgetNotedRefusals(): void {
  noted.clear();
}
