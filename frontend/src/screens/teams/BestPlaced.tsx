// "Who's best placed?": who has room for a regular commitment over the next four weeks,
// checked against everyone's calendars, and booking the fixed slots with that person.
import { useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { computerZone, neededHours, scorePeople, slotTime, type FixedSlot, type Score, type ScoreMode } from "../../model/teams/availability";
import type { CapacityRow } from "../../model/teams/availability";
import { failText } from "./common";
import { slotDate } from "./FindTimeDialog";
import { counted } from "../../ui/plural";
import { TimeField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

const DAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const DAY_PLURALS = ["Sundays", "Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays"];
const ORDER = [1, 2, 3, 4, 5, 6, 0];
const LENGTHS = [15, 30, 45, 60, 90, 120];
const MODES: ReadonlyArray<[ScoreMode, string, string, string]> = [
  ["week", "Per week", "Hours needed per week", "hours of free time needed, every week"],
  ["month", "Per month", "Hours needed per month", "hours of free time needed, across the month"],
  ["oneoff", "One-off", "Hours needed", "hours of free time needed, in one clear block"],
];

export interface BestPlacedProps {
  be: Backend;
  rows: readonly CapacityRow[];
  weeks: readonly number[];
  now: number;
  canBook: boolean;
  workspaceFor(accountId: string): string | null;
  onBooked(): void;
  onClose(): void;
}

export function BestPlacedDialog(p: BestPlacedProps) {
  const zone = computerZone();
  const [mode, setMode] = useState<ScoreMode>("week");
  const [hoursText, setHoursText] = useState("6");
  const [slots, setSlots] = useState<FixedSlot[]>([{ weekday: 1, time: "09:00", minutes: 30 }]);
  const [title, setTitle] = useState("Weekly standup");
  const [assigning, setAssigning] = useState<CapacityRow | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<CapacityRow | null>(null);
  const horizon = p.weeks.slice(1, 5);
  const needed = neededHours(hoursText);
  const fixed = mode === "oneoff" ? [] : slots;
  const scores = useMemo(
    () => scorePeople(p.rows.map((r) => r.person), horizon, mode, needed, fixed, p.now, zone),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [p.rows, mode, needed, JSON.stringify(fixed), p.now],
  );
  const rowOf = (s: Score) => p.rows[s.index];
  const qualifying = scores.filter((s) => s.qualifies).length;
  const modeRow = MODES.find((m) => m[0] === mode)!;
  const slotText = (s: FixedSlot) => `${DAY_NAMES[s.weekday]} ${s.time}`;

  const book = async () => {
    if (!assigning) return;
    const workspaceId = p.workspaceFor(assigning.accountId);
    if (!workspaceId) return;
    setBusy(true);
    setError(null);
    try {
      for (const s of slots) {
        const start = slotTime(horizon[0], s, zone);
        await p.be.invoke("create_entry", {
          input: {
            workspaceId,
            type: "event",
            title: title.trim() === "" ? "Weekly standup" : title.trim(),
            startUnix: start,
            endUnix: start + s.minutes * 60,
            allDay: false,
            tz: zone,
            recurrenceRule: "FREQ=WEEKLY",
            notes: `Required: ${assigning.label}`,
            attendees: [assigning.accountId],
          },
        });
      }
      setDone(assigning);
      setAssigning(null);
      p.onBooked();
    } catch (e) {
      setError(failText(e));
    } finally {
      setBusy(false);
    }
  };

  const chip = (text: string, good?: boolean) => (
    <span className={good === undefined ? "team-pill" : good ? "team-pill team-pill-free" : "team-pill team-pill-bad"}>{text}</span>
  );

  return (
    <Dialog open onOpenChange={(o) => !o && p.onClose()} title="Who's best placed?" size="lg" testId="best-placed">
      {done ? (
        <div className="team-note" role="status">
          <strong>Slot sent to {plainName(done.label)}</strong>
          <p>
            {plainName(done.label.split(/\s+/)[0])} now has a proposed booking in their calendar to accept or decline. You'll be notified the moment they respond.
          </p>
          <dl className="team-summary">
            <dt>Commitment</dt>
            <dd>
              {counted(needed, "hour")} per {mode === "month" ? "month" : "week"}
            </dd>
            <dt>Fixed slot{slots.length > 1 ? "s" : ""}</dt>
            <dd>{slots.map((s) => `${DAY_PLURALS[s.weekday]} · ${s.time} (${s.minutes} min)`).join(", ")}</dd>
            <dt>Horizon</dt>
            <dd>Next 4 weeks</dd>
            <dt>Assigned to</dt>
            <dd>
              <Name text={done.label} />
            </dd>
          </dl>
          <Button onClick={() => setDone(null)}>Allocate to someone else</Button> <Button variant="primary" onClick={p.onClose}>Done</Button>
        </div>
      ) : (
        <>
          <p className="team-muted">Checked against everyone's real calendars over the next 4 weeks</p>
          <span className="segmented" role="group" aria-label="Commitment">
            {MODES.map(([m, label]) => (
              <button key={m} type="button" aria-pressed={mode === m} className={mode === m ? "is-on" : ""} onClick={() => setMode(m)}>
                {label}
              </button>
            ))}
          </span>
          <label className="field-label">
            {modeRow[2]} <input className="input input-sm" inputMode="decimal" value={hoursText} onChange={(e) => setHoursText(e.target.value)} />
          </label>
          <p className="field-hint">{modeRow[3]}</p>
          {mode !== "oneoff" && (
            <div className="field">
              <span className="field-label">Fixed weekly slots</span>
              {slots.map((s, i) => (
                <div key={i} className="team-find-row">
                  <select className="input input-sm" aria-label="Weekday" value={s.weekday} onChange={(e) => setSlots((xs) => xs.map((x, j) => (j === i ? { ...x, weekday: Number(e.target.value) } : x)))}>
                    {ORDER.map((d) => (
                      <option key={d} value={d}>
                        {DAY_NAMES[d]}
                      </option>
                    ))}
                  </select>
                  <TimeField required aria-label="Time" value={s.time} onChange={(v) => setSlots((xs) => xs.map((x, j) => (j === i ? { ...x, time: v } : x)))} />
                  <select className="input input-sm" aria-label="Length" value={s.minutes} onChange={(e) => setSlots((xs) => xs.map((x, j) => (j === i ? { ...x, minutes: Number(e.target.value) } : x)))}>
                    {LENGTHS.map((m) => (
                      <option key={m} value={m}>
                        {m} min
                      </option>
                    ))}
                  </select>
                  <Button size="sm" variant="ghost" onClick={() => setSlots((xs) => xs.filter((_, j) => j !== i))}>
                    Remove slot
                  </Button>
                </div>
              ))}
              <Button size="sm" onClick={() => setSlots((xs) => [...xs, { weekday: 1, time: "09:00", minutes: 30 }])}>
                Add fixed slot
              </Button>
            </div>
          )}
          <label className="field-label">
            Title <input className="input input-sm" value={title} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <h3 className="group-title">
            {qualifying} of {scores.length} can take this on
          </h3>
          <ol className="team-plain-list best-list">
            {scores.map((s, i) => {
              const row = rowOf(s);
              return (
                <li key={s.accountId} data-testid="best-row">
                  <span className="best-rank">{s.qualifies ? i + 1 : ""}</span>
                  <span className="best-who">
                    <strong>
                      <Name text={row.label} />
                    </strong>
                    <span className="team-muted">{s.headline}</span>
                    <span className="team-chips">
                      {mode === "week" && chip(`${s.worstWeekH.toFixed(1)}h/wk free at worst`, s.worstWeekH >= needed)}
                      {mode === "month" && chip(`${s.totalFreeH.toFixed(1)}h free across the month`, s.totalFreeH >= needed)}
                      {mode === "month" && chip(`worst week ${s.worstWeekH.toFixed(1)}h`)}
                      {s.qualifies && needed > 0 && mode !== "oneoff" && chip(`${(s.measure - needed).toFixed(1)}h spare after this`)}
                      {fixed.map((f, k) => (
                        <span key={k}>{chip(`${slotText(f)} ${s.slotFailures[k] === null ? "✓ all 4 weeks" : `✗ w/c ${slotDate(s.slotFailures[k]!)}`}`, s.slotFailures[k] === null)}</span>
                      ))}
                      {chip(`longest clear run ${s.longestBlockH.toFixed(1)}h`, mode === "oneoff" ? s.longestBlockH >= needed : undefined)}
                      {s.tzDiffH !== 0 && chip(`${Math.abs(s.tzDiffH)}h ${s.tzDiffH > 0 ? "ahead of" : "behind"} you`)}
                      {!s.qualifies && s.shortfall > 0 && chip(`needs ${needed}h - ${s.shortfall.toFixed(1)}h short`, false)}
                    </span>
                  </span>
                  {s.qualifies && mode !== "oneoff" && slots.length > 0 && p.canBook && (
                    <Button size="sm" onClick={() => setAssigning(row)}>
                      Assign
                    </Button>
                  )}
                </li>
              );
            })}
          </ol>
          {assigning && (
            <div className="team-note" role="group" aria-label="Assign">
              <strong>
                Assign to {plainName(assigning.label)} - book the fixed slot{slots.length > 1 ? "s" : ""}
              </strong>
              <ul>
                {slots.map((s, i) => (
                  <li key={i}>
                    {slotText(s)} {s.minutes} min · starts w/c {slotDate(horizon[0])}
                  </li>
                ))}
              </ul>
              <Button variant="ghost" disabled={busy} onClick={() => setAssigning(null)}>
                Cancel
              </Button>{" "}
              <Button variant="primary" disabled={busy} onClick={() => void book()}>
                {busy ? "Booking…" : "Book recurring"}
              </Button>
            </div>
          )}
          {error && (
            <p className="team-banner" role="alert">
              {error}
            </p>
          )}
        </>
      )}
    </Dialog>
  );
}
