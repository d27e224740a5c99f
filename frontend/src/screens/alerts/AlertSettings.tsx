// The "Alerts" section of the settings page "Notifications & Privacy". It edits the
// dialog's copy of the settings; "Save and Close" stores it.
import { Button } from "../../ui/Button";
import { playChime } from "./chime";

export const NOTIFICATION_MODES = [
  { value: "off", label: "Off" },
  { value: "visual", label: "Visual only" },
  { value: "sound", label: "Sound only" },
  { value: "both", label: "Both" },
] as const;

// The dialog's copy as this section reads it: a mode outside the four and a missing
// switch read as their defaults.
export function alertSettingsOf(settings: Record<string, unknown>): { mode: string; focusSilence: boolean } {
  const m = settings.notificationsMode;
  return {
    mode: NOTIFICATION_MODES.some((o) => o.value === m) ? (m as string) : "both",
    focusSilence: typeof settings.focusSilence === "boolean" ? settings.focusSilence : true,
  };
}

export const canPlay = (mode: string): boolean => mode === "sound" || mode === "both";

export function AlertSettings({ settings, onChange }: { settings: Record<string, unknown>; onChange(patch: Record<string, unknown>): void }) {
  const { mode, focusSilence } = alertSettingsOf(settings);
  return (
    <div className="card" data-testid="settings-alerts">
      <div className="card-title">Alerts</div>
      <div className="setting-row">
        <div>
          <div className="setting-label">Notifications</div>
          <div className="field-hint">How due-date and activity alerts reach you. The sound is a soft two-note chime - try it before you decide.</div>
        </div>
        <div className="alert-mode">
          <select className="input" aria-label="Notifications" value={mode} onChange={(e) => onChange({ notificationsMode: e.target.value })}>
            {NOTIFICATION_MODES.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <Button size="sm" disabled={!canPlay(mode)} onClick={() => playChime("alert")}>
            Play it
          </Button>
        </div>
      </div>
      <label className="setting-row toggle-row">
        <div>
          <div className="field-hint">During a Pomodoro focus session, reminders, chat and email alerts wait. When the session ends they arrive together in one list.</div>
        </div>
        <span className="toggle-with-label">
          <span>Enable DND During Pomodoro Sessions</span>
          <input
            type="checkbox"
            role="switch"
            className="switch"
            aria-label="Enable DND During Pomodoro Sessions"
            checked={focusSilence}
            onChange={(e) => onChange({ focusSilence: e.target.checked })}
          />
        </span>
      </label>
    </div>
  );
}
