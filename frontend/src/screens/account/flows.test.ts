import { afterEach, describe, expect, it } from "vitest";
import { PENDING_CONSENTS_KEY, readPendingConsents } from "./consents";
import { ACCOUNT_EXISTS_TEXT } from "../../model/session/errors";
import { finishWithCode, recoveryFinish, recoveryStart, signIn, signUpStart } from "./flows";
import { INITIAL_FORM, type SignInForm } from "../../model/session/signin";
import { fail, fakeBackend } from "./testing";

const account = { accountId: "acc-1", email: "ann@example.com" };
const form = (over: Partial<SignInForm> = {}): SignInForm => ({ ...INITIAL_FORM, email: " ann@example.com ", password: " pw ", ...over });
const UNVERIFIED = "verify_email: This email hasn't been verified yet. Enter the code we emailed you to finish setting up.";

afterEach(() => localStorage.clear());

describe("signing in", () => {
  it("sends the trimmed e-mail, the password as typed and the remember box", async () => {
    const f = fakeBackend({ sync_sign_in: () => account });
    await expect(signIn(f.be, form({ remember: true }))).resolves.toEqual({ kind: "signed-in", account });
    expect(f.calls).toEqual([["sync_sign_in", { email: "ann@example.com", password: " pw ", remember: true }]]);
  });

  it.each<[string, Record<string, () => unknown>, unknown]>([
    ["an unconfirmed address leads to the code step", { sync_sign_in: fail(UNVERIFIED), kratos_verification_start: () => "vf" }, { kind: "code", flowId: "vf", email: "ann@example.com" }],
    ["a failed verification start shows its mapped text", { sync_sign_in: fail(UNVERIFIED), kratos_verification_start: fail("Error: dns error") }, { kind: "error", text: "A network problem interrupted the request. Check your internet connection and try again." }],
    ["a wrong password shows its text", { sync_sign_in: fail("Incorrect email or password.") }, { kind: "error", text: "Incorrect email or password." }],
  ])("%s", async (_, handlers, want) => {
    const f = fakeBackend(handlers);
    await expect(signIn(f.be, form())).resolves.toEqual(want);
  });
});

describe("signing up", () => {
  it("starts with the trimmed e-mail and maps a taken address", async () => {
    const ok = fakeBackend({ sync_sign_up_start: () => "flow-1" });
    await expect(signUpStart(ok.be, form({ mode: "signup" }))).resolves.toEqual({ kind: "code", flowId: "flow-1", email: "ann@example.com" });
    expect(ok.calls[0][1]).toEqual({ email: "ann@example.com", password: " pw " });
    const taken = fakeBackend({ sync_sign_up_start: fail("An account with the same identifier exists already.") });
    await expect(signUpStart(taken.be, form())).resolves.toEqual({ kind: "error", text: ACCOUNT_EXISTS_TEXT });
  });

  const codeForm = form({ mode: "signup", name: "  Ann   Marie Lee ", pendingFlow: "flow-1", code: " 123456 ", sector: "Law", terms: true, marketing: true });

  it("finishes, writes the split name, then sends the consents", async () => {
    const f = fakeBackend({
      sync_sign_up_finish: () => account,
      get_app_settings: () => ({ firstName: "", lastName: "", darkMode: true }),
      set_app_settings: () => null,
      consents_set: () => null,
    });
    await expect(finishWithCode(f.be, codeForm)).resolves.toEqual({ kind: "signed-in", account });
    expect(f.calls).toEqual([
      ["sync_sign_up_finish", { email: "ann@example.com", password: " pw ", name: "Ann   Marie Lee", flowId: "flow-1", code: "123456", remember: false }],
      ["get_app_settings", {}],
      ["set_app_settings", { settings: { firstName: "Ann", lastName: "Marie Lee", darkMode: true } }],
      ["consents_set", { payload: { onboarding: false, marketing: true, terms: true, termsVersion: "2026-09-01", source: "desktop-signup", sector: "Law" } }],
    ]);
    expect(localStorage.getItem(PENDING_CONSENTS_KEY)).toBeNull();
  });

  it("keeps consents that could not be sent for that account, and ignores a failed name write", async () => {
    const f = fakeBackend({ sync_sign_up_finish: () => account, get_app_settings: fail("locked"), consents_set: fail("offline") });
    await expect(finishWithCode(f.be, codeForm)).resolves.toEqual({ kind: "signed-in", account });
    expect(readPendingConsents()).toEqual({ accountId: "acc-1", payload: expect.objectContaining({ source: "desktop-signup", sector: "Law" }) });
  });

  it("from sign-in mode passes the remember box, writes no name for a blank one and sends no consents", async () => {
    const f = fakeBackend({ sync_sign_up_finish: () => account, consents_set: () => null });
    await finishWithCode(f.be, form({ remember: true, name: "   ", pendingFlow: "v", code: "1" }));
    expect(f.names()).toEqual(["sync_sign_up_finish"]);
    expect(f.calls[0][1]).toMatchObject({ remember: true, name: "" });
  });

  it("a finish refused as unconfirmed starts a new flow; another failure stays", async () => {
    const again = fakeBackend({ sync_sign_up_finish: fail(UNVERIFIED), kratos_verification_start: () => "vf2" });
    await expect(finishWithCode(again.be, codeForm)).resolves.toEqual({ kind: "code", flowId: "vf2", email: "ann@example.com" });
    const expired = 'That code has expired or was already used. Tap "Send a new code" to get a fresh one.';
    const f = fakeBackend({ sync_sign_up_finish: fail(expired) });
    await expect(finishWithCode(f.be, codeForm)).resolves.toEqual({ kind: "error", text: expired });
  });
});

describe("resetting a password", () => {
  const flow = { flowId: "r1", cookie: "a=1", csrf: "tok" };
  it("starts with the trimmed address and finishes with the kept flow's members", async () => {
    const f = fakeBackend({ kratos_recovery_start: () => flow, kratos_recovery_finish: () => account });
    await expect(recoveryStart(f.be, " ann@example.com ")).resolves.toEqual({ kind: "recovery", flow, email: "ann@example.com" });
    await expect(recoveryFinish(f.be, form({ mode: "reset", recovery: flow, code: " 42 ", password: " new pw", remember: true }), "ann@example.com")).resolves.toEqual({ kind: "signed-in", account });
    expect(f.calls[1]).toEqual([
      "kratos_recovery_finish",
      { email: "ann@example.com", flowId: "r1", cookie: "a=1", csrf: "tok", code: "42", newPassword: " new pw", remember: true },
    ]);
  });

  it("shows a refusal and keeps the step", async () => {
    const f = fakeBackend({ kratos_recovery_finish: fail("Error: Password too short") });
    await expect(recoveryFinish(f.be, form({ mode: "reset", recovery: flow, code: "1", password: "x" }), "a@b.co")).resolves.toEqual({ kind: "error", text: "Password too short" });
  });
});
