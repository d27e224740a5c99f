// "Find a time": who is required, how long, between which dates, and the times that suit
// everyone, with each person's days on a strip. The opener does its own work with the
// picked slot (the calendar opens an event, chat and capacity the booking form).
import { useEffect, useMemo, useRef, useState } from "react";
import { Dialog } from "../../ui/Dialog";
import {
  computerZone, DAY_COLOURS, DAY_TIPS, dayStatuses, findSlots, midnight, type FreeBusyFetcher, type FreeBusyPerson, type Person,
} from "../../model/teams/availability";
import { failText } from "./common";
import "./teams.css";
import { DateField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

export { teamFetcher, type FreeBusyFetcher, type Person } from "../../model/teams/availability";

export interface FindTimeDialogProps {
  people: readonly Person[];
  myAccountId: string | null;
  fetcher: FreeBusyFetcher;
  initialSelection?: readonly string[];
  // "YYYY-MM-DD" in the computer's zone.
  initialFrom?: string;
  initialTo?: string;
  // Null leaves the slots as information only (nothing the opener could book with).
  onPick: ((slot: { startUnix: number; endUnix: number }, chosen: string[]) => void) | null;
  onClose(): void;
}

const DURATIONS = [15, 30, 45, 60];

export function dateText(unix: number, zone = computerZone()): string {
  const f = new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" });
  return f.format(new Date(unix * 1000));
}

function parseDate(text: string): { year: number; month: number; day: number } | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return m ? { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) } : null;
}

export const slotDate = (unix: number) =>
  new Date(unix * 1000).toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short", timeZone: computerZone() });
export const clock = (unix: number) => {
  const d = new Date(unix * 1000);
  return d.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hour12: false, timeZone: computerZone() });
};

export function FindTimeDialog(p: FindTimeDialogProps) {
  const zone = computerZone();
  const now = Math.floor(Date.now() / 1000);
  const today = parseDate(dateText(now, zone))!;
  const [chosen, setChosen] = useState<string[]>(() => (p.initialSelection && p.initialSelection.length > 0 ? [...p.initialSelection] : p.people.map((x) => x.accountId)));
  const [minutes, setMinutes] = useState(30);
  const [fromText, setFromText] = useState(p.initialFrom ?? dateText(midnight(today, zone, 1), zone));
  const [toText, setToText] = useState(p.initialTo ?? dateText(midnight(today, zone, 15), zone));
  const [withinHours, setWithinHours] = useState(true);
  const [people, setPeople] = useState<FreeBusyPerson[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(0);

  const fd = parseDate(fromText);
  const td = parseDate(toText);
  const from = fd ? midnight(fd, zone) : NaN;
  const to = td ? midnight(td, zone, 1) - 1 : NaN;
  const spanOk = Number.isFinite(from) && Number.isFinite(to) && to > from;
  const key = JSON.stringify([chosen, from, to]);

  useEffect(() => {
    const n = ++asked.current;
    if (chosen.length === 0 || !spanOk) {
      setChecking(false);
      return;
    }
    setChecking(true);
    const t = setTimeout(() => {
      p.fetcher(chosen, from, to).then(
        (list) => {
          if (n !== asked.current) return;
          setPeople(list);
          setError(null);
          setChecking(false);
        },
        (e) => {
          if (n !== asked.current) return;
          setError(failText(e));
          setChecking(false);
        },
      );
    }, 250);
    return () => clearTimeout(t);
    // `key` stands for the selection and the span
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const wanted = useMemo(() => (people ?? []).filter((x) => chosen.includes(x.accountId)), [people, chosen]);
  const slots = useMemo(() => (spanOk ? findSlots(wanted, from, to, minutes * 60, withinHours, zone) : []), [wanted, from, to, minutes, withinHours, zone, spanOk]);
  const labelOf = (id: string) => p.people.find((x) => x.accountId === id)?.label ?? id;

  return (
    <Dialog open onOpenChange={(o) => !o && p.onClose()} title="Find a time" size="lg" testId="find-time-dialog">
      <div className="field">
        <span className="field-label">Who's required</span>
        <div className="team-chips">
          {p.people.map((x) => {
            const on = chosen.includes(x.accountId);
            return (
              <button
                key={x.accountId}
                type="button"
                className={on ? "chip team-chip is-on" : "chip team-chip"}
                aria-pressed={on}
                onClick={() => setChosen((c) => (on ? c.filter((y) => y !== x.accountId) : [...c, x.accountId]))}
              >
                {plainName(x.label)}
                {x.accountId === p.myAccountId ? " (you)" : ""}
              </button>
            );
          })}
        </div>
      </div>
      <div className="team-find-row">
        <div className="field">
          <span className="field-label">Duration</span>
          <span className="segmented" role="group" aria-label="Duration">
            {DURATIONS.map((d) => (
              <button key={d} type="button" aria-pressed={minutes === d} className={minutes === d ? "is-on" : ""} onClick={() => setMinutes(d)}>
                {d}m
              </button>
            ))}
          </span>
        </div>
        <div className="field">
          <span className="field-label">Between</span>
          <span className="team-dates">
            <DateField
              required
              aria-label="From"
              value={fromText}
              onChange={(v) => {
                setFromText(v);
                if (v > toText) setToText(v);
              }}
            />
            <DateField required aria-label="To" value={toText} onChange={(v) => v >= fromText && setToText(v)} />
          </span>
        </div>
        <label className="team-check">
          <input type="checkbox" checked={withinHours} onChange={(e) => setWithinHours(e.target.checked)} />
          Within everyone's working hours
        </label>
      </div>

      {chosen.length > 0 && people && spanOk && (
        <AvailabilityStrip people={wanted} labelOf={labelOf} from={from} to={to} duration={minutes * 60} withinHours={withinHours} zone={zone} />
      )}

      <div className="team-find-result" aria-live="polite">
        {chosen.length === 0 ? (
          <p className="home-status">Pick at least one person.</p>
        ) : checking ? (
          <p className="home-status">Checking calendars…</p>
        ) : error ? (
          <p className="team-banner" role="alert">
            {error}
          </p>
        ) : people === null ? null : slots.length === 0 ? (
          <div className="home-status">
            <p>No slot works for everyone in this window.</p>
            <p className="team-muted">Try a longer date range, a shorter meeting, or fewer people.</p>
          </div>
        ) : (
          <>
            <h3 className="group-title">
              {slots.length} {slots.length === 1 ? "time" : "times"} everyone's free
            </h3>
            <ul className="team-plain-list" aria-label="Free times">
              {slots.map((s) => {
                const body = (
                  <>
                    <span>{slotDate(s)}</span>
                    <span>
                      {clock(s)} – {clock(s + minutes * 60)}
                    </span>
                    <span className="team-pill team-pill-free">all {chosen.length} free</span>
                  </>
                );
                return (
                  <li key={s} data-testid="slot-row">
                    {p.onPick ? (
                      <button type="button" className="team-pick" onClick={() => p.onPick!({ startUnix: s, endUnix: s + minutes * 60 }, chosen)}>
                        {body}
                      </button>
                    ) : (
                      <span className="team-pick">{body}</span>
                    )}
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </div>
    </Dialog>
  );
}

function AvailabilityStrip(p: { people: FreeBusyPerson[]; labelOf(id: string): string; from: number; to: number; duration: number; withinHours: boolean; zone: string }) {
  const rows = p.people.map((x) => ({ id: x.accountId, days: dayStatuses(x, p.from, p.to, p.duration, p.withinHours, p.zone) }));
  const days = rows[0]?.days ?? [];
  const every = days.length <= 21 ? 1 : 2;
  return (
    <section className="team-strip" aria-label="Everyone's availability">
      <h3 className="group-title">Everyone's availability</h3>
      {rows.map((r) => (
        <div key={r.id} className="team-strip-row">
          <Name className="team-strip-name" text={p.labelOf(r.id)} />
          <span className="team-strip-days">
            {r.days.map((d) => (
              <span key={d.start} className="team-strip-day" style={{ background: DAY_COLOURS[d.state] }} title={`${slotDate(d.start)} - ${DAY_TIPS[d.state]}`} />
            ))}
          </span>
        </div>
      ))}
      <div className="team-strip-row">
        <span className="team-strip-name" />
        <span className="team-strip-days">
          {days.map((d, i) => (
            <span key={d.start} className="team-strip-num">
              {i % every === 0 ? new Date(d.start * 1000).toLocaleDateString("en-GB", { day: "numeric", timeZone: p.zone }) : ""}
            </span>
          ))}
        </span>
      </div>
      <p className="team-legend">
        <span style={{ background: DAY_COLOURS.free }} /> free <span style={{ background: DAY_COLOURS.partial }} /> tight{" "}
        <span style={{ background: DAY_COLOURS.busy }} /> busy
      </p>
    </section>
  );
}

