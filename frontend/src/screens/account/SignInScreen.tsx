import { useRef, useState, type FormEvent, type ReactNode } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { TextField } from "../../ui/Field";
import { CheckField, PasswordField } from "../../ui/PasswordField";
import { finishWithCode, recoveryFinish, recoveryStart, signIn, signUpStart, startVerification, type Outcome } from "./flows";
import { canOpenPopup, openPopup, PRIVACY_URL, TERMS_URL } from "./popup";
import {
  canSubmit, codeAddress, INITIAL_FORM, SECTORS, signUpRefusal, stepOf, switchMode, type Mode, type SignedInAccount, type SignInForm,
} from "../../model/session/signin";

export interface SignInScreenProps {
  be: Backend;
  onSignedIn(account: SignedInAccount): void;
  // Why the user is here again, and the address to sign in with (a forced sign-out).
  notice?: string;
  email?: string;
}

const HEAD: Record<string, [string, string]> = {
  signin: ["Welcome back", "Sign in to your Zorvane account."],
  signup: ["Create your account", "Start managing your workspaces in minutes."],
  code: ["Check your email", "Enter the 6-digit code to confirm your email address."],
  "reset-address": ["Reset your password", "Enter your email and we'll send you a 6-digit code."],
  "reset-code": ["Reset your password", "Enter the code from your email and choose a new password."],
};

const BUTTON: Record<string, [string, string]> = {
  signin: ["Sign in", "Signing in…"],
  signup: ["Create account", "Creating…"],
  code: ["Verify & sign in", "Verifying…"],
  "reset-address": ["Email me a code", "Sending code…"],
  "reset-code": ["Set new password & sign in", "Resetting…"],
};

// The screen shown while nobody is signed in: sign in, sign up, confirm the address with
// a mailed code, or reset a forgotten password.
export function SignInScreen({ be, onSignedIn, notice, email }: SignInScreenProps) {
  const [form, setForm] = useState<SignInForm>(() => ({ ...INITIAL_FORM, email: email ?? "" }));
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const step = stepOf(form);
  const set = (patch: Partial<SignInForm>) => setForm((f) => ({ ...f, ...patch }));
  const toMode = (mode: Mode) => {
    if (!running.current) setForm((f) => switchMode(f, mode));
  };

  const apply = (o: Outcome) => {
    switch (o.kind) {
      case "signed-in":
        onSignedIn(o.account);
        return;
      case "code":
        setForm((f) => ({ ...f, pendingFlow: o.flowId, pendingEmail: o.email, code: "", error: null }));
        return;
      case "recovery":
        setForm((f) => ({ ...f, recovery: o.flow, pendingEmail: o.email, code: "", password: "", error: null }));
        return;
      case "error":
        setForm((f) => ({ ...f, error: o.text }));
    }
  };

  const run = async (work: () => Promise<Outcome>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      apply(await work());
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmit(form, busy)) return;
    const f = { ...form, error: null };
    setForm(f);
    switch (step) {
      case "signin":
        return void run(() => signIn(be, f));
      case "signup": {
        const refusal = signUpRefusal(f);
        if (refusal) return set({ error: refusal });
        return void run(() => signUpStart(be, f));
      }
      case "code":
        return void run(() => finishWithCode(be, f));
      case "reset-address":
        return void run(() => recoveryStart(be, f.email));
      case "reset-code":
        return void run(() => recoveryFinish(be, f, f.pendingEmail ?? f.email.trim()));
    }
  };

  // A new code: a new verification flow, or the reset started again for the same address.
  const resend = () => {
    if (step === "reset-code") {
      const address = form.pendingEmail ?? form.email;
      void run(() => recoveryStart(be, address));
      return;
    }
    set({ error: null });
    void run(() => startVerification(be, codeAddress(form)));
  };

  const [title, subtitle] = HEAD[step];
  const [label, busyLabel] = BUTTON[step];
  const codeStep = step === "code" || step === "reset-code";
  const popup = canOpenPopup(be);
  const pageLink = (text: string, url: string, popupTitle: string): ReactNode =>
    popup ? (
      <button type="button" className="link-btn link-inline" onClick={() => void openPopup(be, url, popupTitle, popupTitle).catch(() => {})}>
        {text}
      </button>
    ) : (
      text
    );

  return (
    <div className="auth" data-testid="sign-in-screen">
      <form className="auth-card" onSubmit={submit} noValidate>
        {form.mode === "reset" && (
          <button type="button" className="link-btn auth-back" onClick={() => toMode("signin")}>
            Back to sign in
          </button>
        )}
        <img className="auth-logo" src="/assets/logo.svg" alt="" width={40} height={40} />
        <h1 className="auth-title">{title}</h1>
        <p className="auth-subtitle">{subtitle}</p>
        {notice && step === "signin" && (
          <p className="auth-notice" role="status" data-testid="sign-in-notice">
            {notice}
          </p>
        )}

        {step === "signup" && (
          <TextField label="Full name" placeholder="Your name" value={form.name} onChange={(e) => set({ name: e.target.value })} autoComplete="name" />
        )}
        <TextField
          label="Email address"
          type="email"
          placeholder="you@example.com"
          value={form.email}
          disabled={codeStep}
          onChange={(e) => set({ email: e.target.value })}
          autoComplete="email"
        />
        {step === "signup" && (
          <div className="field">
            <label className="field-label" htmlFor="signup-sector">
              Business sector
            </label>
            <select id="signup-sector" className="input" value={form.sector} onChange={(e) => set({ sector: e.target.value })}>
              <option value="" disabled>
                Choose the closest match…
              </option>
              {SECTORS.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </select>
          </div>
        )}
        {(step === "signin" || step === "signup") && (
          <PasswordField
            label={step === "signup" ? "Choose a password" : "Password"}
            value={form.password}
            onChange={(e) => set({ password: e.target.value })}
            autoComplete={step === "signup" ? "new-password" : "current-password"}
          />
        )}
        {step === "signin" && (
          <button type="button" className="link-btn auth-forgot" onClick={() => toMode("reset")}>
            Forgot password?
          </button>
        )}
        {codeStep && (
          <>
            <p className="auth-notice" role="status">
              We've emailed a 6-digit code to {codeAddress(form)}. It can take a minute to arrive - check spam too.
            </p>
            <TextField
              label="Code from the email"
              inputMode="numeric"
              autoComplete="one-time-code"
              autoFocus
              placeholder="123456"
              value={form.code}
              onChange={(e) => set({ code: e.target.value })}
            />
          </>
        )}
        {step === "reset-code" && (
          <PasswordField label="New password" value={form.password} onChange={(e) => set({ password: e.target.value })} autoComplete="new-password" />
        )}
        {form.mode === "signin" && (step === "signin" || step === "code") && (
          <div className="auth-remember">
            <CheckField label="Remember me on this device" checked={form.remember} onChange={(v) => set({ remember: v })} />
            <p className="field-hint">For security, you'll be asked to sign in again once a year.</p>
          </div>
        )}
        {step === "signup" && (
          <div className="auth-consents">
            <CheckField
              label="Email me the getting-started series (five short emails over your first week)"
              checked={form.onboarding}
              onChange={(v) => set({ onboarding: v })}
            />
            <CheckField label="Send me occasional product news and offers" checked={form.marketing} onChange={(v) => set({ marketing: v })} />
            <CheckField
              label={
                <>
                  I agree to Zorvane's {pageLink("Terms", TERMS_URL, "Terms & Conditions")} and {pageLink("Privacy Policy", PRIVACY_URL, "Privacy Policy")}
                </>
              }
              checked={form.terms}
              onChange={(v) => set({ terms: v })}
            />
          </div>
        )}

        {form.error !== null && (
          <p className="auth-error" role="alert" data-testid="sign-in-error">
            {form.error}
          </p>
        )}
        <Button type="submit" variant="primary" className="auth-submit" disabled={!canSubmit(form, busy)}>
          {busy ? busyLabel : label}
        </Button>

        {codeStep && (
          <p className="auth-alt">
            No code after a few minutes?{" "}
            <button type="button" className="link-btn" disabled={busy} onClick={resend}>
              Send a new code
            </button>
          </p>
        )}
        {form.mode === "signin" && (
          <p className="auth-alt">
            Don't have an account?{" "}
            <button type="button" className="link-btn" onClick={() => toMode("signup")}>
              Create one
            </button>
          </p>
        )}
        {form.mode === "signup" && (
          <p className="auth-alt">
            Already have an account?{" "}
            <button type="button" className="link-btn" onClick={() => toMode("signin")}>
              Sign in
            </button>
          </p>
        )}
        {step === "reset-address" && (
          <p className="auth-alt">
            Remembered it?{" "}
            <button type="button" className="link-btn" onClick={() => toMode("signin")}>
              Back to sign in
            </button>
          </p>
        )}
      </form>
    </div>
  );
}
