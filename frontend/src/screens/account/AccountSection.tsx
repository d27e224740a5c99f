import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { TextField } from "../../ui/Field";
import { AccountPhoto } from "./AccountPhoto";
import { PasswordField } from "../../ui/PasswordField";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { useShell } from "../../model/session/shell";
import { changePasswordReady, confirmCodeReady, deleteReady, looksLikeEmail, newPasswordRefusal, sendCodeReady } from "./validation";
import { plainName } from "../../ui/Name";

const failText = (e: unknown) => stripErrorPrefix(asText(e));

export interface AccountSectionProps {
  be: Backend;
  sessionEmail: string;
  firstName: string;
  lastName: string;
  onName(patch: { firstName?: string; lastName?: string }): void;
  onDeleted(): void;
}

// Settings › Account: the profile card, sign-in and security, and the danger zone.
export function AccountSection({ be, sessionEmail, firstName, lastName, onName, onDeleted }: AccountSectionProps) {
  const [address, setAddress] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"password" | "email" | "delete" | null>(null);
  const security = be.has("account_email");
  const { pendingUpdate } = useShell();
  const [running, setRunning] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    be.invoke<string>("core_version").then(
      (v) => live && setRunning(typeof v === "string" ? v : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [be]);

  const readAddress = useCallback(() => {
    if (!security) return;
    be.invoke<string>("account_email").then(
      (a) => setAddress(typeof a === "string" ? a : null),
      () => setAddress(null),
    );
  }, [be, security]);

  // Asked when shown and each time one of the dialogs opens or closes.
  useEffect(() => readAddress(), [readAddress, dialog]);

  return (
    <div className="settings-section" data-testid="settings-account">
      <section className="card">
        <h3 className="card-title">Profile</h3>
        {be.has("account_pref_set") && <AccountPhoto be={be} />}
        <div className="two-col">
          <TextField label="First name" value={firstName} onChange={(e) => onName({ firstName: e.target.value })} autoComplete="given-name" />
          <TextField label="Last name" value={lastName} onChange={(e) => onName({ lastName: e.target.value })} autoComplete="family-name" />
        </div>
        <TextField label="Email" value={sessionEmail} readOnly hint="Change your email or password under Sign-in & security, below." />
      </section>

      {security && (
        <section className="card">
          <h3 className="card-title">Sign-in &amp; security</h3>
          <div className="setting-row">
            <div>
              <div className="setting-label">Email address</div>
              <div className="setting-value" data-testid="security-email">
                {address ?? "…"}
              </div>
            </div>
            <Button size="sm" disabled={address === null || !be.has("account_change_email")} onClick={() => setDialog("email")}>
              Change
            </Button>
          </div>
          <div className="setting-row">
            <div>
              <div className="setting-label">Password</div>
              <div className="setting-value">••••••••</div>
            </div>
            <Button size="sm" disabled={address === null || !be.has("account_change_password")} onClick={() => setDialog("password")}>
              Change
            </Button>
          </div>
        </section>
      )}

      <section className="card" data-testid="settings-version">
        <h3 className="card-title">Updates</h3>
        <div className="setting-row">
          <div>
            <div className="setting-label">Version</div>
            <div className="setting-value">{running ?? "…"}</div>
          </div>
          {pendingUpdate && <div className="setting-value">{`Update ${pendingUpdate} is ready`}</div>}
        </div>
      </section>

      {security && be.has("account_delete") && (
        <section className="card card-danger">
          <h3 className="card-title">Danger zone</h3>
          <p className="muted">
            Deleting your account permanently erases everything - Workspaces, files, time, contacts, invoices, messages. <strong>This cannot be undone.</strong>
          </p>
          <div>
            <Button variant="danger" disabled={address === null} onClick={() => setDialog("delete")}>
              Delete my account
            </Button>
          </div>
        </section>
      )}

      {address !== null && (
        <>
          <ChangePasswordDialog be={be} email={address} open={dialog === "password"} onClose={() => setDialog(null)} />
          <ChangeEmailDialog be={be} email={address} open={dialog === "email"} onClose={() => setDialog(null)} />
          <DeleteAccountDialog be={be} email={address} open={dialog === "delete"} onClose={() => setDialog(null)} onDeleted={onDeleted} />
        </>
      )}
    </div>
  );
}

interface SubDialogProps {
  be: Backend;
  email: string;
  open: boolean;
  onClose(): void;
}

function useBusy() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(failText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

function ChangePasswordDialog({ be, email, open, onClose }: SubDialogProps) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [done, setDone] = useState(false);
  const { busy, error, setError, run } = useBusy();

  useEffect(() => {
    if (!open) return;
    setCurrent("");
    setNext("");
    setRepeat("");
    setDone(false);
    setError(null);
  }, [open, setError]);

  const submit = () => {
    if (busy) return;
    const refusal = newPasswordRefusal(next, repeat);
    if (refusal) return setError(refusal);
    void run(async () => {
      await be.invoke("account_change_password", { email, currentPassword: current, newPassword: next });
      setDone(true);
    });
  };
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !busy && onClose()}
      title="Change password"
      size="sm"
      testId="change-password-dialog"
      footer={
        done ? (
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        ) : (
          <Button variant="primary" disabled={!changePasswordReady(busy, current, next, repeat)} onClick={submit}>
            {busy ? "Changing…" : "Change password"}
          </Button>
        )
      }
    >
      {done ? (
        <p className="text-ok">Password changed. Use your new password next time you sign in.</p>
      ) : (
        <>
          <PasswordField label="Current password" value={current} onChange={(e) => setCurrent(e.target.value)} autoComplete="current-password" />
          <PasswordField label="New password" value={next} onChange={(e) => setNext(e.target.value)} autoComplete="new-password" />
          <PasswordField label="Repeat new password" value={repeat} onChange={(e) => setRepeat(e.target.value)} onKeyDown={onEnter} autoComplete="new-password" />
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
        </>
      )}
    </Dialog>
  );
}

function ChangeEmailDialog({ be, email, open, onClose }: SubDialogProps) {
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [password, setPassword] = useState("");
  const [newEmail, setNewEmail] = useState("");
  const [flowId, setFlowId] = useState("");
  const [code, setCode] = useState("");
  const { busy, error, setError, run } = useBusy();

  useEffect(() => {
    if (!open) return;
    setStep(1);
    setPassword("");
    setNewEmail("");
    setFlowId("");
    setCode("");
    setError(null);
  }, [open, setError]);

  const sendCode = () => {
    if (!sendCodeReady(busy, password, newEmail)) return;
    void run(async () => {
      const id = await be.invoke<string>("account_change_email", { email, currentPassword: password, newEmail: newEmail.trim() });
      setFlowId(id);
      setStep(2);
    });
  };
  const confirm = () => {
    if (!confirmCodeReady(busy, code)) return;
    void run(async () => {
      await be.invoke("account_verify_email_code", { flowId, code: code.trim() });
      setStep(3);
    });
  };
  const enter = (action: () => void) => (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if (!busy) action();
    }
  };

  const footer =
    step === 1 ? (
      <Button variant="primary" disabled={!sendCodeReady(busy, password, newEmail)} onClick={sendCode}>
        {busy ? "Sending code…" : "Send verification code"}
      </Button>
    ) : step === 2 ? (
      <Button variant="primary" disabled={!confirmCodeReady(busy, code)} onClick={confirm}>
        {busy ? "Checking…" : "Confirm change"}
      </Button>
    ) : (
      <Button variant="primary" onClick={onClose}>
        Done
      </Button>
    );

  return (
    <Dialog open={open} onOpenChange={(o) => !o && !busy && onClose()} title="Change email address" size="sm" testId="change-email-dialog" footer={footer}>
      {step === 1 && (
        <>
          <p>
            You currently sign in as <strong>{plainName(email)}</strong>. We'll send a code to the new address to confirm it's yours.
          </p>
          <PasswordField label="Current password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
          <TextField
            label="New email address"
            type="email"
            value={newEmail}
            onChange={(e) => setNewEmail(e.target.value)}
            onKeyDown={enter(() => looksLikeEmail(newEmail) && sendCode())}
          />
        </>
      )}
      {step === 2 && (
        <>
          <p>
            We've emailed a code to <strong>{plainName(newEmail.trim())}</strong>. Enter it to confirm the change.
          </p>
          <TextField label="Verification code" inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} onKeyDown={enter(confirm)} />
        </>
      )}
      {step === 3 && (
        <p className="text-ok">
          Email updated - you now sign in as <strong>{plainName(newEmail.trim())}</strong>
        </p>
      )}
      {error && step !== 3 && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function DeleteAccountDialog({ be, email, open, onClose, onDeleted }: SubDialogProps & { onDeleted(): void }) {
  const [password, setPassword] = useState("");
  const [confirmText, setConfirmText] = useState("");
  const { busy, error, setError, run } = useBusy();

  useEffect(() => {
    if (!open) return;
    setPassword("");
    setConfirmText("");
    setError(null);
  }, [open, setError]);

  const submit = () => {
    if (!deleteReady(busy, confirmText, password)) return;
    void run(async () => {
      await be.invoke("account_delete", { email, password });
      if (be.has("sync_sign_out")) await be.invoke("sync_sign_out").catch(() => {});
      onDeleted();
    });
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !busy && onClose()}
      title="Delete account - forever"
      size="sm"
      testId="delete-account-dialog"
      footer={
        <Button variant="danger" disabled={!deleteReady(busy, confirmText, password)} onClick={submit}>
          {busy ? "Deleting…" : "Delete my account forever"}
        </Button>
      }
    >
      <p>
        Everything in {plainName(email)}'s account will be permanently deleted and cannot be recovered. Teams you own will be deactivated for their members (they'll be
        emailed their own time records).
      </p>
      <PasswordField label="Your password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
      <TextField label="Type DELETE to confirm" value={confirmText} onChange={(e) => setConfirmText(e.target.value)} />
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
