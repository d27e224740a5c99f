// The toolbar's tab-health pieces: the set of tabs that do not answer and its banner, the
// one waiting/stalled notice, and the repaired-storage notice. The toolbar page wires them
// to its active tab; each piece listens to its backend events itself.
import { useEffect, useState } from "react";
import { bridgeAvailable, invoke, listen } from "../../../bridge";
import { Button } from "../../../ui/Button";
import {
  applyTabHealth,
  keepNotice,
  noticeVisible,
  onStallClear,
  onStalled,
  onStallWaiting,
  PRIVATE_TAB_TIP,
  repairedText,
  REPAIRED_NOTICE_MS,
  stalledText,
  UNRESPONSIVE_TEXT,
  waitingText,
  withoutTab,
  type AutorepairedPayload,
  type StallNotice,
  type StallPayload,
  type TabHealthPayload,
} from "./tabHealth";

declare global {
  interface Window {
    __zorvaneTabHealth?: (tabId: string, responsive: boolean) => void;
  }
}

// The tabs of a window that do not answer. A workspace window hears
// "tab-health-{workspace id}"; a torn-off window's toolbar is called through
// window.__zorvaneTabHealth.
export function useUnresponsiveTabs(windowId: string, torn: boolean) {
  const [tabs, setTabs] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    const apply = (p: TabHealthPayload) => setTabs((s) => applyTabHealth(s, p));
    if (torn) {
      window.__zorvaneTabHealth = (tabId, responsive) => apply({ tabId, responsive });
      return () => {
        delete window.__zorvaneTabHealth;
      };
    }
    if (!bridgeAvailable()) return;
    return listen<TabHealthPayload>(`tab-health-${windowId}`, apply);
  }, [windowId, torn]);
  const forget = (tabId: string) => setTabs((s) => withoutTab(s, tabId));
  return { tabs, forget };
}

// Covers the address field while the active tab is in the set.
export function UnresponsiveBanner(props: {
  activeTabId: string | null;
  tabs: ReadonlySet<string>;
  forget: (tabId: string) => void;
  workspaceId: string;
  tornWindowId?: string;
}) {
  const { activeTabId, tabs, forget, workspaceId, tornWindowId } = props;
  if (!activeTabId || !tabs.has(activeTabId)) return null;
  const reload = () => {
    forget(activeTabId);
    void (tornWindowId
      ? invoke("torn_reload", { windowId: tornWindowId })
      : invoke("workspace_reload", { workspaceId }));
  };
  return (
    <div className="tab-health-banner" role="alert" data-testid="unresponsive-banner">
      <span className="tab-health-icon" aria-hidden="true">
        ⚠
      </span>
      <span className="tab-health-text">{UNRESPONSIVE_TEXT}</span>
      <Button size="sm" variant="primary" onClick={reload}>
        Reload
      </Button>
      <Button size="sm" variant="ghost" onClick={() => forget(activeTabId)}>
        Dismiss
      </Button>
    </div>
  );
}

// The warning mark drawn on a tab that does not answer.
export function TabHealthMark({ tabId, tabs }: { tabId: string; tabs: ReadonlySet<string> }) {
  if (!tabs.has(tabId)) return null;
  return (
    <span className="tab-health-mark" title={UNRESPONSIVE_TEXT} data-testid="tab-unresponsive">
      ⚠
    </span>
  );
}

// The one waiting or stalled notice of a window, shown while its tab is active.
export function useStallNotice(activeTabId: string | null, activeUrl: string | null) {
  const [notice, setNotice] = useState<StallNotice | null>(null);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const stops = [
      listen<StallPayload>("tab-stall-waiting", (p) => setNotice((n) => onStallWaiting(n, p))),
      listen<StallPayload>("tab-stalled", (p) => setNotice((n) => onStalled(n, p))),
      listen<{ tabId: string }>("tab-stall-clear", (p) => setNotice((n) => onStallClear(n, p))),
    ];
    return () => stops.forEach((s) => s());
  }, []);
  useEffect(() => setNotice((n) => keepNotice(n, activeTabId, activeUrl)), [activeTabId, activeUrl]);
  return { notice: noticeVisible(notice, activeTabId) ? notice : null, dismiss: () => setNotice(null) };
}

export function StallNoticeBar({ notice, dismiss }: { notice: StallNotice | null; dismiss: () => void }) {
  if (!notice) return null;
  const args = { sourceTabId: notice.tabId, url: notice.url };
  if (notice.kind === "waiting") {
    const [first, second] = waitingText(notice.url);
    return (
      <div className="tab-stall-notice" role="status" data-testid="stall-waiting">
        <span className="spinner" aria-hidden="true" />
        <span>
          {first} {second}
        </span>
        <Button size="sm" variant="ghost" onClick={dismiss}>
          Dismiss
        </Button>
      </div>
    );
  }
  const [first, second] = stalledText(notice.url);
  return (
    <div className="tab-stall-notice stalled" role="alert" data-testid="stall-stalled">
      <span aria-hidden="true">⚠</span>
      <span>
        {first} {second}
      </span>
      <Button size="sm" onClick={() => void invoke("open_in_new_tab", args)}>
        Try in a new tab
      </Button>
      <Button size="sm" title={PRIVATE_TAB_TIP} onClick={() => void invoke("open_private_tab_from", args)}>
        Try in a Private tab
      </Button>
      <Button size="sm" variant="ghost" onClick={dismiss}>
        Dismiss
      </Button>
    </div>
  );
}

// "Repaired …'s browser storage" for 7 s after "workspace-autorepaired". A toolbar shows
// it only while its document has the focus.
export function RepairedNotice({ onlyWhileFocused = false }: { onlyWhileFocused?: boolean }) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = listen<AutorepairedPayload>("workspace-autorepaired", (p) => {
      if (onlyWhileFocused && !document.hasFocus()) return;
      const t = repairedText(p);
      if (!t) return;
      setText(t);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => setText(null), REPAIRED_NOTICE_MS);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [onlyWhileFocused]);
  if (!text) return null;
  return (
    <div className="notices" role="status" aria-live="polite">
      <div className="notice" data-testid="repaired-notice">
        <span>{text}</span>
      </div>
    </div>
  );
}
