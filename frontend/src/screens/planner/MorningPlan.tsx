// "Plan your day": what is planned for today against the working hours, and the tasks to
// pull in, push to the next working day, complete or size.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { liveBackend } from "../../bridge/backend";
import { useDayNow } from "../../model/planner/dayNow";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import {
  BACKLOG_SHOWN,
  biteMinutes,
  capacity,
  dayStartUnix,
  eventMinutes,
  formatMinutes,
  greeting,
  localDate,
  morningLists,
  nextMidnightUnix,
  nextWorkingDay,
  chaseList,
  remainingEstimate,
  startedAgo,
  swatchOf,
  typedMinutes,
  workingDay,
  type Invoice,
  type MorningLists,
  type PlanTask,
} from "../../model/planner/logic";
import {
  colourOf,
  nameOf,
  readAvailability,
  readFirstName,
  readInvoices,
  readProjectNames,
  readTodayEntries,
  readUnread,
  readWorkspaces,
  soft,
  type PlannerWorkspace,
} from "./sources";
import { labelledMoney } from "../../ui/currency";
import "./planner.css";
import { Name, plainName } from "../../ui/Name";

interface Loaded {
  lists: MorningLists;
  workspaces: PlannerWorkspace[];
  firstName: string;
  projects: Map<string, string>;
  invoices: Invoice[];
  day: number | null;
  away: boolean;
  eventMins: number;
  dueCount: number;
  invites: { id: string; title: string; startUnix: number | null }[];
  unread: number;
}

export function MorningPlan({ workspaceId, onClose, onReviewCalendar, be = liveBackend }: { workspaceId: string | null; onClose(): void; onReviewCalendar?(): void; be?: Backend }) {
  const now = useDayNow();
  const today = localDate(now);
  const dayStart = dayStartUnix(now);
  const dayEnd = nextMidnightUnix(now);
  const next = nextWorkingDay(now);
  const [data, setData] = useState<Loaded | null>(null);
  const [failed, setFailed] = useState(false);
  const [showAll, setShowAll] = useState(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [cands, workspaces, availability, due, invites, unread, projects, invoices, firstName, entries] = await Promise.all([
          be.invoke<MorningLists>("planner_candidates", { workspaceId, today }),
          readWorkspaces(be),
          readAvailability(be),
          soft<unknown[]>(be, "list_due_entries", { workspaceId: null }, []),
          soft<Loaded["invites"]>(be, "list_invites", {}, []),
          readUnread(be),
          readProjectNames(be),
          readInvoices(be),
          readFirstName(be),
          readTodayEntries(be, dayStart, dayEnd, now),
        ]);
        if (!live) return;
        const day = workingDay(availability, now.getDay());
        setData({
          lists: morningLists(cands, now),
          workspaces,
          firstName,
          projects,
          invoices,
          day,
          away: entries.some((e) => e.away),
          eventMins: eventMinutes(entries, dayStart, dayEnd),
          dueCount: Array.isArray(due) ? due.length : 0,
          invites: Array.isArray(invites) ? invites : [],
          unread,
        });
      } catch {
        if (live) setFailed(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [be, workspaceId, today, dayStart, dayEnd, now]);

  const change = (fn: (l: MorningLists) => MorningLists) => setData((d) => d && { ...d, lists: fn(d.lists) });
  const without = (id: string) => (l: PlanTask[]) => l.filter((t) => t.id !== id);
  const done = async (t: PlanTask) => {
    await be.invoke("complete_entry", { id: t.id, done: true });
    change((l) => ({ rolledOver: without(t.id)(l.rolledOver), dueToday: without(t.id)(l.dueToday), backlog: without(t.id)(l.backlog), inFlight: without(t.id)(l.inFlight) }));
  };
  const toToday = async (t: PlanTask) => {
    await be.invoke("move_entry", { id: t.id, plannedDate: today });
    change((l) => ({ rolledOver: without(t.id)(l.rolledOver), backlog: without(t.id)(l.backlog), inFlight: without(t.id)(l.inFlight), dueToday: [...without(t.id)(l.dueToday), { ...t, plannedDate: today }] }));
  };
  const defer = async (t: PlanTask) => {
    await be.invoke("defer_entry", { id: t.id, toDate: next.date });
    change((l) => ({ rolledOver: without(t.id)(l.rolledOver), dueToday: without(t.id)(l.dueToday), backlog: without(t.id)(l.backlog), inFlight: without(t.id)(l.inFlight) }));
  };
  const setBite = async (t: PlanTask, text: string) => {
    const n = typedMinutes(text);
    if (n === null || n === biteMinutes(t, 30, dayStart)) return;
    await be.invoke("move_entry", { id: t.id, todayBiteMinutes: n });
    change((l) => ({ ...l, dueToday: l.dueToday.map((x) => (x.id === t.id ? { ...x, todayBiteMinutes: n } : x)) }));
  };
  // A failed call leaves the row where it is.
  const paid = async (inv: Invoice) => {
    if (!(await be.invoke("set_invoice_paid", { id: inv.id, paid: true }).then(() => true, () => false))) return;
    setData((d) => d && { ...d, invoices: d.invoices.filter((i) => i.id !== inv.id) });
  };
  const answer = async (id: string, accept: boolean) => {
    await be.invoke("respond_invite", { id, accept });
    setData((d) => d && { ...d, invites: d.invites.filter((i) => i.id !== id) });
  };

  const name = data?.firstName ? `, ${data.firstName}` : "";
  const progressLine = (t: PlanTask) =>
    t.estimateMinutes && t.doneMinutes ? `${formatMinutes(t.doneMinutes)} of ${formatMinutes(t.estimateMinutes)} done · ${formatMinutes(remainingEstimate(t))} left` : null;
  const row = (t: PlanTask, kind: "today" | "other", second?: string | null) => (
    <div key={t.id} className="plan-row" data-task={t.title}>
      <button type="button" className="board-check" title="Done - tick it off" aria-label="Done - tick it off" onClick={() => void done(t)} />
      <span className="cal-dot" style={{ background: colourOf(data?.workspaces ?? [], t.workspaceId) }} />
      <span className="plan-swatch" style={{ background: swatchOf(t.priority) }} />
      <div className="plan-row-main">
        <div>
          <Name text={t.title} />
        </div>
        {(second ?? progressLine(t)) && <div className="cal-muted plan-second">{plainName(second ?? progressLine(t) ?? "")}</div>}
      </div>
      {kind === "today" ? (
        <>
          <input
            key={`${t.id}-${t.todayBiteMinutes ?? ""}`}
            className="plan-mins"
            title="Minutes you'll give this today - the day counts this bite, not the task's total"
            aria-label={`Minutes today for ${plainName(t.title)}`}
            defaultValue={biteMinutes(t, 30, dayStart)}
            onBlur={(e) => void setBite(t, e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
          />
          <span className="cal-muted">m today</span>
          <Button size="sm" title="Not today - move to tomorrow" onClick={() => void defer(t)}>
            Not today
          </Button>
        </>
      ) : (
        <>
          {t.todayBiteMinutes != null ? (
            <span className="cal-muted" title="Planned bite for its day">
              {formatMinutes(t.todayBiteMinutes)}
            </span>
          ) : t.estimateMinutes ? (
            <span className="cal-muted" title="Estimate">
              {formatMinutes(t.estimateMinutes)}
            </span>
          ) : (
            <span className="cal-muted">-</span>
          )}
          <Button size="sm" onClick={() => void toToday(t)}>
            + Today
          </Button>
          <Button size="sm" title="Move to tomorrow" onClick={() => void defer(t)}>
            → Tomorrow
          </Button>
        </>
      )}
    </div>
  );

  let body;
  if (failed) body = <p className="cal-muted">Couldn't gather your tasks. Try again in a moment.</p>;
  else if (!data) body = <p className="cal-muted">Gathering your tasks…</p>;
  else {
    const { lists } = data;
    const planned = data.eventMins + lists.dueToday.reduce((n, t) => n + biteMinutes(t, 30, dayStart), 0);
    const workDay = data.day ?? 0;
    const cap = capacity(planned, Math.max(1, workDay));
    const nowUnix = Math.floor(now.getTime() / 1000);
    const overdue = chaseList(data.invoices, nowUnix);
    const offDay = data.away || data.day === null;
    const backlog = showAll ? lists.backlog : lists.backlog.slice(0, BACKLOG_SHOWN);
    body = (
      <>
        {offDay ? (
          <section className="plan-section">
            <strong>{data.away ? "You're out of the office today!" : "Today's a non-working day."}</strong>
            <p>Go and do something else - this will all be here tomorrow!</p>
          </section>
        ) : (
          <section className="plan-section" data-testid="capacity">
            <div className="plan-cap-line">
              <span>
                Planned {formatMinutes(planned)} of {formatMinutes(workDay)}
              </span>
              <span style={{ color: cap.colour }}>{cap.label}</span>
            </div>
            <div className="pv-bar">
              <span style={{ width: `${cap.pct}%`, background: cap.colour }} />
            </div>
            {cap.over && <p className="cal-muted">That's more than today's working hours - consider letting the lighter tasks wait until tomorrow.</p>}
          </section>
        )}
        {overdue.length > 0 && (
          <section className="plan-section">
            <h3>Chase up</h3>
            {overdue.map(({ inv: i, days }) => (
              <div key={i.id} className="plan-row" data-testid="chase-row">
                <span>
                  <span className="plan-invoice-icon" aria-hidden="true">
                    ▤
                  </span>{" "}
                  {plainName(`${i.number || "Invoice"} · ${nameOf(data.workspaces, i.wsId) ?? "Client"}`)}
                  <span className="cal-muted"> · {days}d overdue</span>
                </span>
                <span className="plan-amount">{labelledMoney(i.totalMinor, i.currency)}</span>
                <Button size="sm" title="It's been paid - clear it" onClick={() => void paid(i)}>
                  Paid
                </Button>
              </div>
            ))}
            <p className="cal-muted">Open Invoices from the Home screen to send a reminder.</p>
          </section>
        )}
        {(data.dueCount > 0 || data.invites.length > 0 || data.unread > 0) && (
          <section className="plan-section">
            <h3>First glance</h3>
            {data.dueCount > 0 && (
              <div className="plan-row">
                <span>
                  {data.dueCount} {data.dueCount === 1 ? "item" : "items"} due or overdue
                </span>
                <Button size="sm" title="Open the calendar's review strip" onClick={() => (onReviewCalendar ? onReviewCalendar() : onClose())}>
                  Review on the calendar
                </Button>
              </div>
            )}
            {data.invites.map((i) => (
              <div key={i.id} className="plan-row">
                <span>
                  Invite: <Name text={i.title} /> {i.startUnix != null && new Date(i.startUnix * 1000).toLocaleString(undefined, { weekday: "short", hour: "2-digit", minute: "2-digit" })}
                </span>
                <Button size="sm" onClick={() => void answer(i.id, true)}>
                  Accept
                </Button>
                <Button size="sm" onClick={() => void answer(i.id, false)}>
                  Decline
                </Button>
              </div>
            ))}
            {data.unread > 0 && (
              <div className="plan-row">
                {data.unread} unread message{data.unread > 1 ? "s" : ""} waiting in Chat
              </div>
            )}
          </section>
        )}
        <section className="plan-section" data-testid="plan-today">
          <h3>
            Today <span className="cal-muted">{lists.dueToday.length}</span>
          </h3>
          {lists.dueToday.length === 0 ? <p className="cal-muted">Nothing on today yet - pull a few in from below.</p> : lists.dueToday.map((t) => row(t, "today"))}
        </section>
        {lists.inFlight.length > 0 && (
          <section className="plan-section">
            <h3>
              In flight <span className="cal-muted">{lists.inFlight.length}</span>
            </h3>
            <p className="cal-muted">Project work you've started but not finished - a good first claim on any spare time today.</p>
            {lists.inFlight.map((t) => row(t, "other", `${t.projectId ? data.projects.get(t.projectId) ?? "" : ""} · ${startedAgo(t.startedAtUnix, now)}`))}
          </section>
        )}
        {lists.rolledOver.length > 0 && (
          <section className="plan-section">
            <h3>Picking up where you left off</h3>
            <p className="cal-muted">
              {lists.rolledOver.length} {lists.rolledOver.length === 1 ? "task" : "tasks"} slipped - pull in what matters, let the rest wait. Nothing's lost.
            </p>
            {lists.rolledOver.map((t) => row(t, "other"))}
          </section>
        )}
        <section className="plan-section" data-testid="plan-backlog">
          <h3>
            Backlog <span className="cal-muted">· by urgency</span>
          </h3>
          {backlog.map((t) => row(t, "other"))}
          {lists.backlog.length > BACKLOG_SHOWN && (
            <button type="button" className="tag-link" onClick={() => setShowAll(!showAll)}>
              {showAll ? "Show less" : `Show ${lists.backlog.length - BACKLOG_SHOWN} more`}
            </button>
          )}
        </section>
        <footer className="plan-foot">
          <span className="cal-muted">
            {offDay ? "Enjoy your day - nothing's due of you" : `${lists.dueToday.length} planned · ${formatMinutes(Math.max(0, workDay - planned))} free`}
          </span>
          <Button variant="primary" onClick={onClose}>
            Start my day
          </Button>
        </footer>
      </>
    );
  }

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      size="lg"
      testId="morning-plan"
      eyebrow={`${greeting(now)}${name}`}
      title="Plan your day"
    >
      <p className="cal-muted">{now.toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })} · a few good minutes now, and the whole day flows.</p>
      {body}
    </Dialog>
  );
}
