// The account screens drawn in light and dark with their edge cases (server texts that look
// like markup, every state of the migration screen, a run held half-way), over the real
// harness. The account commands get scripted answers inside the page, so each state can be
// held for its picture; account.test.mjs runs the real flows against the stand-in.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The commands the scripted layer answers; the rest reach the real backend.
const ACCOUNT_COMMANDS = [
  "sync_session", "sync_sign_in", "sync_sign_up_start", "sync_sign_up_finish", "kratos_verification_start",
  "kratos_recovery_start", "kratos_recovery_finish", "sync_sign_out", "account_email", "account_change_email",
  "account_change_password", "account_verify_email_code", "account_delete", "profile_update_name", "notices_list",
  "notice_dismiss", "consents_get", "consents_set", "send_feedback", "accounting_providers_enabled",
  "migration_self_status", "migration_self_run", "broker_start", "broker_connections", "broker_probe",
  "broker_disconnect", "booking_widgets_list", "booking_widget_create", "booking_widget_update",
  "booking_widget_delete", "booking_base",
];

// Runs in the page before the app: wraps the harness's transport so that the account
// commands get scripted answers. The scenario lives in sessionStorage across reloads.
function scriptedAccounts(names) {
  const scenario = () => sessionStorage.getItem("e2e-scenario") ?? "signed-out";
  const account = { accountId: "4b1d5e7a-0000-4000-8000-000000000001", email: "ann.lee@example.com" };
  let hold = null;
  window.__release = () => hold && hold();
  const widget = (id, name, status) => ({
    id, accountId: account.accountId, createdAt: "2026-03-01T10:00:00Z", updatedAt: "2026-03-01T10:00:00Z", crmEnabled: true,
    name, eventType: "Intro call", description: "", durationMinutes: 30, padBeforeMinutes: 0, padAfterMinutes: 5,
    assigneeAccountId: null, meetingUrl: null, autoMeet: true, poweredBy: true, whiteLabel: true,
    fields: { lastName: true, role: false, company: true, phone: false, link: false, message: true }, detailsHeading: "",
    questions: [{ label: "What would you like to cover?" }], tags: ["lead", "website"], crmContact: true, crmDeal: true,
    minNoticeHours: 4, horizonDays: 42, domainLock: null, capacityGate: true, tz: "Europe/London",
    identity: { bizName: "", bizLogo: "", bizAddress: "", bizEmail: "", bizPhone: "" }, status,
  });
  const answers = {
    sync_session: () => (scenario() === "signed-out" ? null : account),
    sync_sign_in: () => Promise.reject("Incorrect email or password."),
    sync_sign_up_start: () => "flow-1",
    kratos_verification_start: () => "flow-2",
    sync_sign_up_finish: () => account,
    kratos_recovery_start: () => ({ flowId: "r1", cookie: "", csrf: "" }),
    kratos_recovery_finish: () => Promise.reject("The password must be at least 8 characters long, but got 5."),
    sync_sign_out: () => null,
    account_email: () => account.email,
    account_change_password: () => null,
    account_change_email: () => "flow-3",
    account_verify_email_code: () => null,
    account_delete: () => null,
    profile_update_name: () => ({}),
    notices_list: () => ({
      notices: [
        { id: "n1", kind: "mail_bounced", body: "<b>Mail to ann.lee@example.com bounced</b> - check the address", createdAt: "2026-03-05T09:00:00Z" },
        { id: "n2", kind: "welcome", body: "Your team plan renews on 1 April.", createdAt: "2026-09-30T09:00:00Z" },
      ],
    }),
    notice_dismiss: () => ({}),
    consents_get: () => ({ consents: { onboarding: { granted: true } } }),
    consents_set: () => Promise.reject("HTTP status server error (500 Internal Server Error)"),
    send_feedback: (args) => {
      window.__feedbackSent = [...(window.__feedbackSent ?? []), args];
      return { ok: true };
    },
    accounting_providers_enabled: () => ["xero", "quickbooks", "freeagent", "zoho"],
    migration_self_status: () =>
      scenario() === "migration" ? { eligible: true, alreadyMigrated: false, workspaces: 3, workspacesActive: 2, workspacesArchived: 1, existingRecords: 0 } : { eligible: false },
    migration_self_run: () =>
      new Promise((resolve, reject) => {
        hold = () => (sessionStorage.getItem("e2e-run") === "fail" ? reject("error sending request for url (http://127.0.0.1/v1/migration/self/run)") : resolve({ counts: { workspaces: 3, time_segments: 12840 } }));
      }),
    broker_start: () => ({ url: "http://127.0.0.1:9/provider" }),
    broker_connections: () =>
      scenario() === "no-calendar"
        ? { connections: [] }
        : {
            connections: [
              { provider: "google", status: "active", providerEmail: "ann.lee@example.com" },
              { provider: "microsoft", status: "expired", providerEmail: "ann@contoso.example", lastError: "<i>invalid_grant</i>: token revoked" },
              { provider: "xero", status: "active", externalName: "Lee & Partners Ltd" },
            ],
          },
    broker_probe: () => ({ busyNext24h: 1 }),
    broker_disconnect: () => ({}),
    booking_widgets_list: () => ({ widgets: [widget("w-1", "Discovery call", "active"), widget("w-2", "<script>alert(1)</script> Paused page", "paused")] }),
    booking_widget_create: () => ({}),
    booking_widget_update: () => ({}),
    booking_widget_delete: () => ({}),
    booking_base: () => "https://book.zorvane.example",
  };
  let real;
  Object.defineProperty(window, "__ZV__", {
    configurable: true,
    get: () => real && {
      invoke: (name, args) => (names.includes(name) ? Promise.resolve().then(() => answers[name](args ?? {})) : real.invoke(name, args)),
      listen: (name, cb) => real.listen(name, cb),
      emit: (name, payload) => real.emit(name, payload),
    },
    set: (v) => {
      real = v;
    },
  });
}

const world = openWorld("program", { browser: true });
let harness;
let b;
let page;

before(async () => {
  ({ harness, b } = await world.ready);
  page = b.page;
  await page.addInitScript(scriptedAccounts, ACCOUNT_COMMANDS);
});

async function show(scenario, extra = {}) {
  await page.goto(harness.url + "/");
  await page.evaluate(([s, e]) => {
    sessionStorage.setItem("e2e-scenario", s);
    for (const [k, v] of Object.entries(e)) sessionStorage.setItem(k, v);
  }, [scenario, extra]);
  await page.reload();
}

async function shoot(name) {
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(screenshotDir, `screen-${name}-light.png`) });
  await page.emulateMedia({ colorScheme: "dark" });
  await settled();
  await page.screenshot({ path: join(screenshotDir, `screen-${name}-dark.png`) });
  await page.emulateMedia({ colorScheme: "light" });
  await settled();
}

// The colours' transitions after a scheme change have ended, so a picture shows the scheme
// itself rather than a blend on the way.
async function settled() {
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
}

test("the sign-in screen in its modes", async () => {
  await show("signed-out");
  await page.getByRole("heading", { name: "Welcome back" }).waitFor({ timeout: patience });
  assert.equal(await page.getByRole("button", { name: "Add Workspace" }).count(), 0);
  await page.getByLabel("Email address").fill("ann.lee@example.com");
  await page.getByLabel("Password", { exact: true }).fill("wrong");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByText("Incorrect email or password.").waitFor();
  await shoot("sign-in");
  await page.getByRole("button", { name: "Create one" }).click();
  await page.getByLabel("Full name").fill("Ann Lee");
  await page.getByLabel("Choose a password").fill("password1");
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByText("Please choose the closest match for what your business does.").waitFor();
  await shoot("sign-up");
  await page.getByLabel("Business sector").selectOption("Law");
  await page.getByRole("checkbox", { name: /I agree to Zorvane's/ }).check();
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("heading", { name: "Check your email" }).waitFor();
  await shoot("code-step");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByRole("button", { name: "Forgot password?" }).click();
  await shoot("reset");
  await page.getByRole("button", { name: "Email me a code" }).click();
  await page.getByLabel("Code from the email").fill("123456");
  await page.getByLabel("New password").fill("short");
  await page.getByRole("button", { name: "Set new password & sign in" }).click();
  await page.getByText("The password must be at least 8 characters long, but got 5.").waitFor();
  await shoot("reset-code");
});

test("the migration screen: offer, running, failed, done", async () => {
  await show("migration", { "e2e-run": "fail" });
  await page.getByRole("heading", { name: "Welcome back to Zorvane" }).waitFor({ timeout: patience });
  await page.getByText(/2 active Workspaces and 1 archived Workspace with all their timesheets/).waitFor();
  await shoot("migration-offer");
  await page.getByRole("button", { name: /Bring my data across/ }).click();
  await page.getByRole("heading", { name: "Bringing your data across…" }).waitFor();
  await shoot("migration-running");
  await page.evaluate(() => window.__release());
  await page.getByRole("heading", { name: "That didn't work" }).waitFor();
  await shoot("migration-failed");
  await page.evaluate(() => sessionStorage.setItem("e2e-run", "ok"));
  await page.getByRole("button", { name: "Try again" }).click();
  await page.evaluate(() => window.__release());
  await page.getByRole("heading", { name: "You're all set" }).waitFor();
  await page.getByText("3 workspaces and 12,840 time entries are now in Zorvane V2.").waitFor();
  await shoot("migration-done");
  await page.getByRole("button", { name: "Take me in" }).click();
  await page.getByRole("button", { name: "Add Workspace" }).waitFor();
});

test("the shell: Alerts, account menu, feedback", async () => {
  await show("signed-in");
  await page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  await page.getByTestId("alerts-badge").filter({ hasText: "2" }).waitFor();
  await page.getByRole("button", { name: "Alerts" }).click();
  await page.getByText("<b>Mail to ann.lee@example.com bounced</b> - check the address").waitFor();
  await page.getByText("5 Mar").waitFor();
  assert.equal(await page.getByRole("menuitem", { name: "Open Settings" }).count(), 1);
  await shoot("alerts");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Account" }).click();
  await shoot("account-menu");
  await page.getByRole("menuitem", { name: "Feedback / Feature Request" }).click();
  await page.getByLabel("Your idea").fill("Sub-workspaces please");
  await shoot("feedback");
  await page.getByRole("button", { name: "Send feedback" }).click();
  await page.getByText("Thank you! We're on it.").waitFor();
  await shoot("feedback-thanks");
  await page.getByRole("button", { name: "Done" }).click();
});

test("the account menu copies the debug log, saying how much, and sends a problem report that says what it holds", async () => {
  await show("signed-in");
  await page.getByRole("button", { name: "Account" }).click({ timeout: patience });
  await page.getByRole("menuitem", { name: "Copy debug log" }).click();
  const note = await page.getByText(/^Copied this run's debug log to the clipboard: \d+ lines, [\d.]+ [KM]?B\. It lists the addresses of the pages you opened \(without what follows a \? or #\)\.$/).textContent();
  // Through the program, not the page's own clipboard call (the engine refuses that one after
  // an awaited answer).
  const copied = await harness.clipboard();
  assert.match(copied.clipboard, /^=== Zorvane 2\.1\.4 build release-1008-1337.* \| full log: /);
  const lines = copied.clipboard.split("\n").length - 1;
  assert.ok(note.includes(`: ${lines} lines, `), `${note} / ${lines} lines copied`);

  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Report a problem" }).click();
  const dialog = page.getByTestId("problem-report-dialog");
  const logBox = dialog.getByRole("checkbox", { name: "Send the debug log of this run and the one before, which lists the addresses of the pages you opened (without what follows a ? or #)" });
  assert.equal(await logBox.isChecked(), true);
  await dialog.getByText("The run before goes only while this one is less than 20 minutes old.").waitFor();
  const words = "The calendar stayed empty after sign-in.";
  await dialog.getByLabel("What happened?").pressSequentially(words);
  await dialog.getByRole("button", { name: /^See what is sent \([\d.]+ [KM]?B\)$/ }).click();
  const preview = dialog.getByLabel("What is sent");
  await preview.getByText(/=== Zorvane 2\.1\.4 build /).waitFor();
  const shown = await preview.textContent();
  assert.ok(shown.startsWith(`${words}\n\n=== Zorvane 2.1.4 build `), shown.slice(0, 120));
  // The whole text, in a box of its own that scrolls.
  const box = await preview.evaluate((el) => ({ overflow: getComputedStyle(el).overflowY, scrolls: el.scrollHeight > el.clientHeight }));
  assert.equal(box.overflow, "auto");
  assert.equal(box.scrolls, true);
  await shoot("problem-report");
  await dialog.getByRole("button", { name: "Send report" }).click();
  await dialog.getByTestId("problem-report-thanks").waitFor();
  const [sent] = await page.evaluate(() => window.__feedbackSent.filter((f) => f.kind === "problem"));
  assert.equal(sent.build, "release-1008-1337");
  assert.match(sent.reference, /^[0-9a-f]{8}$/);
  // What went is what the dialog showed.
  assert.equal(sent.message, shown);
  await shoot("problem-report-sent");
  await dialog.getByRole("button", { name: "Done" }).click();

  // With the box cleared, only the words go.
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Report a problem" }).click();
  await dialog.getByLabel("What happened?").pressSequentially("Again.");
  await logBox.uncheck();
  await dialog.getByText("Only your words go.", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: /^See what is sent/ }).click();
  assert.equal(await dialog.getByLabel("What is sent").textContent(), "Again.");
  await shoot("problem-report-no-log");
  await dialog.getByRole("button", { name: "Send report" }).click();
  await dialog.getByTestId("problem-report-thanks").waitFor();
  const all = await page.evaluate(() => window.__feedbackSent.filter((f) => f.kind === "problem"));
  assert.equal(all.length, 2);
  assert.equal(all[1].message, "Again.");
  await dialog.getByRole("button", { name: "Done" }).click();
});

test("Settings: account, its dialogs, e-mail preferences, calendars, accounting", async () => {
  await show("signed-in");
  await page.getByRole("button", { name: "Account" }).click({ timeout: patience });
  await page.getByRole("menuitem", { name: "Settings" }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByTestId("security-email").filter({ hasText: "ann.lee@example.com" }).waitFor();
  await shoot("settings-account");
  await dialog.getByRole("button", { name: "Change", exact: true }).nth(1).click();
  const pw = page.getByTestId("change-password-dialog");
  await pw.getByLabel("Current password").fill("password1");
  await pw.getByLabel("New password", { exact: true }).fill("short");
  await pw.getByLabel("Repeat new password").fill("short");
  await pw.getByRole("button", { name: "Change password" }).click();
  await pw.getByText("The new password needs at least 8 characters.").waitFor();
  await shoot("settings-change-password");
  await page.keyboard.press("Escape");
  await dialog.getByRole("button", { name: "Change", exact: true }).first().click();
  const em = page.getByTestId("change-email-dialog");
  await em.getByLabel("Current password").fill("password1");
  await em.getByLabel("New email address").fill("ann@new.example");
  await shoot("settings-change-email");
  await page.keyboard.press("Escape");
  await dialog.getByRole("button", { name: "Delete my account" }).click();
  await page.getByTestId("delete-account-dialog").getByLabel("Type DELETE to confirm").fill("DELETE");
  await shoot("settings-delete");
  await page.keyboard.press("Escape");
  await dialog.getByRole("navigation").getByRole("button", { name: "Email preferences" }).click();
  const news = dialog.getByRole("switch", { name: "News & offers" });
  await news.click();
  await dialog.getByText("Couldn't save that just now - please try again.").waitFor();
  assert.equal(await news.isChecked(), false);
  await shoot("settings-email");
  await dialog.getByRole("navigation").getByRole("button", { name: "Calendar connections" }).click();
  await dialog.getByText("- <i>invalid_grant</i>: token revoked", { exact: false }).waitFor();
  await dialog.getByTestId("calendar-google").getByRole("button", { name: "Test" }).click();
  await dialog.getByText("Google answered: 1 busy slot in the next 24h.").waitFor();
  await shoot("settings-calendar");
  await dialog.getByRole("navigation").getByRole("button", { name: "Accounting" }).click();
  await dialog.getByText("Connected as Lee & Partners Ltd").waitFor();
  await shoot("settings-accounting");
  await page.keyboard.press("Escape");
});

test("booking pages: gate, list and editor", async () => {
  await show("no-calendar");
  await page.goto(harness.url + "/#/booking");
  await page.getByRole("heading", { name: "Connect a calendar first" }).waitFor({ timeout: patience });
  await shoot("booking-gate");
  await show("signed-in");
  await page.goto(harness.url + "/#/booking");
  await page.getByRole("heading", { name: "Booking pages" }).waitFor({ timeout: patience });
  await page.getByText("<script>alert(1)</script> Paused page").waitFor();
  await shoot("booking-list");
  await page.getByTestId("booking-row").first().getByRole("button", { name: "Edit" }).click();
  await page.getByRole("heading", { name: "Edit booking page" }).waitFor();
  await page.getByText("book.zorvane.example/w/w-1").waitFor();
  await shoot("booking-editor");
  assert.deepEqual(b.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});
