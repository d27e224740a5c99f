// "Wind down": four steps at the end of the day - what got done, what is still open,
// thoughts jotted down as tasks for the next working day, and goodbye.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { liveBackend } from "../../bridge/backend";
import { useDayNow } from "../../model/planner/dayNow";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { labelledMoney } from "../../ui/currency";
import {
  biteMinutes,
  captureLines,
  dayStartUnix,
  localDate,
  nextMidnightUnix,
  nextWorkingDay,
  chaseList,
  chaseTitle,
  remainingEstimate,
  startedAgo,
  typedMinutes,
  type Invoice,
  type PlanTask,
} from "../../model/planner/logic";
import { colourOf, nameOf, readFirstName, readInvoices, readProjectNames, readWorkspaces, soft, type PlannerWorkspace } from "./sources";
import "./planner.css";
import { Name, plainName } from "../../ui/Name";
import { todayMinutes, todayMinutesText } from "../../model/workspaces/timeToday";

interface Summary {
  completedToday: PlanTask[];
  unfinishedToday: PlanTask[];
  inFlight: PlanTask[];
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function WindDown({ workspaceId, onClose, be = liveBackend }: { workspaceId: string | null; onClose(): void; be?: Backend }) {
  const now = useDayNow();
  const today = localDate(now);
  const dayStart = dayStartUnix(now);
  const next = nextWorkingDay(now);
  const weekday = now.toLocaleDateString(undefined, { weekday: "long" });
  const [sum, setSum] = useState<Summary | null>(null);
  const [failed, setFailed] = useState(false);
  const [workspaces, setWorkspaces] = useState<PlannerWorkspace[]>([]);
  const [projects, setProjects] = useState<Map<string, string>>(new Map());
  const [invoices, setInvoices] = useState<Invoice[]>([]);
  const [firstName, setFirstName] = useState("");
  const [tracked, setTracked] = useState<{ ws: PlannerWorkspace; seconds: number }[]>([]);
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [doneToday, setDoneToday] = useState<Record<string, number>>({});
  const [text, setText] = useState("");
  const [added, setAdded] = useState(0);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [s, wss, ps, invs, name] = await Promise.all([
          be.invoke<Summary>("shutdown_summary", { workspaceId, today, dayStartUnix: dayStart, dayEndUnix: nextMidnightUnix(now) }),
          readWorkspaces(be),
          readProjectNames(be),
          readInvoices(be),
          readFirstName(be),
        ]);
        if (!live) return;
        setSum(s);
        setWorkspaces(wss);
        setProjects(ps);
        setInvoices(invs);
        setFirstName(name);
        const times = await Promise.all(wss.map(async (ws) => ({ ws, seconds: Number(await soft<number>(be, "get_time_today", { workspaceId: ws.id }, 0)) || 0 })));
        if (live) setTracked(times.filter((t) => t.seconds > 0).sort((a, b) => b.seconds - a.seconds));
      } catch {
        if (live) setFailed(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [be, workspaceId, today, dayStart, now]);

  const minutesDone = (t: PlanTask) => doneToday[t.id] ?? Math.min(biteMinutes(t, 0, dayStart), remainingEstimate(t));
  const complete = async (t: PlanTask) => {
    await be.invoke("complete_entry", { id: t.id, done: true });
    setSum((s) => s && { completedToday: [t, ...s.completedToday], unfinishedToday: s.unfinishedToday.filter((x) => x.id !== t.id), inFlight: s.inFlight.filter((x) => x.id !== t.id) });
  };
  const roll = async (t: PlanTask) => {
    await be.invoke("defer_entry", { id: t.id, toDate: next.date, consumeMinutes: t.estimateMinutes ? minutesDone(t) : null });
    setSum((s) => s && { ...s, unfinishedToday: s.unfinishedToday.filter((x) => x.id !== t.id) });
  };
  const rollFlight = async (t: PlanTask) => {
    await be.invoke("defer_entry", { id: t.id, toDate: next.date, consumeMinutes: null });
    setSum((s) => s && { ...s, inFlight: s.inFlight.filter((x) => x.id !== t.id) });
  };
  const rollAll = async () => {
    if (!sum) return;
    setBusy(true);
    try {
      for (const t of sum.unfinishedToday) await roll(t);
    } finally {
      setBusy(false);
    }
  };
  const capture = async () => {
    setBusy(true);
    try {
      let n = 0;
      for (const title of captureLines(text)) {
        await be.invoke("create_entry", { input: { type: "task", title, priority: 0, workspaceId, plannedDate: next.date } });
        n++;
      }
      setAdded((a) => a + n);
      setText("");
      return true;
    } catch {
      return false;
    } finally {
      setBusy(false);
    }
  };
  const close = async () => {
    if (step === 2 && text.trim()) await capture();
    onClose();
  };
  // A failed call leaves the row where it is.
  const paid = async (inv: Invoice) => {
    if (!(await be.invoke("set_invoice_paid", { id: inv.id, paid: true }).then(() => true, () => false))) return;
    setInvoices((l) => l.filter((i) => i.id !== inv.id));
  };

  const nowUnix = Math.floor(now.getTime() / 1000);
  const overdue = chaseList(invoices, nowUnix);
  // Each workspace's minutes as its card on home shows them, and their sum.
  const trackedMins = tracked.reduce((n, t) => n + todayMinutes(t.seconds), 0);

  let body;
  if (failed) body = <p className="cal-muted">Couldn't look back over your day. Try again in a moment.</p>;
  else if (!sum) body = <p className="cal-muted">Looking back over your day…</p>;
  else if (step === 0) {
    const planned = sum.completedToday.reduce((n, t) => n + (t.todayBiteMinutes ?? 0), 0);
    body = (
      <section className="plan-section" data-testid="wind-step-0">
        <h3>That's {weekday} wrapped.</h3>
        <p>{sum.completedToday.length > 0 ? "Take a moment to enjoy what got done." : "Take a moment to make sure anything you missed gets rescheduled."}</p>
        {sum.completedToday.length > 0 && (
          <>
            <p>
              You finished {sum.completedToday.length} {plural(sum.completedToday.length, "task", "tasks")} today
              {planned > 0 && ` · about ${planned}m of planned work`}. Nice work.
            </p>
            {sum.completedToday.map((t) => (
              <div key={t.id} className="plan-row">
                <span className="cal-dot" style={{ background: colourOf(workspaces, t.workspaceId) }} />
                <s>
                  <Name text={t.title} />
                </s>
              </div>
            ))}
          </>
        )}
        {trackedMins > 0 && (
          <>
            <p>You tracked {todayMinutesText(trackedMins)} today</p>
            {tracked.slice(0, 4).map((t) => (
              <div key={t.ws.id} className="plan-row">
                <span className="cal-dot" style={{ background: colourOf(workspaces, t.ws.id) }} />
                <Name text={t.ws.name} />
                <span className="cal-muted">{todayMinutesText(todayMinutes(t.seconds))}</span>
              </div>
            ))}
          </>
        )}
      </section>
    );
  } else if (step === 1) {
    const u = sum.unfinishedToday;
    const f = sum.inFlight;
    body = (
      <section className="plan-section" data-testid="wind-step-1">
        {u.length > 0 && (
          <>
            <p>
              {u.length} planned for today {plural(u.length, "is", "are")} still open. Roll {plural(u.length, "it", "them")} to tomorrow so {plural(u.length, "it's", "they're")} off your mind -
              nothing's lost.
            </p>
            {u.map((t) => (
              <div key={t.id} className="plan-row" data-task={t.title}>
                <span className="cal-dot" style={{ background: colourOf(workspaces, t.workspaceId) }} />
                <div className="plan-row-main">
                  <div>
                    <Name text={t.title} />
                  </div>
                  {t.estimateMinutes && t.doneMinutes ? (
                    <div className="cal-muted plan-second">
                      {t.doneMinutes}m of {t.estimateMinutes}m done
                    </div>
                  ) : null}
                </div>
                {t.estimateMinutes ? (
                  <>
                    <input
                      className="plan-mins"
                      title="How much of it you actually did today - it comes off the task's estimate as it rolls"
                      aria-label={`Minutes done today on ${plainName(t.title)}`}
                      defaultValue={minutesDone(t)}
                      onBlur={(e) => {
                        const n = typedMinutes(e.target.value);
                        if (n !== null) setDoneToday((d) => ({ ...d, [t.id]: n }));
                      }}
                    />
                    <span className="cal-muted">m done</span>
                  </>
                ) : null}
                <Button size="sm" title="Actually done - tick it off" disabled={busy} onClick={() => void complete(t)}>
                  ✓ Done
                </Button>
                <Button size="sm" disabled={busy} onClick={() => void roll(t)}>
                  → Tomorrow
                </Button>
              </div>
            ))}
            <Button disabled={busy} onClick={() => void rollAll()}>
              Roll all to tomorrow
            </Button>
          </>
        )}
        {f.length > 0 && (
          <>
            <p>
              You're still mid-way through {f.length} project {plural(f.length, "task", "tasks")}. Pop {plural(f.length, "it", "them")} in tomorrow's diary so the momentum carries over.
            </p>
            {f.map((t) => (
              <div key={t.id} className="plan-row" data-task={t.title}>
                <span className="cal-dot" style={{ background: colourOf(workspaces, t.workspaceId) }} />
                <div className="plan-row-main">
                  <div>
                    <Name text={t.title} />
                  </div>
                  <div className="cal-muted plan-second">
                    {plainName(t.projectId ? projects.get(t.projectId) ?? "" : "")} · {startedAgo(t.startedAtUnix, now)}
                  </div>
                </div>
                <Button size="sm" title="Actually done - tick it off" disabled={busy} onClick={() => void complete(t)}>
                  ✓ Done
                </Button>
                <Button size="sm" title="Plan it for tomorrow" disabled={busy} onClick={() => void rollFlight(t)}>
                  → Tomorrow
                </Button>
              </div>
            ))}
          </>
        )}
        {u.length === 0 && f.length === 0 && <p>Nothing left hanging - lovely.</p>}
        {overdue.length > 0 && (
          <>
            <p>{chaseTitle(overdue.length)}</p>
            {overdue.slice(0, 4).map(({ inv: i, days }) => (
              <div key={i.id} className="plan-row" data-testid="chase-row">
                <span>
                  {plainName(`${i.number || "Invoice"} · ${nameOf(workspaces, i.wsId) ?? "Client"}`)} · {days}d
                </span>
                <span className="plan-amount">{labelledMoney(i.totalMinor, i.currency)}</span>
                <Button size="sm" title="Paid today - clear it" onClick={() => void paid(i)}>
                  Paid
                </Button>
              </div>
            ))}
            <p className="cal-muted">Nothing to be done about it now, I'll remind you in the morning.</p>
          </>
        )}
      </section>
    );
  } else if (step === 2) {
    body = (
      <section className="plan-section" data-testid="wind-step-2">
        <p>Stuff on your mind? Just jot it down here, one thing per line, and I'll add each one to {next.spoken}'s plan as a task - so you can forget about it tonight.</p>
        <textarea className="plan-capture" aria-label="Thoughts" rows={5} value={text} onChange={(e) => setText(e.target.value)} />
      </section>
    );
  } else {
    body = (
      <section className="plan-section" data-testid="wind-step-3">
        <h3>Your day is done!</h3>
        <p>We've got everything ready for you {next.spoken}, so feel free to shut down and enjoy your evening. Bye!</p>
        {added > 0 && (
          <p>
            {added} {plural(added, "thought", "thoughts")} added to {next.spoken}'s plan.
          </p>
        )}
      </section>
    );
  }

  return (
    <Dialog open onOpenChange={(o) => !o && void close()} size="lg" testId="wind-down" eyebrow={`Good evening${firstName ? `, ${firstName}` : ""}`} title="Wind down">
      <p className="cal-muted">That's a wrap on {weekday} - take a breath, and let's look back.</p>
      {body}
      {sum && (
        <footer className="plan-foot">
          <span className="plan-dots" aria-label={`Step ${step + 1} of 4`}>
            {[0, 1, 2, 3].map((i) => (
              <span key={i} className={i === step ? "plan-dot is-on" : "plan-dot"} />
            ))}
          </span>
          {(step === 1 || step === 2) && (
            <Button disabled={busy} onClick={() => setStep(step - 1)}>
              Back
            </Button>
          )}
          {step < 2 && (
            <Button variant="primary" disabled={busy} onClick={() => setStep(step + 1)}>
              Next
            </Button>
          )}
          {step === 2 && (
            <Button variant="primary" disabled={busy} onClick={() => void capture().then((ok) => ok && setStep(3))}>
              Capture &amp; continue
            </Button>
          )}
          {step === 3 && (
            <Button variant="primary" onClick={onClose}>
              Goodnight
            </Button>
          )}
        </footer>
      )}
    </Dialog>
  );
}
