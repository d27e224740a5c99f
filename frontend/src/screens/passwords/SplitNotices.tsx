// The two identities of one account: the notice that offers to connect this device to the
// account's vault or to merge an older one, and the dialogs that do it.
import { useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { asText } from "../../model/session/errors";
import { vaultCalls, type VaultSyncInfo } from "../../model/vault/vault";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { CheckField, PasswordField } from "../../ui/PasswordField";
import { canConnect, splitNotice } from "./vaultText";

function ConnectDialog({ be, open, onClose, onDone }: { be: Backend; open: boolean; onClose(): void; onDone(): void }) {
  const [account, setAccount] = useState("");
  const [mergeToo, setMergeToo] = useState(true);
  const [local, setLocal] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const ready = canConnect(account, mergeToo, local);
  const connect = async () => {
    if (running.current || !ready) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await vaultCalls(be).adoptCloud(account, mergeToo ? local : null);
      setAccount("");
      setLocal("");
      onDone();
    } catch (e) {
      setError(asText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title="Connect to your account vault"
      testId="vault-connect"
      size="sm"
      footer={
        <>
          <Button onClick={onClose}>Not now</Button>
          <Button variant="primary" disabled={busy || !ready} onClick={() => void connect()}>
            {busy ? "Connecting…" : "Connect"}
          </Button>
        </>
      }
    >
      <p className="pw-lead">Your account's vault was set up on another device. Enter its master password to use it on this one too.</p>
      <PasswordField label="Account master password" value={account} autoFocus onChange={(e) => setAccount(e.target.value)} />
      <CheckField label="Also merge the passwords already saved on this device" checked={mergeToo} disabled={busy} onChange={setMergeToo} />
      {mergeToo ? (
        <PasswordField
          label="This device's master password"
          value={local}
          onChange={(e) => setLocal(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void connect()}
        />
      ) : (
        <p className="field-hint">This device's vault stays saved - you can merge it any time from the Passwords screen.</p>
      )}
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function MergeDialog({ be, open, onClose, onDone }: { be: Backend; open: boolean; onClose(): void; onDone(): void }) {
  const [old, setOld] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const merge = async () => {
    if (running.current || old === "") return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await vaultCalls(be).mergeBak(old);
      setOld("");
      onDone();
    } catch (e) {
      setError(asText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title="Merge your older vault"
      testId="vault-merge"
      size="sm"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={busy || old === ""} onClick={() => void merge()}>
            {busy ? "Merging…" : "Merge"}
          </Button>
        </>
      }
    >
      <p className="pw-lead">Enter the master password that vault had, and its passwords join your account vault.</p>
      <PasswordField label="Old master password" value={old} autoFocus onChange={(e) => setOld(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void merge()} />
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

// `onConnected` after an adoption (the vault is open with the account's identity now),
// `onMerged` after a merge.
export function SplitNotices({
  be,
  info,
  unlocked,
  onConnected,
  onMerged,
}: {
  be: Backend;
  info: VaultSyncInfo | null;
  unlocked: boolean;
  onConnected(): void;
  onMerged(): void;
}) {
  const [dialog, setDialog] = useState<"connect" | "merge" | null>(null);
  const notice = splitNotice(info, unlocked);
  return (
    <>
      {notice && (
        <div className="pw-notice-row">
        <section className="pw-notice" data-testid={`vault-notice-${notice.kind}`} role="status">
          <div>
            <h2 className="pw-notice-title">{notice.title}</h2>
            <p className="pw-notice-text">{notice.text}</p>
          </div>
          {notice.kind === "connect" ? (
            <Button variant="primary" onClick={() => setDialog("connect")}>
              Connect
            </Button>
          ) : (
            notice.canMerge && (
              <Button variant="primary" onClick={() => setDialog("merge")}>
                Unlock &amp; merge
              </Button>
            )
          )}
        </section>
        </div>
      )}
      {dialog === "connect" && (
        <ConnectDialog
          be={be}
          open
          onClose={() => setDialog(null)}
          onDone={() => {
            setDialog(null);
            onConnected();
          }}
        />
      )}
      {dialog === "merge" && (
        <MergeDialog
          be={be}
          open
          onClose={() => setDialog(null)}
          onDone={() => {
            setDialog(null);
            onMerged();
          }}
        />
      )}
    </>
  );
}
