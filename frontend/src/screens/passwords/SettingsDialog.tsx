import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { COPIED_SECRET, useSecretCopy } from "../../model/vault/clipboard";
import { vaultCalls, type VaultSettings } from "../../model/vault/vault";
import { asText } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { KeptPlace } from "../../ui/KeptPlace";
import { CheckField, PasswordField } from "../../ui/PasswordField";
import {
  AUTOLOCK_CHOICES,
  autolockLabel,
  CHANGE_SHORT_TEXT,
  newPasswordProblem,
  RESET_TEXT,
  resetAllowed,
  STAY_UNLOCKED_HINT,
  vaultSyncLine,
} from "./vaultText";

type Action = "stay" | "autolock" | "change" | "regenerate" | "reset";

// The vault's settings: staying unlocked on this device, the auto-lock time, a new master
// password, a new recovery key, and the reset. `onReset` runs after a reset, once closed.
export function SettingsDialog({
  be,
  open,
  lastSyncMs = null,
  onClose,
  onReset,
}: {
  be: Backend;
  open: boolean;
  lastSyncMs?: number | null;
  onClose(): void;
  onReset(): void;
}) {
  const calls = vaultCalls(be);
  const [settings, setSettings] = useState<VaultSettings | null>(null);
  const [running, setRunning] = useState<Action | null>(null);
  const busy = useRef(false);
  const [errors, setErrors] = useState<Partial<Record<Action, string>>>({});
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [changed, setChanged] = useState(false);
  const [keyPassword, setKeyPassword] = useState("");
  const [newKey, setNewKey] = useState<string | null>(null);
  const keyCopy = useSecretCopy(be);
  const forgetCopy = keyCopy.forget;
  const [typed, setTyped] = useState("");

  const load = useCallback(() => {
    vaultCalls(be)
      .settings()
      .then(setSettings)
      .catch(() => {});
  }, [be]);
  useEffect(() => {
    if (!open) return;
    setSettings(null);
    setErrors({});
    setChanged(false);
    setNewKey(null);
    forgetCopy();
    setTyped("");
    load();
  }, [open, load, forgetCopy]);

  // One action at a time; its failure is shown under its own section.
  const run = async (action: Action, work: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    setRunning(action);
    setErrors((e) => ({ ...e, [action]: undefined }));
    try {
      await work();
    } catch (e) {
      setErrors((x) => ({ ...x, [action]: asText(e) }));
    } finally {
      busy.current = false;
      setRunning(null);
    }
  };

  const stayTicked = settings ? !settings.lockByDefault : false;
  const setStay = (ticked: boolean) =>
    run("stay", async () => {
      try {
        await calls.setLockByDefault(!ticked);
      } finally {
        load();
      }
    });
  const setAutolock = (mins: number) =>
    run("autolock", async () => {
      try {
        await calls.setAutolock(mins);
      } finally {
        load();
      }
    });
  const change = () => {
    setChanged(false);
    const problem = newPasswordProblem(next, CHANGE_SHORT_TEXT);
    if (problem) return setErrors((e) => ({ ...e, change: problem }));
    return run("change", async () => {
      await calls.changeMaster(current, next);
      setCurrent("");
      setNext("");
      setChanged(true);
    });
  };
  const regenerate = () =>
    run("regenerate", async () => {
      const key = await calls.regenerateRecoveryKey(keyPassword);
      setKeyPassword("");
      setNewKey(key);
    });
  const reset = () =>
    run("reset", async () => {
      await calls.reset();
      onClose();
      onReset();
    });

  const problem = (a: Action) =>
    errors[a] ? (
      <p className="field-error" role="alert">
        {errors[a]}
      </p>
    ) : null;

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()} title="Password settings" testId="vault-settings" size="md">
      <p className="field-hint" data-testid="vault-sync-line">
        {vaultSyncLine(lastSyncMs)}
      </p>
      <section className="pw-section">
        <CheckField label="Stay unlocked on this device" checked={stayTicked} disabled={!settings || running !== null} onChange={(t) => void setStay(t)} />
        <p className="field-hint">{STAY_UNLOCKED_HINT}</p>
        {problem("stay")}
        {settings?.lockByDefault && (
          <label className="pw-autolock">
            Auto-lock after{" "}
            <select
              className="input pw-select"
              value={settings.autolockMins}
              disabled={running !== null}
              onChange={(e) => void setAutolock(Number(e.target.value))}
            >
              {!AUTOLOCK_CHOICES.includes(settings.autolockMins as (typeof AUTOLOCK_CHOICES)[number]) && (
                <option value={settings.autolockMins}>{autolockLabel(settings.autolockMins)}</option>
              )}
              {AUTOLOCK_CHOICES.map((m) => (
                <option key={m} value={m}>
                  {autolockLabel(m)}
                </option>
              ))}
            </select>{" "}
            of inactivity
          </label>
        )}
        {problem("autolock")}
      </section>

      <section className="pw-section">
        <h2 className="pw-section-title">Change master password</h2>
        <PasswordField label="Current master password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        <PasswordField label="New master password" value={next} onChange={(e) => setNext(e.target.value)} />
        <Button disabled={running !== null || current === "" || next === ""} onClick={() => void change()}>
          {running === "change" ? "Changing…" : "Change master password"}
        </Button>
        {changed && <p className="pw-ok">Master password changed.</p>}
        {problem("change")}
      </section>

      <section className="pw-section">
        <h2 className="pw-section-title">Recovery key</h2>
        <p className="field-hint">Generate a new recovery key (invalidates the old one). Requires your master password.</p>
        <PasswordField label="Master password" value={keyPassword} onChange={(e) => setKeyPassword(e.target.value)} />
        <Button disabled={running !== null || keyPassword === ""} onClick={() => void regenerate()}>
          {running === "regenerate" ? "Generating…" : "Generate new recovery key"}
        </Button>
        {problem("regenerate")}
        {newKey && (
          <div className="pw-new-key" data-testid="new-recovery-key">
            <p>Your new recovery key (save it — the old one no longer works):</p>
            <code className="pw-key-line">{newKey}</code>
            <Button
              size="sm"
              onClick={() =>
                void keyCopy
                  .copy(newKey)
                  .catch((e: unknown) => setErrors((all) => ({ ...all, regenerate: e instanceof Error ? e.message : String(e) })))
              }
            >
              Copy
            </Button>
            <p className="pw-ok" role="status">
              <KeptPlace shown={keyCopy.copied ? 0 : null}>{[COPIED_SECRET]}</KeptPlace>
            </p>
          </div>
        )}
      </section>

      <section className="pw-section pw-danger">
        <h2 className="pw-section-title">Reset vault</h2>
        <p className="field-hint">{RESET_TEXT}</p>
        <input className="input" placeholder="Type RESET" aria-label="Type RESET" value={typed} onChange={(e) => setTyped(e.target.value)} />
        <Button variant="danger" disabled={!resetAllowed(typed, running !== null)} onClick={() => void reset()}>
          {running === "reset" ? "Resetting…" : "Reset vault everywhere"}
        </Button>
        {problem("reset")}
      </section>
    </Dialog>
  );
}
