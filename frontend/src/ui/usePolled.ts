// Reads something now, every `everyMs` after, and whenever `event` arrives, while `active`.
import { useEffect } from "react";
import { listen } from "../bridge/index";

export function usePolled(active: boolean, refresh: () => Promise<void>, everyMs: number, event: string): void {
  useEffect(() => {
    if (!active) return;
    void refresh();
    const timer = setInterval(() => void refresh(), everyMs);
    let stop = () => {};
    try {
      stop = listen(event, () => void refresh());
    } catch {
      // no bridge to listen on
    }
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [active, refresh, everyMs, event]);
}
