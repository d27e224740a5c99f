// Due counts outside the calendar: read on start, every 60 seconds while the window is shown
// and after changes.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { everyWhileShown, keepIfSame } from "../../ui/usePolled";
import { useChatUnread } from "../chat/useChatUnread";
import type { DueCount } from "./logic";

// One reading for the whole page, whichever of its parts show counts (the home screen and
// its rail both do): each got the same numbers, and a reader of its own doubled every poll
// and every read after a change. The reading stops with its last user.
interface Reading {
  counts: DueCount[];
  users: Set<(counts: DueCount[]) => void>;
  stop: () => void;
}
const readings = new WeakMap<Backend, Reading>();

function startReading(be: Backend): Reading {
  const reading: Reading = { counts: [], users: new Set(), stop: () => {} };
  const read = () =>
    void be.invoke<DueCount[]>("calendar_due_counts").then((c) => {
      if (readings.get(be) !== reading) return;
      const next = keepIfSame(reading.counts, Array.isArray(c) ? c : []);
      if (next === reading.counts) return;
      reading.counts = next;
      reading.users.forEach((show) => show(next));
    }, () => {});
  read();
  const stopTimer = everyWhileShown(read, 60_000);
  const offs = bridgeAvailable() ? ["calendar-changed", "sync-applied", "calendar-due"].map((e) => listen(e, read)) : [];
  reading.stop = () => {
    stopTimer();
    offs.forEach((off) => off());
  };
  return reading;
}

export function useDueCounts(be: Backend): DueCount[] {
  const [counts, setCounts] = useState<DueCount[]>(() => readings.get(be)?.counts ?? []);
  useEffect(() => {
    if (!be.has("calendar_due_counts")) return;
    const r = readings.get(be) ?? startReading(be);
    readings.set(be, r);
    r.users.add(setCounts);
    // A part that comes later starts from what the page has read already.
    setCounts(r.counts);
    return () => {
      r.users.delete(setCounts);
      if (r.users.size > 0) return;
      r.stop();
      readings.delete(be);
    };
  }, [be]);
  return counts;
}

// A sub-workspace's rail button counts its due items together with its team chat's unread.
export function useSubRailCounts(be: Backend): (workspaceId: string) => number {
  const due = useDueCounts(be);
  const chat = useChatUnread(be);
  return (ws) => (due.find((c) => c.workspaceId === ws)?.count ?? 0) + (chat.byWorkspace.get(ws) ?? 0);
}
