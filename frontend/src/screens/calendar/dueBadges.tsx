// Due counts outside the calendar: read on start, every 60 seconds while the window is shown
// and after changes; and the "Due now" notice the main window shows for 6 seconds when
// reminders fire.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { DUE_BANNER_MS, dueBanner } from "../../model/calendar/badges";
import type { EntryBrief } from "../../model/calendar/logic";
import { keepIfSame, onEventsAndShown } from "../../ui/usePolled";
import "./badges.css";
import { Name, plainName } from "../../ui/Name";

export { useDueCounts, useSubRailCounts } from "../../model/calendar/dueCounts";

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
      {plainName(text)}
    </div>
  ) : null;
}

// The home's invitation strip: read when it shows, when the invitations or the calendar
// change and when the window is shown again. Nothing else changes what it lists.
export function HomeInvites({ be }: { be: Backend }) {
  const [invites, setInvites] = useState<EntryBrief[]>([]);
  useEffect(() => {
    if (!be.has("list_invites")) return;
    let live = true;
    const read = () =>
      void be.invoke<EntryBrief[]>("list_invites").then((v) => live && setInvites((prev) => keepIfSame(prev, Array.isArray(v) ? v : [])), () => {});
    read();
    const stop = bridgeAvailable() ? onEventsAndShown(read, ["calendar-invites-changed", "calendar-changed"]) : () => {};
    return () => {
      live = false;
      stop();
    };
  }, [be]);
  if (invites.length === 0) return null;
  const answer = async (id: string, accept: boolean) => {
    try {
      await be.invoke("respond_invite", { id, accept });
    } catch (e) {
      window.alert(stripErrorPrefix(asText(e)));
    }
    setInvites((list) => list.filter((i) => i.id !== id));
  };
  return (
    <div className="cal-invites cal-home-invites" data-testid="home-invites">
      {invites.map((i) => (
        <div key={i.id} className="cal-invite">
          <strong><Name text={i.title} /></strong>
          <span className="cal-muted">{i.startUnix != null ? new Date(i.startUnix * 1000).toLocaleString(undefined, { weekday: "short", day: "numeric", month: "short" }) : "Unscheduled"}</span>
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => void answer(i.id, false)}>
            Decline
          </button>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void answer(i.id, true)}>
            Accept
          </button>
        </div>
      ))}
    </div>
  );
}

// A workspace card's count of due calendar items; nothing when none is due.
export function CardDueBadge({ count }: { count: number }) {
  if (count <= 0) return null;
  const title = `${count} calendar item${count > 1 ? "s" : ""} due`;
  return (
    <span className="card-mail cal-card-due" role="img" aria-label={title} title={title}>
      {count}
    </span>
  );
}

export function SubRailBadge({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <span className="rail-sub-badge" data-testid="sub-rail-badge">
      {count > 99 ? "99+" : count}
    </span>
  );
}
