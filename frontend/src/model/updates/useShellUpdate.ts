import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { listen } from "../../bridge/index";
import {
  CHECK_FAILED_TEXT,
  CHECK_FOUND_EVENT,
  CHECK_MESSAGE_MS,
  installErrorText,
  LATER_EVENT,
  LATEST_TEXT,
  NO_UPDATE,
  progressPercent,
  readUpdateInfo,
  SIMULATED,
  type ShellUpdate,
  type UpdateInfo,
} from "./updates";

export interface ShellUpdateControls {
  state: ShellUpdate;
  install(): void;
  // Resolves true when the check found an update (the caller closes its menu).
  check(): Promise<boolean>;
  simulate(): void;
}

// The shell's side of updates: what the top-bar button and the menu entry show.
export function useShellUpdate(be: Backend): ShellUpdateControls {
  const [state, setState] = useState<ShellUpdate>(NO_UPDATE);
  const live = useRef(true);
  const installing = useRef(false);
  const checking = useRef(false);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    live.current = true;
    const stops: Array<() => void> = [];
    if (be.has("updater_status"))
      be.invoke<unknown>("updater_status").then(
        (v) => {
          const info = readUpdateInfo(v);
          if (live.current && info) setState((s) => ({ ...s, pending: info.version }));
        },
        () => {},
      );
    try {
      stops.push(
        listen<unknown>("update-available", (p) => {
          const info = readUpdateInfo(p);
          if (info) setState((s) => ({ ...s, pending: info.version }));
        }),
      );
      stops.push(listen<unknown>("update-progress", (p) => setState((s) => ({ ...s, percent: progressPercent(p) }))));
    } catch {
      // no bridge to listen on
    }
    const later = () => setState((s) => ({ ...s, putAway: true }));
    window.addEventListener(LATER_EVENT, later);
    return () => {
      live.current = false;
      stops.forEach((s) => s());
      window.removeEventListener(LATER_EVENT, later);
      if (messageTimer.current) clearTimeout(messageTimer.current);
    };
  }, [be]);

  const install = useCallback(() => {
    if (installing.current) return;
    installing.current = true;
    setState((s) => ({ ...s, installing: true, error: null }));
    be.invoke("apply_update").then(
      () => {},
      (e) => {
        installing.current = false;
        if (live.current) setState((s) => ({ ...s, installing: false, percent: null, error: installErrorText(e) }));
      },
    );
  }, [be]);

  const showMessage = useCallback((text: string) => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
    setState((s) => ({ ...s, checkMessage: text }));
    messageTimer.current = setTimeout(() => {
      messageTimer.current = null;
      if (live.current) setState((s) => ({ ...s, checkMessage: null }));
    }, CHECK_MESSAGE_MS);
  }, []);

  const check = useCallback(async () => {
    if (checking.current) return false;
    checking.current = true;
    setState((s) => ({ ...s, checking: true }));
    try {
      const found = readUpdateInfo(await be.invoke<unknown>("updater_check_now"));
      if (!live.current) return false;
      if (found) {
        setState((s) => ({ ...s, pending: found.version }));
        announceFound(found);
        return true;
      }
      showMessage(LATEST_TEXT);
      return false;
    } catch {
      if (live.current) showMessage(CHECK_FAILED_TEXT);
      return false;
    } finally {
      checking.current = false;
      if (live.current) setState((s) => ({ ...s, checking: false }));
    }
  }, [be, showMessage]);

  const simulate = useCallback(() => {
    setState((s) => ({ ...s, pending: SIMULATED.version }));
    announceFound(SIMULATED);
  }, []);

  return { state, install, check, simulate };
}

function announceFound(info: UpdateInfo) {
  window.dispatchEvent(new CustomEvent<UpdateInfo>(CHECK_FOUND_EVENT, { detail: info }));
}
