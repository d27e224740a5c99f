// The account flows end to end: the real backend in the harness, talking to the local
// stand-in of the maker's server and identity service. The whole file is skipped, with its
// reason printed, until the harness answers sync_session and the stand-in is built.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import * as helpers from "./harness.mjs";
import { openWorld } from "./world.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const harnessExe = process.env.ZV_HARNESS ?? join(here, "..", "..", "build", "zorvane-harness");
const serverExe = process.env.ZV_SERVER ?? join(here, "..", "..", "build", "zorvane-server");
const availableList = readFileSync(join(here, "..", "src", "bridge", "available.ts"), "utf8");

// A harness on a data folder that outlives it, so that a restart finds the same accounts.
async function launch(dataDir, server) {
  const env = {
    ...process.env,
    ...server.env,
    XDG_CONFIG_HOME: join(dataDir, "config"),
    XDG_CACHE_HOME: join(dataDir, "cache"),
    HOME: join(dataDir, "home"),
  };
  const child = spawn(harnessExe, ["--data-dir", dataDir], { stdio: ["ignore", "pipe", "inherit"], env });
  const line = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error("harness did not start in time")), helpers.patience);
    rl.once("line", (l) => {
      clearTimeout(timer);
      resolve(l);
    });
    child.once("exit", (code) => reject(new Error(`harness exited with ${code}`)));
  });
  const m = /^listening (http:\/\/127\.0\.0\.1:\d+) token=([0-9a-f]+)$/.exec(line);
  if (!m) throw new Error(`unexpected harness line: ${line}`);
  const [, url, token] = m;
  const invoke = async (name, args = {}) =>
    (await helpers.send(`${url}/invoke`, { method: "POST", headers: { "Content-Type": "application/json", "X-Harness-Token": token }, body: JSON.stringify({ name, args }) })).json();
  const stop = async () => {
    try {
      await helpers.send(`${url}/shutdown`, { method: "POST", headers: { "X-Harness-Token": token }, body: "" });
    } catch {}
    await new Promise((res) => {
      if (child.exitCode !== null) return res();
      const t = setTimeout(() => { child.kill("SIGKILL"); res(); }, 5000);
      child.once("exit", () => { clearTimeout(t); res(); });
    });
  };
  return { url, token, invoke, stop };
}

async function whySkip() {
  if (typeof helpers.startServer !== "function") return "the e2e helpers have no startServer() (the stand-in is not merged here)";
  if (!existsSync(serverExe)) return `no stand-in binary at ${serverExe}`;
  if (!existsSync(harnessExe)) return `no harness binary at ${harnessExe}`;
  if (!availableList.includes('"sync_session"')) return "sync_session is not listed as available: the sign-in gate is off";
  const dir = mkdtempSync(join(tmpdir(), "zv-e2e-probe-"));
  try {
    const h = await launch(dir, { env: {} });
    const r = await h.invoke("sync_session");
    await h.stop();
    if (r.ok === false && r.error === "Command sync_session not found") return "the harness has no sync_session yet";
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return null;
}

const skip = (await whySkip()) ?? false;
if (skip) console.log(`# account flows skipped: ${skip}`);
const world = skip ? null : openWorld("server");

let server;
let dataDir;
let harness;
let b;
let page;
const password = "password1";
const ann = "ann@e2e.test";

async function openBrowser() {
  b = await world.startBrowser(harness);
  page = b.page;
  await b.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.url });
  await page.goto(harness.url + "/");
}

async function restart() {
  await b?.close();
  await harness?.stop();
  harness = world.keep(await launch(dataDir, server), "stop");
  await openBrowser();
}

// Each screen, light and then dark.
async function shoot(name) {
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(helpers.screenshotDir, `${name}-light.png`) });
  await page.emulateMedia({ colorScheme: "dark" });
  await settled();
  await page.screenshot({ path: join(helpers.screenshotDir, `${name}-dark.png`) });
  await page.emulateMedia({ colorScheme: "light" });
  await settled();
}

// The colours' transitions after a scheme change have ended, so a picture shows the scheme
// itself rather than a blend on the way.
async function settled() {
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
}

const welcome = () => page.getByRole("heading", { name: "Welcome back" });
const addWorkspace = () => page.getByRole("button", { name: "Add Workspace" });
const control = (...a) => server.control(...a);

async function signIn(email, pw, { remember = false } = {}) {
  await welcome().waitFor({ timeout: helpers.patience });
  await page.getByLabel("Email address").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(pw);
  if (remember) await page.getByRole("checkbox", { name: "Remember me on this device" }).check();
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

async function signOut() {
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await welcome().waitFor();
}

async function openSettings(section) {
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.waitFor();
  if (section) await dialog.getByRole("navigation").getByRole("button", { name: section }).click();
  return dialog;
}

async function accountId(email) {
  const s = await harness.invoke("sync_session");
  assert.equal(s.value?.email, email);
  return s.value.accountId;
}

before(async () => {
  if (skip) return;
  await world.ready;
  ({ server } = world);
  dataDir = mkdtempSync(join(tmpdir(), "zv-e2e-account-"));
  // Removed once the harnesses on it have stopped.
  world.atEnd(() => rmSync(dataDir, { recursive: true, force: true }));
  harness = world.keep(await launch(dataDir, server), "stop");
  await openBrowser();
});

test("a new user signs up with the mailed code, lands on home and makes a workspace", { skip }, async () => {
  await welcome().waitFor({ timeout: helpers.patience });
  assert.equal(await addWorkspace().count(), 0);
  await shoot("account-sign-in");
  // The remember box of sign-in mode carries over to the sign-up's finish.
  await page.getByRole("checkbox", { name: "Remember me on this device" }).check();
  await page.getByRole("button", { name: "Create one" }).click();
  await page.getByLabel("Full name").fill("  Ann   Marie Lee ");
  await page.getByLabel("Email address").fill(ann);
  await page.getByLabel("Choose a password").fill(password);
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByText("Please choose the closest match for what your business does.").waitFor();
  await page.getByLabel("Business sector").selectOption("Law");
  await page.getByRole("checkbox", { name: /I agree to Zorvane's/ }).check();
  await shoot("account-sign-up");
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("heading", { name: "Check your email" }).waitFor();
  await shoot("account-code-step");
  // The code goes straight into its field: it has the focus, and Enter sends it.
  await page.keyboard.type(await server.lastCode(ann));
  await page.keyboard.press("Enter");
  await addWorkspace().waitFor({ timeout: helpers.patience });
  const settings = (await harness.invoke("get_app_settings")).value;
  assert.equal(settings.firstName, "Ann");
  assert.equal(settings.lastName, "Marie Lee");
  const consents = (await control("GET", "/control/requests?route=" + encodeURIComponent("POST /v1/me/consents"))).body;
  assert.match(JSON.stringify(consents), /desktop-signup/);
  await addWorkspace().click();
  const dialog = page.getByRole("dialog", { name: "New workspace" });
  await dialog.getByLabel("Name").fill("Alpha");
  await dialog.getByRole("button", { name: "Create workspace" }).click();
  await page.getByRole("heading", { name: "Alpha", exact: true }).waitFor();
  await shoot("account-home");
});

test("a remembered session comes back after a restart with the stand-in stopped", { skip }, async () => {
  await b.close();
  await harness.stop();
  await control("POST", "/control/faults", { route: "GET /v1/me", status: 503, times: 100 });
  harness = world.keep(await launch(dataDir, server), "stop");
  await openBrowser();
  await page.getByRole("heading", { name: "Alpha", exact: true }).waitFor({ timeout: helpers.patience });
  await control("DELETE", "/control/faults");
});

test("signing out returns to the sign-in screen; without remember a restart asks again, and the workspace is still there", { skip }, async () => {
  await signOut();
  await signIn(ann, password);
  await page.getByRole("heading", { name: "Alpha", exact: true }).waitFor({ timeout: helpers.patience });
  await restart();
  await welcome().waitFor({ timeout: helpers.patience });
  await signIn(ann, password);
  await page.getByRole("heading", { name: "Alpha", exact: true }).waitFor({ timeout: helpers.patience });
});

test("an unconfirmed address is led to the code step", { skip }, async () => {
  await signOut();
  const bob = "bob@e2e.test";
  await control("POST", "/control/accounts", { email: bob, password, verified: false });
  await signIn(bob, password);
  await page.getByRole("heading", { name: "Check your email" }).waitFor();
  assert.equal(await page.getByLabel("Email address").isDisabled(), true);
  await page.getByLabel("Code from the email").fill(await server.lastCode(bob));
  await page.getByRole("button", { name: "Verify & sign in" }).click();
  await addWorkspace().waitFor({ timeout: helpers.patience });
  await signOut();
});

test("a reset takes a refused and then an accepted password on one code", { skip }, async () => {
  await page.getByRole("button", { name: "Forgot password?" }).click();
  await page.getByLabel("Email address").fill(ann);
  await shoot("account-reset");
  await page.getByRole("button", { name: "Email me a code" }).click();
  await page.getByLabel("Code from the email").waitFor();
  await page.getByLabel("Code from the email").fill(await server.lastCode(ann));
  await page.getByLabel("New password").fill("short");
  await page.getByRole("button", { name: "Set new password & sign in" }).click();
  await page.getByTestId("sign-in-error").waitFor();
  await shoot("account-reset-code");
  await page.getByLabel("New password").fill("longenough2");
  await page.getByRole("button", { name: "Set new password & sign in" }).click();
  await page.getByRole("heading", { name: "Alpha", exact: true }).waitFor({ timeout: helpers.patience });
});

test("Settings: the password dialog checks before sending, a failing toggle goes back", { skip }, async () => {
  const dialog = await openSettings();
  await dialog.getByTestId("security-email").filter({ hasText: ann }).waitFor();
  await shoot("account-settings");
  await dialog.getByRole("button", { name: "Change", exact: true }).nth(1).click();
  const pw = page.getByTestId("change-password-dialog");
  await pw.getByLabel("Current password").fill("longenough2");
  await pw.getByLabel("New password", { exact: true }).fill("longenough3");
  await pw.getByLabel("Repeat new password").fill("longenough4");
  await pw.getByRole("button", { name: "Change password" }).click();
  await pw.getByText("The new passwords don't match.").waitFor();
  await pw.getByLabel("Repeat new password").fill("longenough3");
  await pw.getByRole("button", { name: "Change password" }).click();
  await pw.getByText("Password changed. Use your new password next time you sign in.").waitFor();
  await pw.getByRole("button", { name: "Done" }).click();

  await dialog.getByRole("navigation").getByRole("button", { name: "Email preferences" }).click();
  const news = dialog.getByRole("switch", { name: "News & offers" });
  await news.waitFor();
  const before = await news.isChecked();
  await control("POST", "/control/faults", { route: "POST /v1/me/consents", status: 500 });
  await news.click();
  await dialog.getByText("Couldn't save that just now - please try again.").waitFor();
  assert.equal(await news.isChecked(), before);
  await shoot("account-email-preferences");
  await dialog.getByRole("button", { name: "Cancel" }).click();
});

test("Settings: Save and Close stores the name, and booking pages get the business identity", { skip }, async () => {
  const invoice = (await harness.invoke("get_invoice_settings")).value;
  const stored = await harness.invoke("set_invoice_settings", { settings: { ...invoice, bizName: "Ann's <Studio>", bizEmail: "hello@ann.test" } });
  assert.equal(stored.ok, true, JSON.stringify(stored));
  const route = (r) => "/control/requests?route=" + encodeURIComponent(r);
  const before = (await control("GET", route("POST /v1/booking-widgets/identity"))).body.requests.length;
  const dialog = await openSettings();
  await dialog.getByRole("navigation").getByRole("button", { name: "Account", exact: true }).click();
  await dialog.getByLabel("First name").fill("Ann");
  await dialog.getByLabel("Last name").fill("Lee-Smith");
  await dialog.getByRole("button", { name: "Save and Close" }).click();
  await dialog.waitFor({ state: "hidden" });
  let sent = { length: before };
  for (let i = 0; i < 100 && sent.length === before; i++) {
    sent = (await control("GET", route("POST /v1/booking-widgets/identity"))).body.requests;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(sent.length, before + 1);
  assert.deepEqual(JSON.parse(sent[sent.length - 1].body), { bizName: "Ann's <Studio>", bizLogo: "", bizAddress: "", bizEmail: "hello@ann.test", bizPhone: "" });
  const profile = (await control("GET", route("POST /v1/me/profile"))).body.requests;
  assert.equal(JSON.parse(profile[profile.length - 1].body).displayName, "Ann Lee-Smith");
  assert.equal((await harness.invoke("get_invoice_settings")).value.bizName, "Ann's <Studio>");
});

test("notices show as text, open Settings for mail kinds and go on dismiss", { skip }, async () => {
  const id = await accountId(ann);
  await control("POST", `/control/accounts/${id}/notices`, { kind: "mail_bounced", body: "<b>Mail to you bounced</b>" });
  await page.reload();
  await page.getByTestId("alerts-badge").filter({ hasText: "1" }).waitFor({ timeout: helpers.patience });
  await page.getByRole("button", { name: "Alerts" }).click();
  await page.getByText("<b>Mail to you bounced</b>").waitFor();
  await shoot("account-notices");
  await page.getByRole("button", { name: "Dismiss" }).click();
  await page.getByText("Nothing needs your attention.").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await page.getByTestId("alerts-badge").count(), 0);
});

test("feedback shows its reference at once and reaches the server", { skip }, async () => {
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Feedback / Feature Request" }).click();
  const dialog = page.getByTestId("feedback-dialog");
  await dialog.getByLabel("Your idea").fill("  Sub-workspaces please ");
  await dialog.getByRole("button", { name: "Send feedback" }).click();
  const thanks = dialog.getByTestId("feedback-thanks");
  await thanks.waitFor();
  await shoot("account-feedback");
  const reference = /Reference: (\w{8})/.exec(await thanks.textContent())[1];
  await dialog.getByRole("button", { name: "Done" }).click();
  const deadline = Date.now() + helpers.patience;
  let seen = "";
  while (Date.now() < deadline && !seen.includes(reference)) {
    seen = JSON.stringify((await control("GET", "/control/requests?route=" + encodeURIComponent("POST /v1/feedback"))).body);
    await page.waitForTimeout(100);
  }
  assert.match(seen, new RegExp(reference));
});

test("booking pages: the calendar gate, then a page made, copied and deleted", { skip }, async () => {
  const id = await accountId(ann);
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Booking pages" }).click();
  await page.getByRole("heading", { name: "Connect a calendar first" }).waitFor();
  await shoot("account-booking-gate");
  await control("PUT", `/control/accounts/${id}/connections/google`, { status: "active", providerEmail: ann });
  await page.reload();
  await page.getByRole("heading", { name: "Booking pages" }).waitFor({ timeout: helpers.patience });
  await page.getByRole("button", { name: "New booking page" }).click();
  await page.getByLabel("Internal name").fill("Intro");
  await page.getByLabel("Event name").fill("Intro call");
  await page.getByLabel("How far ahead").fill("500");
  await page.getByLabel("How far ahead").blur();
  assert.equal(await page.getByLabel("How far ahead").inputValue(), "365");
  await shoot("account-booking-editor");
  await page.getByRole("button", { name: "Create booking page" }).click();
  const row = page.getByTestId("booking-row").filter({ hasText: "Intro" });
  await row.waitFor();
  await shoot("account-booking-list");
  await row.getByRole("button", { name: "Copy link" }).click();
  await row.getByRole("button", { name: "Copied!" }).waitFor();
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /\/w\//);
  await row.getByRole("button", { name: "Delete", exact: true }).click();
  await row.getByRole("button", { name: "Really delete" }).click();
  await row.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "← Workspaces" }).click();
});

test("accounting: connecting Xero ends once the server reads it active", { skip }, async (t) => {
  const popup = await harness.invoke("billing_open_window", { url: "http://127.0.0.1:9/", title: "probe", wide: true, note: null });
  if (!availableList.includes('"billing_open_window"') || (popup.ok === false && popup.error === "Command billing_open_window not found")) {
    t.skip("billing_open_window is not in this build: connecting needs the popup window");
    return;
  }
  const dialog = await openSettings("Accounting");
  const xero = dialog.getByTestId("accounting-xero");
  await xero.getByRole("button", { name: "Connect" }).click();
  await dialog.getByTestId("accounting-waiting").waitFor();
  await shoot("account-accounting-waiting");
  // The provider's sign-in, answered as the user would in the popup.
  const starts = (await control("GET", "/control/requests?route=" + encodeURIComponent("POST /v1/broker/{provider}/start"))).body;
  assert.ok(JSON.stringify(starts).includes("xero"));
  const conns = await harness.invoke("broker_start", { provider: "xero" });
  const signInPage = await (await fetch(conns.value.url)).text();
  const allow = /id="allow" href="([^"]+)"/.exec(signInPage)[1].replace(/&amp;/g, "&");
  await fetch(new URL(allow, server.api));
  await xero.getByText("● Connected").waitFor({ timeout: helpers.patience });
  await xero.getByText("Connected as Demo Company").waitFor();
  // A first connection asks for the mapping in a dialog of its own, over the settings.
  const firstTime = page.getByTestId("accounting-first-time");
  await firstTime.getByText("Connected to Xero.").waitFor();
  await firstTime.getByRole("button", { name: "Done" }).click();
  await firstTime.waitFor({ state: "detached" });
  await shoot("account-accounting");
  await dialog.getByRole("button", { name: "Cancel" }).click();
});

test("migration: a failed run is retried and ends on home", { skip }, async () => {
  const id = await accountId(ann);
  await control("PUT", `/control/accounts/${id}/v1`, { workspaces: 3, workspacesActive: 2, workspacesArchived: 1, timeSegments: 1234 });
  await signOut();
  await signIn(ann, "longenough3");
  await page.getByRole("heading", { name: "Welcome back to Zorvane" }).waitFor({ timeout: helpers.patience });
  await page.getByText(/2 active Workspaces and 1 archived Workspace with all their timesheets/).waitFor();
  await shoot("account-migration-offer");
  await control("POST", "/control/faults", { route: "POST /v1/migration/self/run", status: 500 });
  await page.getByRole("button", { name: /Bring my data across/ }).click();
  await page.getByRole("heading", { name: "That didn't work" }).waitFor();
  await shoot("account-migration-failed");
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByRole("heading", { name: "You're all set" }).waitFor({ timeout: helpers.patience });
  await shoot("account-migration-done");
  await page.getByRole("button", { name: "Take me in" }).click();
  await addWorkspace().waitFor();
  assert.equal((await harness.invoke("account_pref_get", { key: "mig_choice" })).value, "migrated");
  assert.equal((await harness.invoke("account_pref_get", { key: "v1_pw_pending" })).value, "1");
});

test("deleting the account signs out and the server forgets it", { skip }, async () => {
  const id = await accountId(ann);
  const dialog = await openSettings();
  await dialog.getByRole("button", { name: "Delete my account" }).click();
  const del = page.getByTestId("delete-account-dialog");
  const go = del.getByRole("button", { name: "Delete my account forever" });
  await del.getByLabel("Your password").fill("longenough3");
  await del.getByLabel("Type DELETE to confirm").fill("delete");
  assert.equal(await go.isDisabled(), true);
  await del.getByLabel("Type DELETE to confirm").fill("DELETE");
  await shoot("account-delete");
  await go.click();
  await welcome().waitFor({ timeout: helpers.patience });
  assert.equal((await control("GET", `/control/accounts/${id}`)).status, 404);
  assert.deepEqual(b.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});
