// One person with two computers of one account open, both timers running: the computer that
// started last is the one in use, so the other stops within a round, its entry ending where
// the new one began, and both computers count the person's minutes once.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { until } from "./harness.mjs";

const EMAIL = "two-timers@computers.test";
// Without pages: the clocks move by the test's hand.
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
