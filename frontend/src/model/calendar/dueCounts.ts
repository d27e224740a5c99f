// Due counts outside the calendar: read on start, every 60 seconds while the window is shown
// and after changes.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { everyWhileShown, keepIfSame } from "../../ui/usePolled";
import { useChatUnread } from "../chat/useChatUnread";
import type { DueCount } from "./logic";

export function useDueCounts(be: Backend): DueCount[] {
  const [counts, setCounts] = useState<DueCount[]>([]);
  useEffect(() => {
    if (!be.has("calendar_due_counts")) return;
    let live = true;
    const read = () =>
      void be.invoke<DueCount[]>("calendar_due_counts").then((c) => live && setCounts((prev) => keepIfSame(prev, Array.isArray(c) ? c : [])), () => {});
    read();
    const stopTimer = everyWhileShown(read, 60_000);
    const offs = bridgeAvailable() ? ["calendar-changed", "sync-applied", "calendar-due"].map((e) => listen(e, read)) : [];
    return () => {
      live = false;
      stopTimer();
      offs.forEach((off) => off());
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
