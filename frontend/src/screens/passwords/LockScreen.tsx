import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { vaultCalls, type VaultSettings } from "../../model/vault/vault";
import { Button } from "../../ui/Button";
import { CheckField, PasswordField } from "../../ui/PasswordField";
import { StrengthMeter } from "./StrengthMeter";
import { lockScreenText, newPasswordProblem, RECOVERY_SHORT_TEXT, sealedItemsText, vaultErrorText } from "./vaultText";
import "./passwords.css";

// The locked vault: the master password, or the recovery key with a new master password.
// `onUnlocked` runs once the vault is open.
export function LockScreen({
  be,
  sealedItems = null,
  onUnlocked,
  onSettings,
}: {
  be: Backend;
  sealedItems?: number | null;
  onUnlocked(): void;
  onSettings(): void;
}) {
  const [mode, setMode] = useState<"password" | "recovery">("password");
  const [settings, setSettings] = useState<VaultSettings | null>(null);
  const [stay, setStay] = useState(true);
  const [password, setPassword] = useState("");
  const [key, setKey] = useState("");
  const [next, setNext] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  useEffect(() => {
    let live = true;
    vaultCalls(be)
      .settings()
      .then((s) => {
        if (!live) return;
        setSettings(s);
        setStay(!s.lockByDefault);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [be]);

  const attempt = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await work();
      onUnlocked();
    } catch (e) {
      setError(vaultErrorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const unlock = () =>
    attempt(async () => {
      await vaultCalls(be).unlock(password);
      setPassword("");
      // The box's choice becomes the setting when it differs; a refusal changes nothing.
      if (settings && stay === settings.lockByDefault) await vaultCalls(be).setLockByDefault(!stay).catch(() => {});
    });
  const recover = () => {
    const problem = newPasswordProblem(next, RECOVERY_SHORT_TEXT);
    if (problem) return setError(problem);
    return attempt(async () => {
      await vaultCalls(be).unlockWithRecovery(key, next);
      setKey("");
      setNext("");
    });
  };
  const switchTo = (m: "password" | "recovery") => {
    setMode(m);
    setError(null);
  };

  if (mode === "recovery") {
    return (
      <section className="pw-card" data-testid="vault-recovery">
        <h1 className="pw-title">Reset your master password</h1>
        <div className="field">
          <label className="field-label" htmlFor="pw-recovery-key">
            Recovery key
          </label>
          <input
            id="pw-recovery-key"
            className="input pw-mono"
            placeholder="XXXX-XXXX-…"
            autoComplete="off"
            spellCheck={false}
            value={key}
            autoFocus
            onChange={(e) => setKey(e.target.value)}
          />
        </div>
        <PasswordField label="New master password" value={next} onChange={(e) => setNext(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void recover()} />
        <StrengthMeter password={next} />
        {error && (
          <p className="field-error" role="alert">
            {error}
          </p>
        )}
        <Button variant="primary" className="pw-wide" disabled={busy} onClick={() => void recover()}>
          {busy ? "Resetting…" : "Reset & unlock"}
        </Button>
        <button type="button" className="link-btn pw-link" onClick={() => switchTo("password")}>
          Back to master password
        </button>
      </section>
    );
  }
  return (
    <section className="pw-card" data-testid="vault-locked">
      <p className="pw-eyebrow">Vault locked</p>
      <h1 className="pw-title">Welcome back</h1>
      <p className="pw-lead">{lockScreenText(settings?.lockByDefault ?? false, settings?.autolockMins ?? 15)}</p>
      {sealedItems !== null && (
        <p className="pw-count" data-testid="vault-sealed-count">
          {sealedItemsText(sealedItems)}
        </p>
      )}
      <PasswordField
        label="Master password"
        value={password}
        autoFocus
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void unlock();
        }}
      />
      <CheckField label="Stay unlocked on this device" checked={stay} disabled={!settings || busy} onChange={setStay} />
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <Button variant="primary" className="pw-wide" disabled={busy || password === ""} onClick={() => void unlock()}>
        {busy ? "Unlocking…" : "Unlock vault"}
      </Button>
      <div className="pw-links">
        <button type="button" className="link-btn pw-link" onClick={() => switchTo("recovery")}>
          Forgotten it? Use recovery key
        </button>
        <button type="button" className="link-btn pw-link" onClick={onSettings}>
          Vault settings
        </button>
      </div>
    </section>
  );
}
