import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { trustUpdateHost, settled, signInAccount, screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Updates end to end: the stand-in's update host publishes signed packages, the harness
// trusts its key and installs into a temp folder, and its restart is an event.
const world = openWorld("server");
let server, harness, b, installDir;

before(async () => {
  ({ server } = await world.ready);
  installDir = await trustUpdateHost(server);
  harness = await world.startHarness({ server });
  await signInAccount(harness, server);
  b = await world.startBrowser(harness);
  await b.page.goto(harness.url + "/");
  await b.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
});

after(async () => {
  if (installDir) rmSync(installDir, { recursive: true, force: true });
});

const publish = async (body) => {
  const r = await server.control("POST", "/control/updates/publish", body);
  assert.equal(r.status, 200, JSON.stringify(r.body));
};

async function menuEntry() {
  const { page } = b;
  await page.getByRole("button", { name: "Account" }).click();
  return page.getByTestId("update-menu-entry");
}

test("checks, offers, puts away, fails on a tampered package and installs a good one", async () => {
  const { page } = b;
  assert.equal(await page.getByTestId("update-ready").count(), 0, "no offer before anything is published");

  // Nothing published: the entry answers in the open menu for four seconds.
  let entry = await menuEntry();
  assert.equal(await entry.textContent(), "Check for updates");
  await entry.click();
  await page.getByTestId("update-menu-entry").filter({ hasText: "You're on the latest version." }).waitFor();
  await page.getByTestId("update-menu-entry").filter({ hasText: "Check for updates" }).waitFor({ timeout: patience });
  await page.keyboard.press("Escape");

  await publish({ version: "2.1.5", notes: "What's new\n- Faster sync\n* Fewer clicks" });
  entry = await menuEntry();
  await entry.click();
  const offer = page.getByTestId("update-ready");
  await offer.waitFor();
  assert.match(await offer.textContent(), /Zorvane 2\.1\.5 is ready to install\./);
  assert.equal(await page.getByTestId("update-notes").textContent(), "What's new• Faster sync• Fewer clicks");
  await page.screenshot({ path: join(screenshotDir, "updates-ready-light.png") });
  await page.emulateMedia({ colorScheme: "dark" });
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, "updates-ready-dark.png") });
  await page.emulateMedia({ colorScheme: "light" });
  await settled(page);

  await page.getByRole("button", { name: "Later" }).click();
  const topbar = page.getByTestId("update-topbar");
  await topbar.waitFor();
  assert.equal(await topbar.textContent(), "Update Available - Click Here to Restart");
  entry = await menuEntry();
  assert.equal(await entry.textContent(), "Install update (v2.1.5)");
  await page.keyboard.press("Escape");

  // A tampered package is refused after its download; the install folder is unchanged.
  await publish({ version: "2.1.5", notes: "x", tamper: true });
  await topbar.click();
  await page.getByTestId("update-topbar").filter({ hasText: "Update failed - click to retry" }).waitFor({ timeout: patience });
  assert.match(await topbar.getAttribute("title"), / - click to try again$/);
  assert.match(readFileSync(join(installDir, "install.json"), "utf8"), /2\.1\.4/);
  await page.screenshot({ path: join(screenshotDir, "updates-failed-light.png") });

  // A slow, good package from the top-bar button: progress, then the install and the restart.
  await publish({ version: "2.1.5", notes: "What's new", padBytes: 3 << 20, rateBytesPerSecond: 1 << 20 });
  await page.evaluate(() => {
    window.__restarted = false;
    window.__ZV__.listen("harness-restart", () => (window.__restarted = true));
  });
  await topbar.click();
  await page.getByTestId("update-topbar").filter({ hasText: /^Downloading… \d+%$/ }).waitFor({ timeout: patience });
  assert.equal(await topbar.isDisabled(), true);
  await page.screenshot({ path: join(screenshotDir, "updates-downloading-light.png") });
  await page.waitForFunction(() => window.__restarted === true, null, { timeout: patience });
  assert.match(readFileSync(join(installDir, "install.json"), "utf8"), /2\.1\.5/);
  assert.equal(statSync(join(installDir, "zorvane")).mode & 0o777, 0o755);
  assert.deepEqual(b.errors, []);
});
