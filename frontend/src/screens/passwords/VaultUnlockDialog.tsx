// The vault's unlock screen in a dialog, for another screen that waits on an unlocked vault
// (a calendar link kept in the vault). Its settings link opens the passwords screen.
import { liveBackend } from "../../bridge/backend";
import type { Backend } from "../../bridge/commands";
import { navigate } from "../../ui/navigate";
import { Dialog } from "../../ui/Dialog";
import { LockScreen } from "./LockScreen";

export function VaultUnlockDialog({
  open,
  onClose,
  onUnlocked,
  be = liveBackend,
}: {
  open: boolean;
  onClose(): void;
  onUnlocked(): void;
  be?: Backend;
}) {
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()} title="Unlock vault" testId="vault-unlock-dialog">
      <LockScreen
        be={be}
        onUnlocked={() => {
          onClose();
          onUnlocked();
        }}
        onSettings={() => {
          onClose();
          navigate("passwords");
        }}
      />
    </Dialog>
  );
}
