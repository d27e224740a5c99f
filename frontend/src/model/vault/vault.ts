// The password vault's state as every screen reads it: whether it is set up and unlocked,
// its settings, and the calls that change them.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";

export type VaultStatus = "unset" | "locked" | "unlocked";

export interface VaultSettings {
  lockByDefault: boolean;
  autolockMins: number;
  deviceUnlock: boolean;
}

export const VAULT_CHANGED = "vault-changed";

// What the screens show about the vault's sync: a second identity waiting to be adopted, an
// older one set aside, the last applied pull (Unix ms) and the sealed entries stored here.
export interface VaultSyncInfo {
  mergePending: boolean;
  hasBak: boolean;
  lastSyncMs: number | null;
  sealedItems: number;
}

// The vault's commands; passwords and keys go straight to the backend and are never kept.
export function vaultCalls(be: Backend) {
  return {
    status: () => be.invoke<VaultStatus>("vault_status"),
    unlock: (masterPassword: string) => be.invoke<null>("vault_unlock", { masterPassword }),
    lock: () => be.invoke<null>("vault_lock"),
    setup: (masterPassword: string) => be.invoke<string>("vault_setup", { masterPassword }),
    unlockWithRecovery: (recoveryKey: string, newMasterPassword: string) =>
      be.invoke<null>("vault_unlock_with_recovery", { recoveryKey, newMasterPassword }),
    changeMaster: (oldPassword: string, newPassword: string) => be.invoke<null>("vault_change_master", { oldPassword, newPassword }),
    regenerateRecoveryKey: (masterPassword: string) => be.invoke<string>("regenerate_recovery_key", { masterPassword }),
    settings: () => be.invoke<VaultSettings>("get_vault_settings"),
    setAutolock: (mins: number) => be.invoke<null>("set_autolock", { mins }),
    setLockByDefault: (enabled: boolean) => be.invoke<null>("set_lock_by_default", { enabled }),
    reset: () => be.invoke<null>("vault_reset"),
    saveRecoveryKey: (contents: string) => be.invoke<boolean>("vault_save_recovery_key", { contents }),
    syncInfo: () => be.invoke<VaultSyncInfo>("vault_sync_info"),
    // The number of entries moved into the account's vaults.
    adoptCloud: (accountPassword: string, localPassword: string | null) =>
      be.invoke<number>("vault_adopt_cloud", { accountPassword, localPassword }),
    mergeBak: (oldPassword: string) => be.invoke<number>("vault_merge_bak", { oldPassword }),
  };
}

// A failed status read counts as locked: the lock screen is the safe thing to show.
export async function readVaultStatus(be: Backend): Promise<VaultStatus> {
  try {
    const s = await vaultCalls(be).status();
    return s === "unset" || s === "unlocked" ? s : "locked";
  } catch {
    return "locked";
  }
}

// Reads now and again at every "vault-changed" while mounted; `alive` says whether an
// answer may still be shown.
export function useVaultReload(reload: () => Promise<void>, alive: { current: boolean }): void {
  useEffect(() => {
    alive.current = true;
    void reload();
    const off = bridgeAvailable() ? listen(VAULT_CHANGED, () => void reload()) : () => {};
    return () => {
      alive.current = false;
      off();
    };
  }, [reload, alive]);
}

// The vault's status, read when the screen opens and again at every "vault-changed";
// `reload` reads it once more after the screen's own change.
export function useVaultStatus(be: Backend): { status: VaultStatus | null; reload(): Promise<void> } {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const alive = useRef(true);
  const reload = useCallback(async () => {
    const s = await readVaultStatus(be);
    if (alive.current) setStatus(s);
  }, [be]);
  useVaultReload(reload, alive);
  return { status, reload };
}

// The sync info, read when the screen opens and at every "vault-changed"; none until the
// first answer, and none again when it cannot be read.
export function useVaultSyncInfo(be: Backend): { info: VaultSyncInfo | null; reload(): Promise<void> } {
  const [info, setInfo] = useState<VaultSyncInfo | null>(null);
  const alive = useRef(true);
  const reload = useCallback(async () => {
    const i = await vaultCalls(be)
      .syncInfo()
      .catch(() => null);
    if (alive.current) setInfo(i);
  }, [be]);
  useVaultReload(reload, alive);
  return { info, reload };
}
