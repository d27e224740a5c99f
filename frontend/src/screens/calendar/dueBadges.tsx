// Due counts outside the calendar: read on start, every 60 seconds and after changes; and the
// "Due now" notice the main window shows for 6 seconds when reminders fire.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { DUE_BANNER_MS, dueBanner, type DueCount } from "./logic";
import "./calendar.css";

export function useDueCounts(be: Backend): DueCount[] {
  const [counts, setCounts] = useState<DueCount[]>([]);
  useEffect(() => {
    if (!be.has("calendar_due_counts")) return;
    let live = true;
    const read = () => void be.invoke<DueCount[]>("calendar_due_counts").then((c) => live && setCounts(Array.isArray(c) ? c : []), () => {});
    read();
    const timer = window.setInterval(read, 60_000);
    const offs = bridgeAvailable() ? ["calendar-changed", "sync-applied", "calendar-due"].map((e) => listen(e, read)) : [];
    return () => {
      live = false;
      window.clearInterval(timer);
      offs.forEach((off) => off());
    };
  }, [be]);
  return counts;
}

export function DueNowNotice() {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    let timer: number | undefined;
    const off = listen<{ title: string }[]>("calendar-due", (items) => {
      const t = Array.isArray(items) ? dueBanner(items) : null;
      if (!t) return;
      setText(t);
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setText(null), DUE_BANNER_MS);
    });
    return () => {
      off();
      window.clearTimeout(timer);
    };
  }, []);
  return text ? (
    <div className="cal-due-now" role="status" data-testid="due-now">
      {text}
    </div>
  ) : null;
}
