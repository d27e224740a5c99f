import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { fileNoon, signInAccount, startBrowser, screenshotDir, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The running timer through the real backend on a clock the test moves: a focused workspace
// records, the home card shows today's total, the tab menu's note reaches the entry, and a
// killed program keeps what it recorded.
const world = openWorld("server");
let server;
let harness;
let b;
let ws;


const card = (page, name) => page.locator(".ws-card", { hasText: name });

// Today's total starts at local midnight, so the tests run from the file's noon, its pages
// too: ten minutes moved on from just before midnight would fall on two days.
let wallMs;

before(async () => {
  ({ server } = await world.ready);
  harness = await world.startHarness({ server, manualClock: true, clockAt: fileNoon });
  await signInAccount(harness, server);
  const made = await harness.invoke("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  b = await world.startBrowser(harness);
  await b.page.goto(harness.url + "/");
  await b.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
});

test("a focused workspace records and its card shows today's total", async () => {
  assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
  const label = "ws_" + ws.replaceAll("-", "_");
  await until(async () => (await harness.engine(label, "window-focus", { focused: true })).ok, "the window to take the focus");
  const status = await until(async () => {
    const s = await harness.invoke("timer_status");
    return s.ok && s.value.tracking && s.value.workspaceId === ws ? s.value : null;
  }, "the timer to follow the focused workspace");
  assert.equal(status.paused, false);

  const moved = await harness.clock({ advanceMs: 10 * 60 * 1000 });
  assert.equal(moved.ok, true, moved.error);
  await until(async () => (await card(b.page, "Studio").innerText()).includes("10m today"), "the card to read 10m today");
  assert.equal((await harness.invoke("get_time_today", { workspaceId: ws })).value, 600);
  await card(b.page, "Studio").screenshot({ path: join(screenshotDir, "timer-card-light.png") });

  const dark = await startBrowser(harness, { colorScheme: "dark" });
  try {
    await dark.page.goto(harness.url + "/");
    await until(async () => (await card(dark.page, "Studio").innerText()).includes("10m today"), "the dark card");
    await card(dark.page, "Studio").screenshot({ path: join(screenshotDir, "timer-card-dark.png") });
  } finally {
    await dark.close();
  }
  assert.deepEqual(b.errors, []);
});

test("the tab menu's note lands on the running entry", async () => {
  const toolbar = await startBrowser(harness);
  try {
    await toolbar.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await toolbar.page.getByTestId("workspace-toolbar").waitFor();
    await toolbar.page.getByRole("tab").first().click({ button: "right" });
    const menu = toolbar.page.getByRole("menu", { name: "Tab menu" });
    await menu.getByRole("menuitem", { name: "Add Note to Timesheet" }).click();
    await toolbar.page.getByPlaceholder("What are you working on?").fill("Sketches for the client");
    await toolbar.page.getByRole("button", { name: "Save note" }).click();
    await toolbar.page.getByPlaceholder("What are you working on?").waitFor({ state: "detached" });
    assert.equal((await harness.invoke("timer_status")).value?.tracking, true);
    assert.equal((await harness.invoke("timer_add_note", { workspaceId: ws, text: "   " })).value, false);
    assert.equal((await harness.invoke("timer_add_note", { workspaceId: ws, text: "and a second line" })).value, true);
  } finally {
    await toolbar.close();
  }
});

test("a killed program keeps today's total", async () => {
  await harness.clock({ advanceMs: 60 * 1000 });
  const before = (await harness.invoke("get_time_today", { workspaceId: ws })).value;
  assert.equal(before, 660);
  wallMs = (await harness.clock({ advanceMs: 0 })).value.nowMs;
  await b.close();
  b = null;
  await harness.kill();
  harness = await world.startHarness({ server, manualClock: true, clockAt: wallMs, dataDir: harness.dataDir });
  await harness.invoke("sync_sign_in", { email: "e2e@user.test", password: "password1", remember: false });
  assert.equal((await harness.invoke("get_time_today", { workspaceId: ws })).value, before);
  assert.equal((await harness.invoke("timer_status")).value.tracking, false);

  // The user is told once, in the bell, and the timesheet marks the entry.
  const told = (await harness.invoke("alerts_unseen")).value.alerts.filter((a) => a.title === "Timer recovered");
  assert.equal(told.length, 1, JSON.stringify(told));
  assert.match(told[0].body, /^Zorvane ended unexpectedly while the timer was running\. 11m( on [^.]+)? was kept, up to its last save/);
  for (const colorScheme of ["light", "dark"]) {
    const shown = await startBrowser(harness, { colorScheme });
    try {
      await shown.page.goto(harness.url + "/");
      await shown.page.getByRole("button", { name: "Alerts" }).click();
      const row = shown.page.getByTestId("program-alert-row").filter({ hasText: "Timer recovered" });
      await row.waitFor({ timeout: patience });
      assert.match(await row.textContent(), /11m( on [^.]+)? was kept/);
      await shown.page.screenshot({ path: join(screenshotDir, `timer-recovered-bell-${colorScheme}.png`) });
      assert.deepEqual(shown.errors, []);
      // A page of its own: leaving the home page would cut its event line short.
      const sheet = await shown.context.newPage();
      const errors = [];
      sheet.on("pageerror", (e) => errors.push(String(e)));
      sheet.on("console", (m) => m.type() === "error" && errors.push(m.text()));
      await sheet.goto(`${harness.url}/index.html?view=timesheet&ws=${ws}`);
      const entry = sheet.locator("tr[data-entry]").filter({ hasText: "11m" });
      await entry.getByText("Recovered", { exact: true }).waitFor({ timeout: patience });
      await sheet.screenshot({ path: join(screenshotDir, `timer-recovered-timesheet-${colorScheme}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await shown.close();
    }
  }
});
