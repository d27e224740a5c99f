// Whether the server answers, as the backend's latest sync round found it. One flag in the
// backend; every window asks it once and follows its "sync-offline" event.
import type { Backend } from "../bridge/commands";

export const OFFLINE_TEXT = "Offline - your changes are kept and sent when the connection is back";
export const OFFLINE_EVENT = "sync-offline";

type Listen = <T>(name: string, cb: (payload: T) => void) => () => void;

// Calls `onChange` with the flag now and on every change; returns the stop.
export function watchOffline(be: Backend, listen: Listen, onChange: (offline: boolean) => void): () => void {
  let heard = false;
  const off = listen<{ offline?: unknown }>(OFFLINE_EVENT, (p) => {
    heard = true;
    onChange(p?.offline === true);
  });
  if (be.has("sync_offline")) {
    be.invoke<boolean>("sync_offline").then(
      (v) => {
        // An event that came meanwhile is newer than this answer.
        if (!heard) onChange(v === true);
      },
      () => {},
    );
  }
  return off;
}
