// One person with two computers of one account open, both timers running: the computer that
// started last is the one in use, so the other stops within a round, its entry ending where
// the new one began; and where the person's entries overlap anyway (typed on each computer),
// today's total and the timesheet count each minute once, on both computers.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openWorld } from "./world.mjs";
import { screenshotDir, until } from "./harness.mjs";

const EMAIL = "two-timers@computers.test";
// Without pages while the clocks move: a page is opened once the entries are in.
const world = openWorld("computers", { email: EMAIL, browser: false });
// Entries and live records travel with each computer's own background rounds.
const ROUNDS_MS = 60000;
let one;
let two;
let ws;
let noonMs;

const ok = async (c, name, args = {}) => {
  const r = await c.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
};
const today = (c) => ok(c, "get_time_today", { workspaceId: ws });
const entries = async (c) =>
  (await ok(c, "list_time_entries", { workspaceId: ws, startUnix: noonMs / 1000 - 12 * 3600, endUnix: noonMs / 1000 + 12 * 3600 }))
    .filter((e) => e.closed !== false);
// Both computers' clocks move together, in heartbeat steps (see the harness's clock).
const pass = async (seconds) => {
  for (const c of [one, two]) assert.equal((await c.harness.clock({ advanceMs: seconds * 1000 })).ok, true);
};
async function setWall(c, ms) {
  const now = (await c.harness.clock({ advanceMs: 0 })).value.nowMs;
  assert.equal((await c.harness.clock({ wallMs: ms - now })).ok, true);
}

before(async () => {
  await world.ready;
  // Noon of today for every clock, the stand-in's too: the minutes moved on stay on one day.
  const now = new Date();
  noonMs = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12).getTime();
  assert.equal((await world.server.control("POST", "/control/clock", { nowMs: noonMs })).status, 200);
  one = await world.computer(EMAIL, { manualClock: true });
  two = await world.computer(EMAIL, { manualClock: true });
  for (const c of [one, two]) await setWall(c, noonMs);
  ws = (await ok(one, "create_workspace", { input: { name: "Two Desks" } })).id;
  await until(async () => (await ok(two, "list_workspaces")).some((w) => w.id === ws), "the workspace on the second computer", ROUNDS_MS);
});

test("the computer that starts recording last records: the other stops where it started", async () => {
  const noon = noonMs / 1000;
  await ok(one, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
  await pass(120);
  // The person moves to the second computer and its timer starts there; the first is left alone.
  await one.harness.input(150);
  await ok(two, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
  await pass(60);
  await until(async () => (await ok(one, "timer_status")).tracking === false, "the first computer to stop for the second", ROUNDS_MS);
  // Its entry ends where the second computer's began, and it is not lengthened while it waits.
  await pass(180);
  assert.equal((await ok(one, "timer_status")).tracking, false);
  assert.equal((await ok(two, "timer_status")).tracking, true);
  await ok(two, "timer_pause");
  const expected = [[noon, 120], [noon + 120, 240]];
  for (const c of [one, two]) {
    const name = c === one ? "the first" : "the second";
    await until(async () => JSON.stringify((await entries(c)).map((e) => [e.startedAtUnix, e.durationSeconds]).sort()) === JSON.stringify(expected), `both entries on ${name} computer`, ROUNDS_MS);
    await until(async () => (await today(c)) === 360, `6 minutes today on ${name} computer`, ROUNDS_MS);
  }
});

test("one person's overlapping entries from two computers count each minute once", async () => {
  const noon = noonMs / 1000;
  // Whatever either computer still records ends here, so that only the typed entries are new.
  for (const c of [one, two]) await ok(c, "timer_pause");
  // 10:38-10:44 typed on the first computer, 10:40-10:45 on the second.
  await ok(one, "add_time_entry", { workspaceId: ws, categoryId: "gcat-meeting", startedAtUnix: noon - 82 * 60, durationSeconds: 360, note: "Desk one" });
  await ok(two, "add_time_entry", { workspaceId: ws, categoryId: "gcat-meeting", startedAtUnix: noon - 80 * 60, durationSeconds: 300, note: "Desk two" });
  for (const c of [one, two]) {
    const name = c === one ? "the first" : "the second";
    await until(async () => (await entries(c)).length === 4, `every entry on ${name} computer`, ROUNDS_MS);
    // 6 minutes of timers and 7 of the typed entries, not 6 and 11.
    assert.equal(await today(c), 360 + 420);
    const typed = (await entries(c)).filter((e) => e.note).map((e) => [e.note, e.startedAtUnix, e.durationSeconds]).sort();
    assert.deepEqual(typed, [["Desk one", noon - 82 * 60, 360], ["Desk two", noon - 76 * 60, 60]]);
    assert.equal((await entries(c)).reduce((s, e) => s + e.durationSeconds, 0), 360 + 420);
  }
  // What the timesheet shows: the second entry from where the first ended. The page's day
  // is the computer's: its clock stands at the computer's time.
  const shown = await world.startBrowser(one.harness);
  await shown.page.clock.setFixedTime((await one.harness.clock({ advanceMs: 0 })).value.nowMs);
  await shown.page.goto(`${one.harness.url}/index.html?view=timesheet&ws=${ws}`);
  const row = shown.page.locator("[data-entry]", { hasText: "Desk two" });
  await until(async () => (await row.count()) === 1 && (await row.innerText()).includes("10:44–10:45"), "the second entry listed from 10:44", ROUNDS_MS);
  await shown.page.screenshot({ path: join(screenshotDir, "time-two-timers.png") });
  assert.deepEqual(shown.errors, []);
});
