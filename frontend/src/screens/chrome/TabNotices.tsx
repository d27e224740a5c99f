// The notices about the active tab's page that cover the address field, for the workspace
// toolbar and torn-off windows alike: a page that stopped responding, one that stalls, and
// windows a page tried to open on its own; and an alert the desktop could not show while
// this window was in front.
import { useEffect, useRef, useState } from "react";
import { readProgramAlert, TOAST_MS, type ProgramAlert } from "../../model/alerts/programAlerts";
import { keepStall, readStallReport, type StallReport } from "../../model/session/problemReport";
import { call, has, on } from "../../model/browsing/backend";
import { Icons } from "../../ui/lineIcons";
import { blockedShown, readBlocked, stallEvent, stallShown, stallStillValid, type BlockedNotice, type StallNotice } from "./notices";
import { hostOf, type Tab } from "../../model/browsing/tabs";
import { Name } from "../../ui/Name";

// `workspaceId`: the window's workspace, whose stall reports the problem report carries.
export function useTabNotices(active: Tab | undefined, workspaceId?: string) {
  const [stall, setStall] = useState<StallNotice | null>(null);
  const [stalls, setStalls] = useState<StallReport[]>([]);
  // The problem report opened from the stalled notice, with the host it was about.
  const [problem, setProblem] = useState<string | null>(null);
  const [blocked, setBlocked] = useState<BlockedNotice | null>(null);
  const [alert, setAlert] = useState<ProgramAlert | null>(null);
  const alertTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    const stops = [
      on<unknown>("tab-stall-waiting", (p) => setStall((n) => stallEvent(n, "tab-stall-waiting", p))),
      on<unknown>("tab-stalled", (p) => setStall((n) => stallEvent(n, "tab-stalled", p))),
      on<unknown>("tab-stall-clear", (p) => setStall((n) => stallEvent(n, "tab-stall-clear", p))),
      on<unknown>("stall-telemetry", (p) => {
        const r = readStallReport(p);
        if (r && workspaceId !== undefined && r.workspaceId === workspaceId) setStalls((xs) => keepStall(xs, r));
      }),
      on<unknown>("tab-popup-blocked", (p) => {
        const b = readBlocked(p);
        if (b) setBlocked(b);
      }),
      // The main window's bell keeps the alert; here it shows for a while and goes. A toolbar
      // out of sight (made ahead in the main window) shows none: nobody would see it go.
      on<unknown>("zorvane-alert", (p) => {
        const a = readProgramAlert(p);
        if (!a || document.visibilityState === "hidden") return;
        clearTimeout(alertTimer.current);
        setAlert(a);
        alertTimer.current = setTimeout(() => setAlert(null), TOAST_MS);
      }),
    ];
    return () => {
      stops.forEach((s) => s());
      clearTimeout(alertTimer.current);
    };
  }, [workspaceId]);
  useEffect(() => setStall((n) => stallStillValid(n, active)), [active]);
  return {
    stall,
    blocked,
    stallVisible: stallShown(stall, active),
    blockedVisible: blockedShown(blocked, active, hostOf),
    alert,
    clearStall: () => setStall(null),
    stalls,
    problem,
    openProblem: (about: string) => setProblem(about),
    closeProblem: () => setProblem(null),
    clearBlocked: () => setBlocked(null),
    // Dismissed here is seen: it leaves the bell too.
    seeAlert: () => {
      clearTimeout(alertTimer.current);
      if (alert && has("alert_seen")) void call("alert_seen", { id: alert.id });
      setAlert(null);
    },
  };
}

export type TabNoticeState = ReturnType<typeof useTabNotices>;

interface CoverProps {
  kind: "unresponsive" | "stall" | "blocked" | "alert";
  active: Tab | undefined;
  notices: TabNoticeState;
  // The window's own reload (the workspace's or the torn window's command), when it has one.
  reload?: () => void;
  dismissUnresponsive: (tabId: string) => void;
}

export function TabNoticeCover({ kind, active, notices, reload, dismissUnresponsive }: CoverProps) {
  const { stall, blocked } = notices;
  if (kind === "unresponsive" && active)
    return (
      <>
        <Icons.warning />
        <span className="cover-text">This page has stopped responding. You can wait, or reload it.</span>
        {reload && (
          <button type="button" className="chrome-text-btn" onClick={() => { dismissUnresponsive(active.id); reload(); }}>Reload</button>
        )}
        <button type="button" className="chrome-text-btn" onClick={() => dismissUnresponsive(active.id)}>Dismiss</button>
      </>
    );
  if (kind === "stall" && stall)
    return stall.kind === "waiting" ? (
      <>
        <span className="tab-spinner" />
        <span className="cover-text">Waiting for <Name text={hostOf(stall.url) || stall.url} />. No answer yet - retrying automatically.</span>
        <button type="button" className="chrome-text-btn" onClick={notices.clearStall}>Dismiss</button>
      </>
    ) : (
      <>
        <Icons.warning />
        <span className="cover-text">This page isn’t responding. <Name text={hostOf(stall.url) || stall.url} /> didn’t answer, and retrying didn’t help.</span>
        {has("open_in_new_tab") && <button type="button" className="chrome-text-btn" title="Try in a new tab" onClick={() => void call("open_in_new_tab", { sourceTabId: stall.tabId, url: stall.url })}>Try in a new tab</button>}
        {has("open_private_tab_from") && (
          <button type="button" className="chrome-text-btn" title="Private tabs run without extensions on a fresh session - if the page loads there, something in this Workspace is blocking it" onClick={() => void call("open_private_tab_from", { sourceTabId: stall.tabId, url: stall.url })}>
            Try in a Private tab
          </button>
        )}
        {has("send_feedback") && has("debug_dump") && (
          <button type="button" className="chrome-text-btn" title="Report this problem" onClick={() => notices.openProblem(hostOf(stall.url) || stall.url)}>Report this problem</button>
        )}
        <button type="button" className="chrome-text-btn" onClick={notices.clearStall}>Dismiss</button>
      </>
    );
  if (kind === "alert" && notices.alert)
    return (
      <>
        <span className="cover-text" data-testid="alert-cover">
          <strong><Name text={notices.alert.title} /></strong>
          {notices.alert.body && <> · <Name text={notices.alert.body} /></>}
        </span>
        <button type="button" className="chrome-text-btn" onClick={notices.seeAlert}>Dismiss</button>
      </>
    );
  if (kind === "blocked" && blocked)
    return (
      <>
        <Icons.warning />
        <span className="cover-text">Pop-up blocked: <Name text={blocked.host} /> tried to open {blocked.count === 1 ? "a window" : `${blocked.count} windows`} on its own.</span>
        {blocked.url && has("open_in_new_tab") && (
          <button type="button" className="chrome-text-btn" onClick={() => { notices.clearBlocked(); void call("open_in_new_tab", { sourceTabId: blocked.tabId, url: blocked.url }); }}>Open it</button>
        )}
        <button type="button" className="chrome-text-btn" onClick={notices.clearBlocked}>Dismiss</button>
      </>
    );
  return null;
}
