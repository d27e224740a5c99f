// The passwords view, on the main window's "Passwords" route and as the built-in page
// "zorvane://passwords": the set-up while the vault is not set up, the lock screen while it
// is locked, and the unlocked vault.
import { useState } from "react";
import { liveBackend } from "../../bridge/backend";
import type { Backend } from "../../bridge/commands";
import { useVaultStatus, useVaultSyncInfo, vaultCalls } from "../../model/vault/vault";
import { Button } from "../../ui/Button";
import { CredentialsPane } from "./CredentialsPane";
import { LockScreen } from "./LockScreen";
import { SettingsDialog } from "./SettingsDialog";
import { VaultSetup } from "./SetupScreen";
import { SplitNotices } from "./SplitNotices";
import { unlockedHeaderText } from "./vaultText";
import "./passwords.css";

function UnlockedVault({
  be,
  sealedItems,
  onLocked,
  onSettings,
}: {
  be: Backend;
  sealedItems: number | null;
  onLocked(): void;
  onSettings(): void;
}) {
  const [busy, setBusy] = useState(false);
  const [query] = useState(() => new URLSearchParams(window.location.search));
  const lockNow = async () => {
    setBusy(true);
    await vaultCalls(be)
      .lock()
      .catch(() => {});
    setBusy(false);
    onLocked();
  };
  return (
    <section className="pw-vault" data-testid="vault-unlocked">
      <header className="pw-vault-header">
        <div>
          <h1 className="pw-title">Passwords</h1>
          {sealedItems !== null && (
            <p className="pw-count" data-testid="vault-count">
              {unlockedHeaderText(sealedItems)}
            </p>
          )}
        </div>
        <div className="pw-actions">
          <Button onClick={onSettings}>Settings</Button>
          <Button variant="primary" disabled={busy} onClick={() => void lockNow()}>
            Lock now
          </Button>
        </div>
      </header>
      <div className="pw-vault-body" data-testid="vault-entries">
        <CredentialsPane be={be} workspaceId={query.get("ws") || null} legacyImport={query.get("import") === "v1"} />
      </div>
    </section>
  );
}

export function PasswordsView({ be = liveBackend }: { be?: Backend }) {
  const { status, reload } = useVaultStatus(be);
  const sync = useVaultSyncInfo(be);
  const sealedItems = sync.info ? sync.info.sealedItems : null;
  // Set-up keeps its own screen until the key is saved, though the vault is open by then.
  const [settingUp, setSettingUp] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const showSetup = settingUp || status === "unset";
  return (
    <main className="pw-view" data-testid="passwords-view" data-status={status ?? "loading"}>
      {status !== null && status !== "unset" && !settingUp && (
        <SplitNotices
          be={be}
          info={sync.info}
          unlocked={status === "unlocked"}
          onConnected={() => {
            void reload();
            void sync.reload();
          }}
          onMerged={() => void sync.reload()}
        />
      )}
      {status === null && !settingUp ? null : showSetup ? (
        <VaultSetup
          be={be}
          onCreated={() => setSettingUp(true)}
          onDone={() => {
            setSettingUp(false);
            void reload();
          }}
        />
      ) : status === "locked" ? (
        <LockScreen be={be} sealedItems={sealedItems} onUnlocked={() => void reload()} onSettings={() => setSettingsOpen(true)} />
      ) : (
        <UnlockedVault be={be} sealedItems={sealedItems} onLocked={() => void reload()} onSettings={() => setSettingsOpen(true)} />
      )}
      <SettingsDialog
        be={be}
        open={settingsOpen}
        lastSyncMs={sync.info ? sync.info.lastSyncMs : null}
        onClose={() => setSettingsOpen(false)}
        onReset={() => {
          void reload();
          void sync.reload();
        }}
      />
    </main>
  );
}

export default PasswordsView;
