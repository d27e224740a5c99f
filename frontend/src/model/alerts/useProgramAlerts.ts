import { useCallback, useEffect, useRef, useState } from "react";
import { bridgeAvailable, listen } from "../../bridge/index";
import type { Backend } from "../../bridge/commands";
import { MAX_TOASTS, programAlertsOf, readProgramAlert, TOAST_MS, withAlert, withoutAlert, type ProgramAlert } from "./programAlerts";

// The alerts the program shows itself: the kept list (for the bell) and the toasts on
// screen now. Seeing one in either place removes it from both and tells the backend.
export function useProgramAlerts(be: Backend) {
  const [kept, setKept] = useState<ProgramAlert[]>([]);
  const [toasts, setToasts] = useState<ProgramAlert[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const available = be.has("alerts_unseen") && be.has("alert_seen");

  const dropToast = useCallback((id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setToasts((list) => withoutAlert(list, id));
  }, []);

  useEffect(() => {
    if (!available) return;
    let live = true;
    be.invoke<unknown>("alerts_unseen").then(
      (reply) => live && setKept((prev) => programAlertsOf(reply, prev)),
      () => {},
    );
    const stop = bridgeAvailable()
      ? listen<unknown>("zorvane-alert", (payload) => {
          const alert = readProgramAlert(payload);
          if (!alert) return;
          setKept((list) => withAlert(list, alert));
          setToasts((list) => withAlert(list, alert, MAX_TOASTS));
          timers.current.set(alert.id, setTimeout(() => dropToast(alert.id), TOAST_MS));
        })
      : () => {};
    const pending = timers.current;
    return () => {
      live = false;
      stop();
      pending.forEach((t) => clearTimeout(t));
      pending.clear();
    };
  }, [be, available, dropToast]);

  const seen = useCallback(
    (id: number) => {
      dropToast(id);
      setKept((list) => withoutAlert(list, id));
      void be.invoke("alert_seen", { id }).catch(() => {});
    },
    [be, dropToast],
  );

  return { available, kept, toasts, seen };
}
