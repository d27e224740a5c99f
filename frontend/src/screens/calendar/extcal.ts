// The calendar screen's side of a workspace's calendar link: its status, the connect
// dialog's state, the sign-in's events and the chip menu's actions.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { blockingReport, type ExtcalStatus, type Provider, type ProviderCalendar, type Stage } from "../../model/extcal/extcal";
import { copyThroughProgram } from "../../bridge/clipboard";

export type Confirm =
  | { kind: "switch"; calendar: ProviderCalendar }
  | { kind: "owner"; calendar: ProviderCalendar; owner: string }
  | { kind: "availability"; calendarName: string }
  | { kind: "disconnect" };

export interface ExtcalLink {
  status: ExtcalStatus | null;
  open: boolean;
  stage: Stage;
  starting: boolean;
  calendars: ProviderCalendar[] | null;
  error: string | null;
  // The sign-in address when no web browser opened it: the user opens it in one.
  address: string | null;
  confirm: Confirm | null;
  report: string | null;
  has(name: string): boolean;
  reload(): Promise<void>;
  openDialog(): void;
  close(): void;
  start(provider: Provider): Promise<void>;
  startAgain(): Promise<void>;
  reconnect(): Promise<void>;
  pick(calendar: ProviderCalendar, confirmed?: "switch" | "owner"): Promise<void>;
  dismissConfirm(): void;
  answerAvailability(blocks: boolean): Promise<void>;
  toggleBlocking(): Promise<void>;
  changeCalendar(): Promise<void>;
  // Asks first; confirmDisconnect does it.
  disconnect(): Promise<void>;
  confirmDisconnect(): Promise<void>;
  syncNow(): Promise<void>;
  // Puts the sign-in address on the clipboard; fails with the copy's own words.
  copyAddress(): Promise<void>;
}

const text = (e: unknown) => stripErrorPrefix(asText(e));

export function useExtcalLink(be: Backend, workspaceId: string | null, onEntriesChanged: () => void): ExtcalLink {
  const enabled = workspaceId !== null && be.has("extcal_status");
  const [status, setStatus] = useState<ExtcalStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [stage, setStage] = useState<Stage>("none");
  const [calendars, setCalendars] = useState<ProviderCalendar[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [address, setAddress] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [report, setReport] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  // The guard is read synchronously: a second click in the same tick must see the first.
  const guard = useRef(false);
  const lastProvider = useRef<Provider | null>(null);
  const current = useRef(workspaceId);
  current.current = workspaceId;
  const setGuard = (on: boolean) => {
    guard.current = on;
    setStarting(on);
  };

  const reload = useCallback(async () => {
    if (!enabled || !workspaceId) return;
    const ws = workspaceId;
    try {
      const s = await be.invoke<ExtcalStatus>("extcal_status", { workspaceId: ws });
      if (current.current === ws) setStatus(s);
    } catch {
      /* the chip keeps what it showed */
    }
  }, [be, enabled, workspaceId]);

  const fetchCalendars = useCallback(
    async (failurePrefix: string) => {
      if (!workspaceId) return;
      const ws = workspaceId;
      setStage("calendars");
      try {
        const list = await be.invoke<ProviderCalendar[]>("extcal_list_calendars", { workspaceId: ws });
        if (current.current === ws) setCalendars(list);
      } catch (e) {
        if (current.current === ws) setError(failurePrefix + text(e));
      }
      if (current.current === ws) setStage("none");
    },
    [be, workspaceId],
  );

  useEffect(() => {
    setStatus(null);
    void reload();
    if (!enabled || !workspaceId || !bridgeAvailable()) return;
    const ws = workspaceId;
    const offs = [
      listen(`extcal-connected-${ws}`, () => {
        setError(null);
        setAddress(null);
        setOpen(true);
        void fetchCalendars("").then(() => {
          setGuard(false);
          void reload();
        });
      }),
      listen<{ url?: unknown }>(`extcal-signin-address-${ws}`, (shown) => {
        if (typeof shown?.url === "string") setAddress(shown.url);
      }),
      listen<string>(`extcal-error-${ws}`, (message) => {
        setStage("none");
        setAddress(null);
        setGuard(false);
        setError(typeof message === "string" ? message : "Sign-in failed.");
        void reload();
      }),
      listen(`extcal-flow-ended-${ws}`, () => {
        setStage((s) => (s === "browser" ? "none" : s));
        setAddress(null);
        setGuard(false);
        void reload();
      }),
      listen("calendar-changed", () => void reload()),
      listen("sync-first-round", () => void reload()),
    ];
    return () => {
      offs.forEach((off) => off());
      guard.current = false;
      setStarting(false);
      setStage((s) => (s === "browser" || s === "calendars" ? "none" : s));
    };
  }, [enabled, workspaceId, reload, fetchCalendars]);

  const start = useCallback(
    async (provider: Provider) => {
      if (!workspaceId || guard.current) return;
      const ws = workspaceId;
      setGuard(true);
      setError(null);
      setAddress(null);
      setStage("browser");
      lastProvider.current = provider;
      try {
        await be.invoke("extcal_connect_start", { workspaceId: ws, provider });
      } catch (e) {
        if (current.current !== ws) return;
        setStage("none");
        setError(text(e));
        setGuard(false);
      }
    },
    [be, workspaceId],
  );

  const storedProvider = (): Provider => (status?.provider === "ms" ? "ms" : "google");

  const bind = async (calendar: ProviderCalendar) => {
    if (!workspaceId) return;
    try {
      await be.invoke("extcal_select_calendar", { workspaceId, calendarId: calendar.id, calendarName: calendar.name });
    } catch (e) {
      setError(text(e));
      return;
    }
    setCalendars(null);
    setOpen(false);
    void reload();
    setStage("none");
    setConfirm({ kind: "availability", calendarName: calendar.name });
  };

  const pick = async (calendar: ProviderCalendar, confirmed?: "switch" | "owner") => {
    if (!workspaceId) return;
    setError(null);
    setConfirm(null);
    if (status?.calendarId && calendar.id === status.calendarId) {
      setOpen(false);
      setCalendars(null);
      return;
    }
    if (!confirmed && status?.calendarId && calendar.id !== status.calendarId) {
      setConfirm({ kind: "switch", calendar });
      return;
    }
    if (confirmed !== "owner") {
      const owner = await be.invoke<string | null>("extcal_previous_owner", { workspaceId, calendarId: calendar.id }).catch(() => null);
      if (typeof owner === "string") {
        setConfirm({ kind: "owner", calendar, owner });
        return;
      }
    }
    await bind(calendar);
  };

  const sync = async (showFailure: boolean) => {
    if (!workspaceId || !be.has("extcal_sync_now")) return;
    setStage("syncing");
    if (showFailure) setReport(null);
    try {
      await be.invoke("extcal_sync_now", { workspaceId });
    } catch (e) {
      // Asked for from the chip's menu, with no dialog open: the view's notice line tells.
      if (showFailure) setReport(text(e));
    }
    // A run that changed nothing sends no event, yet may have marked the calendar read-only.
    await reload();
    setStage("none");
  };

  return {
    status,
    open: open || calendars !== null,
    stage,
    starting,
    calendars,
    error,
    address: stage === "browser" ? address : null,
    confirm,
    report,
    has: (name) => be.has(name),
    reload,
    openDialog: () => setOpen(true),
    close: () => {
      if (stage === "browser") {
        setGuard(false);
        setStage("none");
      }
      setOpen(false);
      setCalendars(null);
    },
    start,
    startAgain: async () => {
      setGuard(false);
      setStage("none");
      await start(lastProvider.current ?? storedProvider());
    },
    reconnect: async () => {
      setOpen(true);
      await start(storedProvider());
    },
    pick,
    dismissConfirm: () => setConfirm(null),
    answerAvailability: async (blocks) => {
      setConfirm(null);
      if (!workspaceId) return;
      await be.invoke("extcal_set_blocks_time", { workspaceId, blocks, applyExisting: true }).catch(() => 0);
      void reload();
      await sync(false);
    },
    toggleBlocking: async () => {
      if (!workspaceId || !status) return;
      const was = status.blocksTime;
      try {
        const n = await be.invoke<number>("extcal_set_blocks_time", { workspaceId, blocks: !was, applyExisting: true });
        setReport(blockingReport(was, typeof n === "number" ? n : 0));
      } catch (e) {
        setReport(text(e));
      }
      void reload();
    },
    changeCalendar: async () => {
      setOpen(true);
      setError(null);
      await fetchCalendars("Could not list your calendars: ");
      void reload();
    },
    disconnect: async () => {
      if (!workspaceId) return;
      // The count the question names is read now, not when the chip last looked.
      await reload();
      setConfirm({ kind: "disconnect" });
    },
    confirmDisconnect: async () => {
      setConfirm(null);
      if (!workspaceId) return;
      await be.invoke("extcal_disconnect", { workspaceId }).catch(() => null);
      void reload();
      onEntriesChanged();
    },
    syncNow: () => sync(true),
    copyAddress: () => (address ? copyThroughProgram(be, address, false) : Promise.resolve()),
  };
}
