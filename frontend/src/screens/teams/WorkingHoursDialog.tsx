// "My working hours": the zone, the day's start and end and the working days that others
// see as free/busy when they look for a meeting time.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { KeptPlace } from "../../ui/KeptPlace";
import { Dialog } from "../../ui/Dialog";
import { computerZone, type Availability } from "../../model/teams/availability";
import { failText } from "./common";
import { TimeField } from "../../ui/TypedField";

const DAYS: ReadonlyArray<[number, string]> = [
  [1, "Mon"],
  [2, "Tue"],
  [3, "Wed"],
  [4, "Thu"],
  [5, "Fri"],
  [6, "Sat"],
  [0, "Sun"],
];

export const fallbackAvailability = (): Availability => ({ tz: computerZone(), workStart: "09:00", workEnd: "17:30", workDays: [1, 2, 3, 4, 5] });

export function WorkingHoursDialog({ be, onClose }: { be: Backend; onClose(): void }) {
  const [record, setRecord] = useState<Availability | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    be.invoke<{ availability?: unknown; isDefault?: unknown }>("get_my_availability").then(
      (r) => {
        const a = r?.availability && typeof r.availability === "object" && !Array.isArray(r.availability) ? (r.availability as Availability) : fallbackAvailability();
        setRecord(r?.isDefault === true ? { ...a, tz: computerZone() } : a);
      },
      () => setRecord(fallbackAvailability()),
    );
  }, [be]);

  const days = Array.isArray(record?.workDays) ? (record!.workDays as unknown[]).filter((d): d is number => Number.isInteger(d)) : [];
  const text = (k: string) => (typeof record?.[k] === "string" ? (record[k] as string) : "");
  const set = (patch: Partial<Availability>) => setRecord((r) => r && { ...r, ...patch });

  const save = async () => {
    if (!record) return;
    setSaving(true);
    setError(null);
    try {
      await be.invoke("set_my_availability", { availability: record });
      onClose();
    } catch (e) {
      setError(failText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title="My working hours"
      size="sm"
      testId="working-hours"
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!record || saving} onClick={() => void save()}>
            <KeptPlace shown={saving ? 1 : 0}>{["Save", "Saving…"]}</KeptPlace>
          </Button>
        </>
      }
    >
      <p className="team-subtitle">Used to find meeting times that fit everyone. Only your free/busy is ever shared, never event details.</p>
      {!record ? (
        <p className="home-status">Loading…</p>
      ) : (
        <>
          <label className="field-label" htmlFor="wh-tz">
            Timezone
          </label>
          <input id="wh-tz" className="input" value={text("tz")} onChange={(e) => set({ tz: e.target.value })} />
          <div className="team-find-row">
            <label className="field-label">
              Start <TimeField required value={text("workStart")} onChange={(v) => set({ workStart: v })} />
            </label>
            <label className="field-label">
              End <TimeField required value={text("workEnd")} onChange={(v) => set({ workEnd: v })} />
            </label>
          </div>
          <span className="field-label">Working days</span>
          <span className="segmented" role="group" aria-label="Working days">
            {DAYS.map(([d, label]) => (
              <button
                key={d}
                type="button"
                aria-pressed={days.includes(d)}
                className={days.includes(d) ? "is-on" : ""}
                onClick={() => set({ workDays: days.includes(d) ? days.filter((x) => x !== d) : [...days, d].sort() })}
              >
                {label}
              </button>
            ))}
          </span>
        </>
      )}
      {error && (
        <p className="team-banner" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
