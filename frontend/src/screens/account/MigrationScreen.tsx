import { Suspense, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { forgetHomePicture } from "../../model/session/picture";
import { dropHomePrefetch, prefetchHomeReading } from "../../model/workspaces/useHomeData";
import { Button } from "../../ui/Button";
import { VaultSetup } from "./parts";
import {
  bringPasswordsAcross,
  checkMigration,
  doneText,
  type CheckResult,
  passwordsLater,
  type PasswordsStep,
  runMigration,
  startFresh,
  workspaceCountText,
  type MigrationResult,
  type MigrationStatus,
} from "./migration";

const CHECKING_SHOWS_AFTER_MS = 200;

type State =
  | { kind: "checking" }
  | { kind: "choose"; status: MigrationStatus }
  | { kind: "running" }
  | { kind: "done"; result: MigrationResult | null }
  | { kind: "failed"; text: string };

export interface MigrationScreenProps {
  be: Backend;
  onDone(): void;
  // A check already under way (started with the page); without it the screen asks.
  check?: Promise<CheckResult>;
}

// Between sign-in and the home screen: offers to bring an earlier version's data across.
export function MigrationScreen({ be, onDone, check }: MigrationScreenProps) {
  const [state, setState] = useState<State>({ kind: "checking" });
  // The check usually ends within a moment: its status only shows once it has taken a
  // while, so a quick check goes straight to home without drawing a screen in between.
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setSlow(true), CHECKING_SHOWS_AFTER_MS);
    return () => clearTimeout(t);
  }, []);
  const checked = useRef(false);
  const running = useRef(false);
  const [settingUpVault, setSettingUpVault] = useState(false);
  const [passwords, setPasswords] = useState<PasswordsStep | null>(null);
  const bringPasswords = async () => {
    setSettingUpVault(false);
    setPasswords({ kind: "running" });
    setPasswords(await bringPasswordsAcross(be));
  };

  // Once per showing, even when the page renders twice.
  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    // Home's first reading goes out while the server answers; an offer shown instead
    // (after which the workspaces may change) drops it.
    void (check ?? checkMigration(be, prefetchHomeReading)).then((r) => {
      if (r.kind === "done") return onDone();
      dropHomePrefetch();
      // The offer comes before home at every launch until it is answered.
      forgetHomePicture(be);
      setState({ kind: "choose", status: r.status });
    });
  }, [be, onDone, check]);

  const run = async () => {
    if (running.current) return;
    running.current = true;
    setState({ kind: "running" });
    const r = await runMigration(be);
    running.current = false;
    setState(r.kind === "done" ? { kind: "done", result: r.result } : { kind: "failed", text: r.text });
  };
  const fresh = async () => {
    await startFresh(be);
    onDone();
  };
  const later = async () => {
    await passwordsLater(be);
    onDone();
  };

  if (state.kind === "checking" && !slow) return null;
  return (
    <div className="migration" data-testid="migration-screen">
      <div className="migration-inner">
        <img className="migration-logo" src="/assets/logo.svg" alt="" width={44} height={44} />
        {state.kind === "checking" && (
          <p className="migration-status" role="status">
            <span className="spinner" aria-hidden="true" /> Checking for your Zorvane data…
          </p>
        )}
        {state.kind === "choose" && (
          <>
            <h1 className="migration-title">Welcome back to Zorvane</h1>
            <p className="migration-lead">
              We found your Zorvane V1 account - {workspaceCountText(state.status)} with all their timesheets, bookmarks and settings. Bring it across to V2, or
              start with a clean slate.
            </p>
            <div className="migration-choices">
              <button type="button" className="migration-choice is-primary" onClick={() => void run()}>
                <strong>Bring my data across</strong>
                <span>Your V1 workspaces appear here, exactly as you left them.</span>
              </button>
              <button type="button" className="migration-choice" onClick={() => void fresh()}>
                <strong>Start Fresh</strong>
                <span>Begin with an empty Zorvane. Your V1 data stays safe and untouched.</span>
              </button>
            </div>
            <div className="migration-explain">
              <h2>What's this?</h2>
              <p>
                To carry on using your Workspaces in Zorvane V2, we need to migrate them from Version 1. You won't be able to use Version 1 once this has been
                done.
              </p>
              <p>
                All of your Workspaces, including Archived Workspaces, will be transferred across with their timesheets, Stickies, bookmarks, and open tabs. It
                will take around 60 seconds to complete.
              </p>
              <h2>Your teams</h2>
              <p>
                If you own any teams, your team members will be locked out until they upgrade to Version 2. If you're a team member of someone else's team, you
                won't be able to access the team until the team owner has upgraded.
              </p>
              <h2>Starting afresh</h2>
              <p>
                If you want to try Version 2 on a fresh account, just click Start Fresh above. You can migrate your data later by signing in again using your
                Version 1 login credentials.
              </p>
            </div>
          </>
        )}
        {state.kind === "running" && (
          <div className="migration-status" role="status">
            <span className="spinner" aria-hidden="true" />
            <h1 className="migration-title">Bringing your data across…</h1>
            <p className="migration-lead">This usually takes a few seconds. Please keep Zorvane open.</p>
          </div>
        )}
        {state.kind === "done" && passwords && (
          <div className="migration-status" role="status" data-testid="migration-passwords">
            {passwords.kind === "running" ? (
              <>
                <span className="spinner" aria-hidden="true" />
                <h1 className="migration-title">Bringing your passwords across…</h1>
                <p className="migration-lead">Each login goes back into the Workspace it belonged to.</p>
              </>
            ) : (
              <>
                <h1 className="migration-title">{passwords.kind === "done" ? "Import finished" : "Passwords can wait"}</h1>
                <p className="migration-lead">{passwords.line}</p>
                <Button variant="primary" className="migration-go" onClick={onDone}>
                  Take me to Zorvane
                </Button>
              </>
            )}
          </div>
        )}
        {state.kind === "done" && !passwords && (
          <>
            <h1 className="migration-title">You're all set</h1>
            <p className="migration-lead">{doneText(state.result)}</p>
            <p className="migration-lead">
              Zorvane V2 is home now - your V1 sign-in is closed. Teams you own moved with you; teammates pick them up as soon as they migrate too.
            </p>
            <div className="migration-box">
              <strong>One more thing: your saved passwords</strong>
              <p>
                Your Zorvane 1 logins are waiting. They go into a private vault that only you can open, so we need you to choose a master password first - it
                takes a minute.
              </p>
              {settingUpVault ? (
                <Suspense fallback={null}>
                  <VaultSetup be={be} onDone={() => void (be.has("import_v1_passwords") ? bringPasswords() : later())} />
                </Suspense>
              ) : (
                be.has("vault_setup") && (
                  <Button variant="primary" onClick={() => setSettingUpVault(true)}>
                    Choose a master password
                  </Button>
                )
              )}
              <Button variant="ghost" onClick={() => void later()}>
                Later
              </Button>
            </div>
            <Button variant="primary" className="migration-go" onClick={() => void later()}>
              Take me in
            </Button>
          </>
        )}
        {state.kind === "failed" && (
          <>
            <h1 className="migration-title">That didn't work</h1>
            <p className="migration-lead">
              We couldn't bring your data across just now. Nothing was lost - your V1 data is untouched. You can try again, or start fresh and we'll help you
              migrate later.
            </p>
            <p className="migration-fine" data-testid="migration-error">
              {state.text}
            </p>
            <div className="migration-actions">
              <Button variant="primary" onClick={() => void run()}>
                Try again
              </Button>
              <Button variant="ghost" onClick={() => void fresh()}>
                Start fresh
              </Button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
