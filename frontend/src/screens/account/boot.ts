// The main window's first readings, sent as soon as the script runs instead of after a
// first screen has been drawn: who is signed in, whether the migration offer is due, and
// home's workspace lists and preferences, all at once. The first render starts from their
// answers, so a remembered session paints the home screen in one go.
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable } from "../../bridge/index";
import { dropHomePrefetch, homePrefetchAnswered, prefetchHomeReading } from "../../model/workspaces/useHomeData";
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
        loadScreen("sign-in");
        return null;
      }
      return checkMigration(be, undefined, storedChoice).then((r) => {
        if (r.kind !== "done") {
          dropHomePrefetch();
          loadScreen("migration");
        }
        return r;
      });
    },
    () => {
      got.session = { failed: true };
      dropHomePrefetch();
      loadScreen("sign-in");
      return null;
    },
  );
  migration.then((m) => (got.migration = m), () => {});
  return { session, migration, got };
}

// The screens a remembered session does not show are chunks of their own: the one the
// first readings call for starts loading as soon as they have said so, alongside the wait.
function loadScreen(which: "sign-in" | "migration"): void {
  const load = which === "sign-in" ? import("./SignInScreen") : import("./MigrationScreen");
  load.catch(() => {});
}

// Resolves once the first readings have answered. The local ones (session, stored answer,
// lists) are waited for up to `localCapMs`; the server's word on the migration offer only up
// to `serverCapMs`, so a slow network never keeps the window blank for long.
export function bootSettled(boot: BootReading, serverCapMs: number, localCapMs = LOCAL_WAIT_CAP_MS): Promise<void> {
  const wait = (ms: number) => new Promise<undefined>((r) => setTimeout(() => r(undefined), ms));
  const all = boot.session
    .then(() => Promise.race([boot.migration, wait(serverCapMs)]))
    .then((m) => (m && m.kind === "done" ? homePrefetchAnswered() : undefined));
  return Promise.race([all.catch(() => {}), wait(localCapMs)]).then(() => {});
}

// The main window's start: the readings go out at once when the backend has accounts.
export function startMainWindowBoot(be: Backend): BootReading | undefined {
  if (!bridgeAvailable() || !be.has("sync_session")) return undefined;
  return startBoot(be);
}

// Runs `draw` once the start-up readings have answered; at once without them. Under the
// home screen's last picture the server's word on the migration offer is waited for as
// long as the local readings: drawing the offer's quiet check would blank the picture,
// and home could not come before that word anyway.
export function drawWhenBooted(boot: BootReading | undefined, draw: () => void, underPicture = false): void {
  if (!boot) return draw();
  void bootSettled(boot, underPicture ? LOCAL_WAIT_CAP_MS : SERVER_WAIT_CAP_MS).then(draw);
}

// Matches the migration screen's own quiet spell: its "Checking" status would not show sooner.
const SERVER_WAIT_CAP_MS = 200;
// The backend's own readings answer within moments even on a busy machine; this only
// bounds a backend that does not answer at all.
const LOCAL_WAIT_CAP_MS = 1000;
