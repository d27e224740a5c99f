import { useState } from "react";
import type { Backend } from "../../bridge/commands";
import { COPIED_SECRET, useSecretCopy } from "../../model/vault/clipboard";
import { vaultCalls } from "../../model/vault/vault";
import { Button } from "../../ui/Button";
import { KeptPlace } from "../../ui/KeptPlace";
import { CheckField } from "../../ui/PasswordField";
import { keyGroups, keyLengthText, recoveryFileText } from "./vaultText";

// The recovery key, shown this one time only.
export function SaveKeyScreen({ be, code, onDone }: { be: Backend; code: string; onDone(): void }) {
  const secret = useSecretCopy(be);
  const [saved, setSaved] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const copy = () => {
    setProblem(null);
    secret.copy(code).catch((e: unknown) => setProblem(e instanceof Error ? e.message : String(e)));
  };
  const download = () => {
    setProblem(null);
    vaultCalls(be)
      .saveRecoveryKey(recoveryFileText(code))
      .catch((e: unknown) => setProblem(String(e instanceof Error ? e.message : e)));
  };
  return (
    <section className="pw-card" data-testid="vault-key">
      <h1 className="pw-title">Save your recovery key</h1>
      <div className="pw-key-grid" data-testid="recovery-key" aria-label="Recovery key">
        {keyGroups(code).map((g, i) => (
          <code key={i} className="pw-key-group">
            {g}
          </code>
        ))}
      </div>
      <p className="pw-fine">{keyLengthText(code)}</p>
      <div className="pw-actions">
        <Button onClick={copy}>Copy</Button>
        <Button onClick={download}>Download .txt</Button>
      </div>
      {/* Its room kept, so that the box below does not move under the pointer. */}
      <p className="pw-ok" role="status">
        <KeptPlace shown={secret.copied ? 0 : null}>{[COPIED_SECRET]}</KeptPlace>
      </p>
      {problem && (
        <p className="field-error" role="alert">
          {problem}
        </p>
      )}
      <CheckField label="I've saved my recovery key somewhere safe outside Zorvane" checked={saved} onChange={setSaved} />
      <Button variant="primary" className="pw-wide" disabled={!saved} onClick={onDone}>
        Open my vault
      </Button>
    </section>
  );
}
