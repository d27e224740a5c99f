// "Sync now" from a linked calendar's chip: the view shows it running, a failure's text in
// its notice line, and a calendar that refuses writes is marked read-only in the view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shootBothSchemes, signInAccount, startBrowser, startHarness, startProviderFakes, startServer, until, patience } from "./harness.mjs";

const EVENTS = "GET /calendar/v3/calendars/{cal}/events";

test("Sync now shows its run, its failure and a read-only calendar in the view", async () => {
  const server = await startServer();
  const providers = await startProviderFakes();
  const harness = await startHarness({ server, providers, args: ["--sync-wait-ms", "600000"] });
  let b;
  try {
    await signInAccount(harness, server);
    assert.equal((await providers.control("POST", "/control/google/account", {
      email: "ann@gmail.test", calendars: [{ id: "ann@gmail.test", name: "Work", primary: true }],
    })).status, 200);
    assert.equal((await providers.control("POST", "/control/google/consent", { mode: "allow" })).status, 200);
    const made = await harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
    assert.ok(made.ok, JSON.stringify(made));
    const ws = made.value.id;

    b = await startBrowser(harness);
    const page = b.page;
    await page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
    await page.getByRole("button", { name: "Connect calendar" }).click();
    await page.getByRole("button", { name: "Google Calendar" }).click();
    const url = await until(async () => (await harness.opened()).find((u) => u.includes("/o/oauth2/v2/auth")), "the sign-in page handed over");
    const signin = await b.context.newPage();
    await signin.goto(url);
    await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
    await signin.close();
    await page.getByRole("button", { name: /Work/ }).click({ timeout: patience });
    await page.getByRole("button", { name: /They're my commitments/ }).click();
    const chip = page.getByTestId("extcal-chip");
    await chip.waitFor();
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
  } finally {
    await b?.close();
    await harness.stop();
    await providers.stop();
    await server.stop();
  }
});
