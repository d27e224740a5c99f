// The main window's first readings, sent as soon as the script runs instead of after a
// first screen has been drawn: who is signed in, whether the migration offer is due, and
// home's workspace lists and preferences, all at once. The first render starts from their
// answers, so a remembered session paints the home screen in one go.
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable } from "../../bridge/index";
import { dropHomePrefetch, homePrefetchAnswered, prefetchHomeReading } from "../home/useHomeData";
import { checkMigration, type CheckResult } from "./migration";

export interface BootReading {
  // `sync_session`'s answer, as the root would have asked it.
  session: Promise<unknown>;
  // The migration check for the account signed in; null when nobody is.
  migration: Promise<CheckResult | null>;
  // What has answered so far, for the first render to start from.
  got: { session?: { value: unknown } | { failed: true }; migration?: CheckResult | null };
}

const hasAccount = (s: unknown) =>
  s !== null && typeof s === "object" && typeof (s as { accountId?: unknown }).accountId === "string";

export function startBoot(be: Backend): BootReading {
  const got: BootReading["got"] = {};
  const session = be.invoke<unknown>("sync_session");
  // Read alongside the session: the account's database is already open when the page
  // loads, and a signed-out answer throws these readings away.
  const storedChoice = be.has("migration_self_status")
    ? be.invoke<string | null>("account_pref_get", { key: "mig_choice" })
    : Promise.resolve(null);
  storedChoice.catch(() => {});
  prefetchHomeReading();
  const migration = session.then(
    (s) => {
      got.session = { value: s };
      if (!hasAccount(s)) {
        dropHomePrefetch();
        return null;
      }
      return checkMigration(be, undefined, storedChoice).then((r) => {
        if (r.kind !== "done") dropHomePrefetch();
        return r;
      });
    },
    () => {
      got.session = { failed: true };
      dropHomePrefetch();
      return null;
    },
  );
  migration.then((m) => (got.migration = m), () => {});
  return { session, migration, got };
}

// Resolves once the first readings have answered, or after `capMs` when the server is slow
// to say whether the migration offer is due: the window never waits long for its first screen.
export function bootSettled(boot: BootReading, capMs: number): Promise<void> {
  const all = boot.migration.then((m) => (m && m.kind === "done" ? homePrefetchAnswered() : undefined));
  return Promise.race([all.catch(() => {}), new Promise<void>((r) => setTimeout(r, capMs))]);
}

// The main window's start: the readings go out at once when the backend has accounts.
export function startMainWindowBoot(be: Backend): BootReading | undefined {
  if (!bridgeAvailable() || !be.has("sync_session")) return undefined;
  return startBoot(be);
}

// Runs `draw` once the start-up readings have answered (at most `capMs` later); at once without them.
export function drawWhenBooted(boot: BootReading | undefined, draw: () => void, capMs = BOOT_WAIT_CAP_MS): void {
  if (!boot) return draw();
  void bootSettled(boot, capMs).then(draw);
}

// Matches the migration screen's own quiet spell: its "Checking" status would not show sooner.
const BOOT_WAIT_CAP_MS = 200;
