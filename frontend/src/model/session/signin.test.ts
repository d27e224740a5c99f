import { describe, expect, it } from "vitest";
import { ACCOUNT_EXISTS_TEXT, brokerErrorText, NETWORK_TEXT, signInErrorText } from "./errors";
import { canSubmit, codeAddress, INITIAL_FORM, NO_SECTOR_TEXT, NO_TERMS_TEXT, signUpConsents, signUpRefusal, splitName, stepOf, switchMode, type SignInForm } from "./signin";

const form = (over: Partial<SignInForm> = {}): SignInForm => ({ ...INITIAL_FORM, ...over });

describe("the sign-in screen's error mapping", () => {
  it.each([
    ["Error: An account with the same identifier (email, phone, username, ...) exists already.", ACCOUNT_EXISTS_TEXT],
    ["exists already", ACCOUNT_EXISTS_TEXT],
    ["The IDENTIFIER you chose EXISTS", ACCOUNT_EXISTS_TEXT],
    ["error sending request for url (https://id.example/self-service)", NETWORK_TEXT],
    ["Error:   tcp connect error: refused", NETWORK_TEXT],
    ["DNS error: no such host", NETWORK_TEXT],
    ["operation timed out", NETWORK_TEXT],
    ["Error: Incorrect email or password.", "Incorrect email or password."],
    ["Too many attempts. Wait a minute, then try again.", "Too many attempts. Wait a minute, then try again."],
    ["Not an Error: prefix", "Not an Error: prefix"],
  ])("%s", (input, want) => {
    expect(signInErrorText(input)).toBe(want);
  });

  it.each([
    ["broker_not_configured", "Connecting isn't switched on for this server yet."],
    ["Not signed in.", "Sign in to connect an accounting package."],
    ["Error: HTTP 502", "HTTP 502"],
    ["HTTP 404", "HTTP 404"],
  ])("accounting maps %s", (input, want) => {
    expect(brokerErrorText(input)).toBe(want);
  });
});

describe("mode switches", () => {
  const busy = form({
    email: "ann@example.com",
    password: "secret",
    remember: true,
    name: "Ann Lee",
    sector: "Law",
    onboarding: true,
    terms: true,
    code: "123456",
    pendingFlow: "f1",
    pendingEmail: "ann@example.com",
    recovery: { flowId: "r", cookie: "c=1", csrf: "t" },
    error: "Incorrect email or password.",
  });
  it.each(["signin", "signup", "reset"] as const)("to %s keeps the e-mail, remember box and sign-up fields and clears the rest", (mode) => {
    expect(switchMode(busy, mode)).toEqual({
      ...busy,
      mode,
      password: "",
      code: "",
      pendingFlow: null,
      pendingEmail: null,
      recovery: null,
      error: null,
    });
  });

  it.each<[string, Partial<SignInForm>, string]>([
    ["sign-in", {}, "signin"],
    ["sign-up", { mode: "signup" }, "signup"],
    ["code step from sign-in", { pendingFlow: "f" }, "code"],
    ["code step from sign-up", { mode: "signup", pendingFlow: "f" }, "code"],
    ["reset address", { mode: "reset" }, "reset-address"],
    ["reset code", { mode: "reset", recovery: { flowId: "r", cookie: "", csrf: "" } }, "reset-code"],
  ])("%s step", (_, over, want) => {
    expect(stepOf(form(over))).toBe(want);
  });

  const rec = { flowId: "r", cookie: "", csrf: "" };
  it.each<[string, Partial<SignInForm>, boolean, boolean]>([
    ["sign-in with both", { email: " a@b.co ", password: "x" }, false, true],
    ["sign-in while busy", { email: "a@b.co", password: "x" }, true, false],
    ["sign-in with a blank e-mail", { email: "   ", password: "x" }, false, false],
    ["sign-in without password", { email: "a@b.co" }, false, false],
    ["sign-up without a name", { mode: "signup", email: "a@b.co", password: "x" }, false, true],
    ["code step with a blank code", { pendingFlow: "f", code: "  " }, false, false],
    ["code step with a code", { pendingFlow: "f", code: " 1 " }, false, true],
    ["reset address", { mode: "reset", email: "a@b.co" }, false, true],
    ["reset address blank", { mode: "reset", email: " " }, false, false],
    ["reset code without password", { mode: "reset", recovery: rec, code: "1" }, false, false],
    ["reset code with both", { mode: "reset", recovery: rec, code: "1", password: "new" }, false, true],
  ])("%s", (_, over, isBusy, want) => {
    expect(canSubmit(form(over), isBusy)).toBe(want);
  });

  it("names the pending address in the code step, else the trimmed field", () => {
    expect(codeAddress(form({ email: " x@y.co ", pendingEmail: "a@b.co" }))).toBe("a@b.co");
    expect(codeAddress(form({ email: " x@y.co " }))).toBe("x@y.co");
  });
});

describe("sign-up", () => {
  it.each<[string, Partial<SignInForm>, string | null]>([
    ["no sector", { terms: true }, NO_SECTOR_TEXT],
    ["no sector nor terms", {}, NO_SECTOR_TEXT],
    ["no terms", { sector: "Law" }, NO_TERMS_TEXT],
    ["both", { sector: "Law", terms: true }, null],
  ])("refuses with %s", (_, over, want) => {
    expect(signUpRefusal(form({ mode: "signup", email: "a@b.co", password: "x", ...over }))).toBe(want);
  });

  it.each<[string, { firstName: string; lastName: string } | null]>([
    ["Ann", { firstName: "Ann", lastName: "" }],
    ["  Ann   Marie \t Lee  ", { firstName: "Ann", lastName: "Marie Lee" }],
    ["   ", null],
    ["", null],
  ])("splits %j", (name, want) => {
    expect(splitName(name)).toEqual(want);
  });

  it("builds the consents record from the boxes and the sector", () => {
    expect(signUpConsents(form({ onboarding: true, marketing: false, sector: "PR", terms: true }))).toEqual({
      onboarding: true,
      marketing: false,
      terms: true,
      termsVersion: "2026-09-01",
      source: "desktop-signup",
      sector: "PR",
    });
  });
});
