import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { navigate } from "../ui/navigate";
import { drawSettingsParts, Router, withParts } from "./router";
import { HomeRailFrame } from "./HomeRail";
import { AlertsHost } from "../screens/account/parts";
import { AlertToasts } from "../ui/AlertToasts";
import { useProgramAlerts } from "../model/alerts/useProgramAlerts";
import { TitleBar } from "./TitleBar";
import type { Backend } from "../bridge/commands";
import { listen } from "../bridge/index";
import { errorText, useNotify } from "../ui/Notice";
import { seedCurrencyOnce } from "../model/currency/currency";
import { copiedLogText, copyDebugLog, problemReportParts } from "../model/session/problemReport";
import { AccountMenu, AlertsBell } from "../screens/account/AccountActions";
import { deliverPendingConsents } from "../screens/account/consents";
import type { BootReading } from "../screens/account/boot";
import type { CheckResult } from "../screens/account/migration";
import { ShellContext, type SettingsSection, type Shell } from "../model/session/shell";
import { FORCED_SIGN_OUT_NOTICE, type SignedInAccount } from "../model/session/signin";
import { useNotices } from "../screens/account/useNotices";
import { useMemberships } from "../model/teams/memberships";
import { useTeamInvites } from "../screens/account/TeamInvitations";
import { UpdateButton } from "../screens/account/parts";
import { UpdateDialog } from "../screens/account/parts";
import { isBetaBuild, menuEntry } from "../model/updates/updates";
import { useShellUpdate } from "../model/updates/useShellUpdate";
import { useProgramPdfFiling } from "../screens/invoicing/pdfFiling";
import type { MenuItem } from "../ui/Menu";
import { chunk } from "../ui/chunk";
import type { SignInScreenProps } from "../screens/account/SignInScreen";
import type { MigrationScreenProps } from "../screens/account/MigrationScreen";

// A remembered session goes straight to home: the sign-in and migration screens are
// chunks of their own, which the start asks for as soon as it knows they are needed.
const SignInScreen = chunk<SignInScreenProps>(() => import("../screens/account/SignInScreen").then((m) => ({ default: m.SignInScreen })));
const MigrationScreen = chunk<MigrationScreenProps>(() => import("../screens/account/MigrationScreen").then((m) => ({ default: m.MigrationScreen })));

// The settings and feedback dialogs load the first time they open, so the first screen
// after sign-in neither parses nor renders them.
const SettingsDialog = lazy(() => withParts(import("../screens/account/SettingsDialog"), drawSettingsParts).then((m) => ({ default: m.SettingsDialog })));
const ProblemReportDialog = lazy(() => import("../ui/ProblemReportDialog").then((m) => ({ default: m.ProblemReportDialog })));
const FeedbackDialog = lazy(() => import("../screens/account/FeedbackDialog").then((m) => ({ default: m.FeedbackDialog })));

export type Phase =
  | { kind: "asking" }
  // `forced`: the server ended the session; the screen says so and keeps the address.
  | { kind: "sign-in"; forced?: { email: string } }
  | { kind: "migration"; account: SignedInAccount }
  | { kind: "shell"; account: SignedInAccount };

// The first answer of the backend decides the first screen; nothing of home shows before it.
export function phaseOfSession(session: unknown): Phase {
  if (session && typeof session === "object" && typeof (session as SignedInAccount).accountId === "string") {
    const s = session as SignedInAccount;
    return { kind: "migration", account: { accountId: s.accountId, email: typeof s.email === "string" ? s.email : "" } };
  }
  return { kind: "sign-in" };
}

// The first phase from the start-up readings that have answered: straight to the shell when
// the session and the migration check both say so.
export function phaseOfBoot(got: BootReading["got"]): Phase {
  if (!got.session) return { kind: "asking" };
  if ("failed" in got.session) return { kind: "sign-in" };
  const p = phaseOfSession(got.session.value);
  if (p.kind === "migration" && got.migration?.kind === "done") return { kind: "shell", account: p.account };
  return p;
}

// The address of the account a forced sign-out ended (empty when none was showing).
export function signedOutEmail(p: Phase): string {
  if (p.kind === "shell" || p.kind === "migration") return p.account.email;
  if (p.kind === "sign-in") return p.forced?.email ?? "";
  return "";
}

// The main window while accounts exist: sign-in, the migration offer, then the shell.
// `boot` carries the readings the page started before its first render.
export function AccountRoot({ be, boot }: { be: Backend; boot?: BootReading }) {
  const [phase, setPhase] = useState<Phase>(() => (boot ? phaseOfBoot(boot.got) : { kind: "asking" }));
  // The start-up migration check serves the first showing of the migration screen only.
  const [bootCheck, setBootCheck] = useState<Promise<CheckResult> | null>(() =>
    boot ? boot.migration.then((m) => m ?? { kind: "done" }) : null,
  );

  useEffect(() => {
    let live = true;
    (boot ? boot.session : be.invoke<unknown>("sync_session")).then(
      (s) => live && setPhase((p) => (p.kind === "asking" ? phaseOfSession(s) : p)),
      () => live && setPhase((p) => (p.kind === "asking" ? { kind: "sign-in" } : p)),
    );
    let stop = () => {};
    try {
      stop = listen("force-signed-out", () => {
        navigate("home");
        setPhase((p) => ({ kind: "sign-in", forced: { email: signedOutEmail(p) } }));
      });
    } catch {
      // no bridge to listen on
    }
    return () => {
      live = false;
      stop();
    };
  }, [be, boot]);

  const signedIn = useCallback((account: SignedInAccount) => {
    setBootCheck(null);
    setPhase({ kind: "migration", account });
  }, []);
  const migrated = useCallback(() => setPhase((p) => (p.kind === "migration" ? { kind: "shell", account: p.account } : p)), []);
  const signedOut = useCallback(() => {
    navigate("home");
    setPhase({ kind: "sign-in" });
  }, []);

  if (phase.kind === "shell") return <SignedInShell be={be} account={phase.account} onSignedOut={signedOut} />;
  return (
    <>
      <TitleBar />
      <main className="app-main" data-testid={`phase-${phase.kind}`}>
        {phase.kind === "sign-in" && (
          <SignInScreen
            be={be}
            onSignedIn={signedIn}
            notice={phase.forced ? FORCED_SIGN_OUT_NOTICE : undefined}
            email={phase.forced?.email}
          />
        )}
        {phase.kind === "migration" && <MigrationScreen be={be} onDone={migrated} check={bootCheck ?? undefined} />}
      </main>
    </>
  );
}

function SignedInShell({ be, account, onSignedOut }: { be: Backend; account: SignedInAccount; onSignedOut(): void }) {
  const notify = useNotify();
  const [settings, setSettings] = useState<SettingsSection | null>(null);
  const [lastSection, setLastSection] = useState<SettingsSection>("account");
  const [feedback, setFeedback] = useState(false);
  const [settingsUsed, setSettingsUsed] = useState(false);
  const [feedbackUsed, setFeedbackUsed] = useState(false);
  const [problem, setProblem] = useState(false);
  const { notices, available, dismiss } = useNotices(be);
  const programAlerts = useProgramAlerts(be);
  // Each invoice's PDF is filed once its number is confirmed, whatever screen is open.
  useProgramPdfFiling(be);
  // Joining a team changes the memberships at once; the store asks again rather than wait.
  const { refresh: refreshMemberships } = useMemberships(be, account.accountId);
  const teamInvites = useTeamInvites(be, () => void refreshMemberships());
  const shown = useRef(false);
  const updates = useShellUpdate(be);
  const [menuOpen, setMenuOpen] = useState(false);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    be.invoke<string>("core_version").then(
      (v) => live && setVersion(typeof v === "string" ? v : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [be]);

  // Each showing of the shell: the first-run currency step and any consents left to send.
  useEffect(() => {
    if (shown.current) return;
    shown.current = true;
    void seedCurrencyOnce(be);
    void deliverPendingConsents(be, account.accountId);
  }, [be, account.accountId]);

  const openSettings = useCallback((section: SettingsSection = "account") => {
    setLastSection(section);
    setSettings(section);
    setSettingsUsed(true);
  }, []);
  const pendingUpdate = updates.state.pending;
  const shell = useMemo<Shell>(() => ({ account, openSettings, pendingUpdate }), [account, openSettings, pendingUpdate]);

  const updateItems: MenuItem[] = [];
  if (be.has("updater_check_now") && be.has("apply_update")) {
    const entry = menuEntry(updates.state);
    updateItems.push({
      label: entry.label,
      disabled: entry.disabled,
      keepOpen: entry.action === "check",
      testId: "update-menu-entry",
      onSelect: () => {
        if (entry.action === "install") updates.install();
        else void updates.check().then((found) => found && setMenuOpen(false));
      },
    });
  }
  if (isBetaBuild(version))
    updateItems.push({
      label: "Simulate an update found (beta)",
      onSelect: () => {
        setMenuOpen(false);
        updates.simulate();
      },
    });

  const signOut = () => {
    be.invoke("sync_sign_out").then(onSignedOut, (e) => notify(errorText(e)));
  };
  // The same element each time: what the title bar's state changes (the version, the
  // notices, an update) does not draw the screen below it again.
  const routed = useMemo(
    () => (
      <main className="app-main">
        <Router />
      </main>
    ),
    [],
  );

  return (
    <ShellContext.Provider value={shell}>
      <TitleBar
        actions={
          <>
            <UpdateButton state={updates.state} onInstall={updates.install} />
            {(available || teamInvites.available || programAlerts.available) && (
              <AlertsBell
                notices={notices}
                onDismiss={dismiss}
                onOpenSettings={() => openSettings()}
                teamInvites={teamInvites}
                programAlerts={programAlerts.kept}
                onAlertSeen={programAlerts.seen}
              />
            )}
            <AccountMenu
              be={be}
              email={account.email}
              onSettings={() => openSettings(lastSection)}
              onFeedback={() => {
                setFeedbackUsed(true);
                setFeedback(true);
              }}
              onCopyLog={() =>
                copyDebugLog(be).then(
                  (copied) => notify(copiedLogText(copied)),
                  (e) => notify(`The debug log could not be copied: ${errorText(e)}`),
                )
              }
              onReportProblem={() => setProblem(true)}
              onBookingPages={() => navigate("booking")}
              onSignOut={signOut}
              after={updateItems}
              open={menuOpen}
              onOpenChange={setMenuOpen}
            />
          </>
        }
      />
      <HomeRailFrame be={be}>{routed}</HomeRailFrame>
      <Suspense fallback={null}>
        {settingsUsed && (
          <SettingsDialog
            be={be}
            open={settings !== null}
            section={settings ?? lastSection}
            sessionEmail={account.email}
            onSection={(s) => {
              setLastSection(s);
              setSettings(s);
            }}
            onClose={() => setSettings(null)}
            onAccountDeleted={() => window.location.reload()}
          />
        )}
        {feedbackUsed && be.has("send_feedback") && <FeedbackDialog be={be} open={feedback} onOpenChange={setFeedback} />}
        {problem && <ProblemReportDialog open={problem} onOpenChange={setProblem} {...problemReportParts(be)} />}
      </Suspense>
      <UpdateDialog be={be} />
      <AlertsHost />
      <AlertToasts toasts={programAlerts.toasts} onSeen={programAlerts.seen} />
    </ShellContext.Provider>
  );
}
