// "Sync now" from a linked calendar's chip: the view shows it running, a failure's text in
// its notice line, and a calendar that refuses writes is marked read-only in the view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { linkCalendarInBrowser, shootBothSchemes, until, patience } from "./harness.mjs";
import { testWorld } from "./world.mjs";

const EVENTS = "GET /calendar/v3/calendars/{cal}/events";

test("Sync now shows its run, its failure and a read-only calendar in the view", async (t) => {
  const world = await testWorld(t, "one", { providers: true, browser: false, args: ["--sync-wait-ms", "600000"] });
  const { server, providers, harness } = world;
  const b = await world.startBrowser(harness);
  const page = b.page;
  const ws = await linkCalendarInBrowser(harness, providers, b, {
    provider: "google", email: "ann@gmail.test", workspace: { name: "Acme", colour: "#534AB7" },
  });
  const chip = page.getByTestId("extcal-chip");
  const running = page.getByTestId("extcal-sync-running");
  await running.waitFor({ state: "detached", timeout: patience });

  const syncNow = async () => {
    await chip.click();
    await page.getByRole("menuitem", { name: "Sync now" }).click();
  };

  // The menu with its refresh icon.
  await chip.click();
  await page.getByRole("menuitem", { name: "Sync now" }).waitFor();
  await shootBothSchemes(page, "extcal-sync-now-menu");
  await page.keyboard.press("Escape");

  // Running: the pull's read held back for a while.
  assert.equal((await providers.control("POST", "/control/faults", { route: EVENTS, delayMs: 4000, times: 1 })).status, 200);
  await syncNow();
  await running.waitFor({ timeout: patience });
  assert.equal(await running.textContent(), "Syncing...");
  await shootBothSchemes(page, "extcal-sync-now-running");
  await running.waitFor({ state: "detached", timeout: patience });

  // Failed: the provider answers 500 to the read; its text stays in the notice line.
  assert.equal((await providers.control("POST", "/control/faults", { route: EVENTS, status: 500, json: { error: { code: 500, message: "Backend Error" } }, times: 20 })).status, 200);
  await syncNow();
  const failed = page.locator('.extcal-notice[role="status"]', { hasText: "HTTP 500" });
  await failed.waitFor({ timeout: patience });
  const failure = (await failed.textContent()) ?? "";
  await shootBothSchemes(page, "extcal-sync-now-failed");
  assert.equal((await providers.control("DELETE", "/control/faults")).status, 200);

  // A calendar that refuses writes: an entry made here is kept here, and the view says so.
  assert.equal((await providers.control("POST", "/control/google/calendars/ann@gmail.test/read-only", {})).status, 200);
  const now = Math.floor(Date.now() / 1000);
  const entry = await harness.invoke("create_entry", {
    input: { type: "event", title: "Offsite plan", workspaceId: ws, startUnix: now + 3600, endUnix: now + 5400 },
  });
  assert.equal(entry.ok, true, entry.error);
  await syncNow();
  const notice = page.getByTestId("extcal-readonly");
  await notice.waitFor({ timeout: patience });
  assert.match(await notice.textContent(), /Google says this calendar is read-only for your account\./);
  // The earlier failure's text went with the run that succeeded.
  assert.equal(await page.getByText(failure, { exact: true }).count(), 0);
  await shootBothSchemes(page, "extcal-readonly");
  const listed = await providers.control("GET", "/control/google/events?calendarId=ann@gmail.test");
  assert.equal(listed.body.events.filter((e) => e.event.summary === "Offsite plan").length, 0, "nothing sent to a read-only calendar");
  assert.deepEqual(b.errors, []);
});
