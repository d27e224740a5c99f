// The sign-in screen's calls to the backend. Each returns what the screen does next and
// never throws: a failure comes back as the mapped text to show.
import type { Backend } from "../../bridge/commands";
import { keepPendingConsents } from "./consents";
import { asText, signInErrorText } from "../../model/session/errors";
import { signUpConsents, splitName, type RecoveryFlow, type SignedInAccount, type SignInForm } from "../../model/session/signin";

export type Outcome =
  | { kind: "signed-in"; account: SignedInAccount }
  | { kind: "code"; flowId: string; email: string }
  | { kind: "recovery"; flow: RecoveryFlow; email: string }
  | { kind: "error"; text: string };

const failed = (e: unknown): Outcome => ({ kind: "error", text: signInErrorText(e) });

// An unconfirmed address leads to a fresh verification flow and the code step.
async function verificationOr(be: Backend, e: unknown, email: string): Promise<Outcome> {
  if (!asText(e).includes("verify_email:")) return failed(e);
  return startVerification(be, email);
}

export async function startVerification(be: Backend, email: string): Promise<Outcome> {
  try {
    const flowId = await be.invoke<string>("kratos_verification_start", { email });
    return { kind: "code", flowId, email };
  } catch (e) {
    return failed(e);
  }
}

export async function signIn(be: Backend, form: SignInForm): Promise<Outcome> {
  const email = form.email.trim();
  try {
    const account = await be.invoke<SignedInAccount>("sync_sign_in", { email, password: form.password, remember: form.remember });
    return { kind: "signed-in", account };
  } catch (e) {
    return verificationOr(be, e, email);
  }
}

export async function signUpStart(be: Backend, form: SignInForm): Promise<Outcome> {
  const email = form.email.trim();
  try {
    const flowId = await be.invoke<string>("sync_sign_up_start", { email, password: form.password });
    return { kind: "code", flowId, email };
  } catch (e) {
    return failed(e);
  }
}

// The code step's submit: finish, then store the name in the settings and, after a
// sign-up, the consents (kept for later when they cannot be sent now).
export async function finishWithCode(be: Backend, form: SignInForm): Promise<Outcome> {
  const email = form.email.trim();
  const name = form.name.trim();
  let account: SignedInAccount;
  try {
    account = await be.invoke<SignedInAccount>("sync_sign_up_finish", {
      email,
      password: form.password,
      name,
      flowId: form.pendingFlow ?? "",
      code: form.code.trim(),
      remember: form.remember,
    });
  } catch (e) {
    return verificationOr(be, e, email);
  }
  const split = splitName(name);
  if (split) {
    try {
      const settings = await be.invoke<Record<string, unknown>>("get_app_settings");
      await be.invoke("set_app_settings", { settings: { ...settings, ...split } });
    } catch {
      // the name can be typed again in Settings
    }
  }
  if (form.mode === "signup") {
    const payload = signUpConsents(form);
    try {
      await be.invoke("consents_set", { payload });
    } catch {
      keepPendingConsents(account.accountId, payload);
    }
  }
  return { kind: "signed-in", account };
}

export async function recoveryStart(be: Backend, address: string): Promise<Outcome> {
  const email = address.trim();
  try {
    const flow = await be.invoke<RecoveryFlow>("kratos_recovery_start", { email });
    return { kind: "recovery", flow, email };
  } catch (e) {
    return failed(e);
  }
}

export async function recoveryFinish(be: Backend, form: SignInForm, email: string): Promise<Outcome> {
  const flow = form.recovery;
  if (!flow) return { kind: "error", text: "Couldn't finish the reset. Please try again." };
  try {
    const account = await be.invoke<SignedInAccount>("kratos_recovery_finish", {
      email,
      flowId: flow.flowId,
      cookie: flow.cookie,
      csrf: flow.csrf,
      code: form.code.trim(),
      newPassword: form.password,
      remember: form.remember,
    });
    return { kind: "signed-in", account };
  } catch (e) {
    return failed(e);
  }
}
