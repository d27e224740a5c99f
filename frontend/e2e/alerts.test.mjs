// Alerts on a desktop where no notification service answers: the program shows them itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience, send } from "./harness.mjs";
import { testWorld } from "./world.mjs";

async function noNotificationService(harness) {
  const r = await send(`${harness.url}/notifier`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Harness-Token": harness.token },
    body: JSON.stringify({ service: false }),
  });
  assert.equal((await r.json()).ok, true);
}

test("a reminder the desktop cannot show comes as a toast and waits in the bell until seen", async (t) => {
  const world = await testWorld(t, "one", { manualClock: true, browser: false });
  const { harness } = world;
  await noNotificationService(harness);
  const b = await world.startBrowser(harness);
  const { page } = b;
  await page.goto(harness.url + "/");
  await page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const nowMs = (await harness.clock({ advanceMs: 0 })).value.nowMs;
  const start = Math.floor(nowMs / 1000) + 120;
  const made = await harness.invoke("create_entry", {
    input: { type: "event", title: "Call the bank", startUnix: start, endUnix: start + 1800, remindOffsetMinutes: 1 },
  });
  assert.equal(made.ok, true, made.error);
  const bell = page.getByRole("button", { name: "Alerts" });
  const before = await bell.boundingBox();
  assert.equal((await harness.clock({ advanceMs: 61_000 })).ok, true);

  const toast = page.getByTestId("alert-toast");
  await toast.waitFor({ timeout: patience });
  assert.match(await toast.textContent(), /Upcoming event\s*Call the bank · \d\d:\d\d/);
  // The toast floats: nothing in the title bar moved for it.
  assert.deepEqual(await bell.boundingBox(), before);
  assert.deepEqual(await harness.alerts(), []);
  await page.screenshot({ path: join(screenshotDir, "alerts-toast-light.png") });

  // Still in the bell after a reload, until dismissed there.
  await page.reload();
  await page.getByTestId("alerts-badge").getByText("1").waitFor({ timeout: patience });
  await bell.click();
  const row = page.getByTestId("program-alert-row");
  assert.match(await row.textContent(), /Call the bank/);
  await row.getByRole("button", { name: "Dismiss" }).click();
  await row.waitFor({ state: "detached" });
  await page.getByText("Nothing needs your attention.").waitFor();
  assert.deepEqual((await harness.invoke("alerts_unseen")).value, { alerts: [] });
});
