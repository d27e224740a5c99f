// One person's week: working hours split into booked and free blocks; a click in a free
// block books a meeting there.
import { useState, type MouseEvent } from "react";
import { Dialog } from "../../ui/Dialog";
import { clickedStart, computerZone, dateIn, midnight, subtract, wallTimeAt, workingWindows, type Interval } from "../../model/teams/availability";
import type { CapacityRow } from "../../model/teams/availability";
import { clock, slotDate } from "./FindTimeDialog";

const DURATIONS = [15, 30, 45, 60];
const HOUR_PX = 36;

export function PersonWeekDialog(p: { row: CapacityRow; weekStart: number; canBook: boolean; onBook(slot: { startUnix: number; endUnix: number }): void; onClose(): void }) {
  const zone = computerZone();
  const [minutes, setMinutes] = useState(30);
  const first = dateIn(p.weekStart, zone);
  const days = Array.from({ length: 7 }, (_, i) => {
    const start = midnight(first, zone, i);
    const end = midnight(first, zone, i + 1);
    const windows = workingWindows(p.row.person.availability, start, end);
    const free = subtract(windows, p.row.person.busy);
    const booked = subtract(windows, free);
    return { start, windows, free, booked };
  });
  const all = days.flatMap((d) => d.windows);
  const hourOf = (t: number, startOfDay: number) => (t - startOfDay) / 3600;
  const localHour = (t: number) => {
    const w = wallTimeAt(t, zone);
    return w.hour + w.minute / 60;
  };
  const lo = all.length ? Math.floor(Math.min(...all.map(([s]) => localHour(s)))) : 9;
  const hi = all.length ? Math.ceil(Math.max(...all.map(([s, e]) => localHour(s) + (e - s) / 3600))) : 17.5;

  const click = (block: Interval) => (e: MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const f = r.height > 0 ? (e.clientY - r.top) / r.height : 0;
    const t = clickedStart(block, f, minutes * 60);
    if (t !== null) p.onBook({ startUnix: t, endUnix: t + minutes * 60 });
  };

  const place = (iv: Interval, dayStart: number) => ({ top: (hourOf(iv[0], dayStart) - lo) * HOUR_PX, height: ((iv[1] - iv[0]) / 3600) * HOUR_PX });

  return (
    <Dialog open onOpenChange={(o) => !o && p.onClose()} title={`${p.row.label} - week of ${slotDate(p.weekStart)}`} size="lg" testId="person-week">
      <p className="team-muted">Free slots are highlighted - click one to book · free/busy only</p>
      <span className="segmented" role="group" aria-label="Duration">
        {DURATIONS.map((d) => (
          <button key={d} type="button" aria-pressed={minutes === d} className={minutes === d ? "is-on" : ""} onClick={() => setMinutes(d)}>
            {d}m
          </button>
        ))}
      </span>
      {all.length === 0 ? (
        <p className="home-status">No working hours this week (away or days off).</p>
      ) : (
        <div className="week-grid" style={{ height: (hi - lo) * HOUR_PX + 24 }}>
          {days.map((d) => (
            <div key={d.start} className="week-day">
              <span className="week-day-name">{slotDate(d.start)}</span>
              <div className="week-day-body">
                {d.booked.map((b) => (
                  <span key={`b${b[0]}`} className="week-block is-busy" title="Busy" style={place(b, d.start)} />
                ))}
                {d.free.map((b) => (
                  <button
                    key={`f${b[0]}`}
                    type="button"
                    className="week-block is-free"
                    disabled={!p.canBook}
                    title={`Free ${clock(b[0])} - ${clock(b[1])}${p.canBook ? ` - click to book ${minutes} min` : ""}`}
                    style={place(b, d.start)}
                    onClick={click(b)}
                  />
                ))}
              </div>
            </div>
          ))}
        </div>
      )}
    </Dialog>
  );
}
