// The sign-in screen's state: its modes, what a mode switch keeps and clears, when each
// button may be pressed, and the payloads it builds.

export type Mode = "signin" | "signup" | "reset";

// The recovery flow the backend hands out between its two commands; kept in memory only.
export interface RecoveryFlow {
  flowId: string;
  cookie: string;
  csrf: string;
}

export interface SignedInAccount {
  accountId: string;
  email: string;
}

export interface SignInForm {
  mode: Mode;
  email: string;
  // The sign-in password, the chosen password of sign-up, or the new password of a reset.
  password: string;
  remember: boolean;
  name: string;
  sector: string;
  onboarding: boolean;
  marketing: boolean;
  terms: boolean;
  code: string;
  // A verification flow waiting for its code (sign-in and sign-up modes).
  pendingFlow: string | null;
  pendingEmail: string | null;
  // A recovery flow waiting for its code (reset mode).
  recovery: RecoveryFlow | null;
  error: string | null;
}

export const SECTORS = [
  "Accounting & Finance",
  "Code Developer",
  "Education",
  "Journalism",
  "Law",
  "Marketing",
  "Other Media",
  "PR",
  "Real Estate",
  "Consultant",
  "Virtual Assistant",
  "Web Designer / Developer",
  "Other",
] as const;

export const TERMS_VERSION = "2026-09-01";

// Shown on the sign-in screen after the server ended this computer's session by itself.
export const FORCED_SIGN_OUT_NOTICE =
  "You were signed out because this account's session ended on the server, for example after a sign-in on another computer or a password change. Sign in again: nothing on this computer was lost.";

export const INITIAL_FORM: SignInForm = {
  mode: "signin",
  email: "",
  password: "",
  remember: false,
  name: "",
  sector: "",
  onboarding: false,
  marketing: false,
  terms: false,
  code: "",
  pendingFlow: null,
  pendingEmail: null,
  recovery: null,
  error: null,
};

// A switch keeps the e-mail, the remember box and the sign-up fields; everything tied to
// a flow in progress goes.
export function switchMode(form: SignInForm, mode: Mode): SignInForm {
  return { ...form, mode, error: null, password: "", code: "", pendingFlow: null, pendingEmail: null, recovery: null };
}

export type Step = "signin" | "signup" | "code" | "reset-address" | "reset-code";

export function stepOf(form: SignInForm): Step {
  if (form.mode === "reset") return form.recovery ? "reset-code" : "reset-address";
  if (form.pendingFlow !== null) return "code";
  return form.mode;
}

// Whether the step's main button may be pressed (a running request disables every one).
export function canSubmit(form: SignInForm, busy: boolean): boolean {
  if (busy) return false;
  const email = form.email.trim() !== "";
  switch (stepOf(form)) {
    case "signin":
    case "signup":
      return email && form.password !== "";
    case "code":
      return form.code.trim() !== "";
    case "reset-address":
      return email;
    case "reset-code":
      return form.code.trim() !== "" && form.password !== "";
  }
}

export const NO_SECTOR_TEXT = "Please choose the closest match for what your business does.";
export const NO_TERMS_TEXT = "Please accept the Terms & Privacy Policy to create an account.";

// Why a sign-up may not be sent, or null when it may.
export function signUpRefusal(form: SignInForm): string | null {
  if (form.sector === "") return NO_SECTOR_TEXT;
  if (!form.terms) return NO_TERMS_TEXT;
  return null;
}

// The full name split at runs of white space: the first word, and the rest joined by
// single spaces. Null for a name of nothing but spaces.
export function splitName(name: string): { firstName: string; lastName: string } | null {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return null;
  return { firstName: words[0], lastName: words.slice(1).join(" ") };
}

export interface SignUpConsents {
  onboarding: boolean;
  marketing: boolean;
  terms: true;
  termsVersion: string;
  source: "desktop-signup";
  sector: string;
}

export function signUpConsents(form: SignInForm): SignUpConsents {
  return {
    onboarding: form.onboarding,
    marketing: form.marketing,
    terms: true,
    termsVersion: TERMS_VERSION,
    source: "desktop-signup",
    sector: form.sector,
  };
}

// The address the code was sent to, as the code step names it.
export function codeAddress(form: SignInForm): string {
  return form.pendingEmail ?? form.email.trim();
}
