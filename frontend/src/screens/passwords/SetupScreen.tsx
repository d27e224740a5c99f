import { useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { vaultCalls } from "../../model/vault/vault";
import { Button } from "../../ui/Button";
import { PasswordField } from "../../ui/PasswordField";
import { SaveKeyScreen } from "./SaveKeyScreen";
import { StrengthMeter } from "./StrengthMeter";
import { canCreateVault, setupProblem, vaultErrorText } from "./vaultText";
import "./passwords.css";

// The vault's set-up: a master password, then its recovery key. `onCreated` runs when the
// vault exists (and is open) while its key is still to be saved; `onDone` once it is saved.
export function VaultSetup({ be, onCreated, onDone }: { be: Backend; onCreated?(): void; onDone(): void }) {
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [code, setCode] = useState<string | null>(null);
  const running = useRef(false);

  const create = async () => {
    if (running.current) return;
    const problem = setupProblem(password, confirm);
    if (problem) return setError(problem);
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const key = await vaultCalls(be).setup(password);
      setPassword("");
      setConfirm("");
      setCode(key);
      onCreated?.();
    } catch (e) {
      setError(vaultErrorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  if (code !== null) return <SaveKeyScreen be={be} code={code} onDone={onDone} />;
  const matches = confirm !== "" && confirm === password;
  return (
    <section className="pw-card" data-testid="vault-setup">
      <h1 className="pw-title">Set your master password</h1>
      <PasswordField label="Master password" value={password} autoFocus onChange={(e) => setPassword(e.target.value)} />
      <StrengthMeter password={password} />
      <PasswordField
        label="Confirm master password"
        value={confirm}
        onChange={(e) => setConfirm(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void create();
        }}
      />
      {/* Its line is kept while the two differ, so "Create vault" stays where it is. */}
      <p className={matches ? "pw-match" : "pw-match is-waiting"} aria-hidden={!matches}>
        Match
      </p>
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <Button variant="primary" className="pw-wide" disabled={busy || !canCreateVault(password, confirm)} onClick={() => void create()}>
        {busy ? "Creating…" : "Create vault"}
      </Button>
    </section>
  );
}

export default VaultSetup;
