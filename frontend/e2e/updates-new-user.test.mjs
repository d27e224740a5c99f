import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { trustUpdateHost, settled, screenshotDir, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Updates as a new user meets them: nothing about updates after signing up, an update the
// program announces by itself opens the dialog in the open window, and after signing out
// nothing of it is left, nor does a later announcement show on the sign-in screen.
const world = openWorld("server");
let server, harness, b, installDir;
const email = "newcomer@e2e.test";

before(async () => {
  ({ server } = await world.ready);
  installDir = await trustUpdateHost(server);
  harness = await world.startHarness({ server });
  b = await world.startBrowser(harness);
  await b.page.goto(harness.url + "/");
});

after(async () => {
  if (installDir) rmSync(installDir, { recursive: true, force: true });
});

const updateUi = async (page) => ({
  ready: await page.getByTestId("update-ready").count(),
  required: await page.getByTestId("update-required").count(),
  topbar: await page.getByTestId("update-topbar").count(),
});
const none = { ready: 0, required: 0, topbar: 0 };

test("a new user: no update UI after sign-up, an announced update opens the dialog live, nothing after sign-out", async () => {
  const { page } = b;
  const welcome = page.getByRole("heading", { name: "Welcome back" });
  await welcome.waitFor({ timeout: patience });
  // The program's own check, a second after its start, found nothing (nothing is published).
  const asked = async () => (await server.control("GET", "/control/requests?route=" + encodeURIComponent("GET /latest.json"))).body.count;
  await until(async () => (await asked()) > 0, "the background check");
  assert.ok((await asked()) >= 1, "the background check never asked the update host");
  assert.deepEqual(await updateUi(page), none);

  await page.getByRole("button", { name: "Create one" }).click();
  await page.getByLabel("Full name").fill("New Comer");
  await page.getByLabel("Email address").fill(email);
  await page.getByLabel("Choose a password").fill("password1");
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByLabel("Business sector").selectOption("Law");
  await page.getByRole("checkbox", { name: /I agree to Zorvane's/ }).check();
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("heading", { name: "Check your email" }).waitFor();
  await page.keyboard.type(await server.lastCode(email));
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  assert.deepEqual(await updateUi(page), none, "update UI right after sign-up");
  await page.getByRole("button", { name: "Account" }).click();
  assert.equal(await page.getByTestId("update-menu-entry").textContent(), "Check for updates");
  await page.keyboard.press("Escape");
  await page.screenshot({ path: join(screenshotDir, "updates-new-user-home.png") });

  // A release goes out; the program's own announcement (the check the background thread
  // runs, not the menu's) reaches the open window, which shows the offer without a reload.
  const published = await server.control("POST", "/control/updates/publish", { version: "2.1.5", notes: "What's new\n- Faster sync" });
  assert.equal(published.status, 200, JSON.stringify(published.body));
  const checked = await harness.invoke("updater_check_now");
  assert.equal(checked.ok, true, JSON.stringify(checked));
  const offer = page.getByTestId("update-ready");
  await offer.waitFor({ timeout: patience });
  assert.match(await offer.textContent(), /Zorvane 2\.1\.5 is ready to install\./);
  await page.screenshot({ path: join(screenshotDir, "updates-new-user-offer-light.png") });
  await page.emulateMedia({ colorScheme: "dark" });
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, "updates-new-user-offer-dark.png") });
  await page.emulateMedia({ colorScheme: "light" });
  await settled(page);
  await page.getByRole("button", { name: "Later" }).click();
  await page.getByTestId("update-topbar").waitFor();

  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await welcome.waitFor();
  assert.deepEqual(await updateUi(page), none, "update UI left on the sign-in screen");
  // A newer release announced while signed out shows nothing either.
  await server.control("POST", "/control/updates/publish", { version: "2.1.6", notes: "Later still" });
  assert.equal((await harness.invoke("updater_check_now")).ok, true);
  await page.waitForTimeout(500);
  assert.deepEqual(await updateUi(page), none, "an announcement reached the sign-in screen");
  await page.screenshot({ path: join(screenshotDir, "updates-new-user-signed-out.png") });
  assert.deepEqual(b.errors, []);
});
