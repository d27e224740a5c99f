// One person with two computers of one account open, both timers running: the computer that
// started last is the one in use, so the other stops within a round and keeps what it
// recorded, the person is told, and both computers count the person's minutes once, in the
// same rows. The second computer's word counts only once the first has seen its entries come
// in over more than one round; before that, its word alone is told and stops nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { testWorld } from "./world.mjs";
import { until } from "./harness.mjs";

const EMAIL = "two-timers@computers.test";

const ok = async (c, name, args = {}) => {
  const r = await c.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
};

// Each test's own stand-in and computers (`count` of them) of one account, without pages (the
// clocks move by the test's hand), and a workspace every one of them has. Every clock, the
// stand-in's too, starts at noon of today and stays on one day: a computer whose clock read the
// machine's own time first would stamp its first live record later than every one after it,
// and the stand-in would keep that first one. Entries and live records travel with each
// computer's own background rounds, so every wait is for what a round brings.
async function desks(t, count) {
  const world = await testWorld(t, "computers", { email: EMAIL, browser: false });
  const now = new Date();
  const noonMs = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12).getTime();
  assert.equal((await world.server.control("POST", "/control/clock", { nowMs: noonMs })).status, 200);
  const computers = [];
  for (let i = 0; i < count; ++i) computers.push(await world.computer(EMAIL, { manualClock: true, clockAt: noonMs }));
  const ws = (await ok(computers[0], "create_workspace", { input: { name: "Two Desks" } })).id;
  await until(async () => (await world.server.control("GET", "/control/sync/records?collection=workspaces")).body.records.some((r) => r.id === ws), "the workspace on the stand-in");
  for (const c of computers.slice(1)) await until(async () => (await ok(c, "list_workspaces")).some((w) => w.id === ws), "the workspace on the other computer");
  // Every computer's clock moves together, in heartbeat steps (see the harness's clock).
  const pass = async (seconds) => {
    for (const c of computers) assert.equal((await c.harness.clock({ advanceMs: seconds * 1000 })).ok, true);
  };
  const entries = async (c) =>
    (await ok(c, "list_time_entries", { workspaceId: ws, startUnix: noonMs / 1000 - 12 * 3600, endUnix: noonMs / 1000 + 12 * 3600 }))
      .filter((e) => e.closed !== false);
  // The entry a live record on the stand-in names (only one computer records meanwhile), other
  // than `not`.
  const liveEntry = async (not = null) => {
    const r = await world.server.control("GET", "/control/sync/records?collection=time_segments_live");
    const named = r.body.records.find((x) => x.payload?.segment_id && x.payload.workspace_id === ws && x.payload.duration_seconds >= 30)?.payload.segment_id ?? null;
    return named === not ? null : named;
  };
  return { world, computers, ws, noonMs, pass, entries, liveEntry, today: (c) => ok(c, "get_time_today", { workspaceId: ws }) };
}

const logOf = (c) => {
  const file = join(c.harness.dataDir, "zorvane-debug.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};
const moved = async (c) => (await ok(c, "alerts_unseen")).alerts.filter((a) => a.title === "Recording moved to your other computer");
const claimed = async (c) => (await ok(c, "alerts_unseen")).alerts.filter((a) => a.title === "Another computer says it is recording");

test("the computer that starts recording last records: the other stops and keeps what it recorded", async (t) => {
  const { computers: [one, two], ws, noonMs, pass, entries, liveEntry, today } = await desks(t, 2);
  const noon = noonMs / 1000;
  // The second computer records a minute, twice: each time the first hears of its entry live,
  // then receives it, a round later; the second time, it knows the second computer.
  let first = null;
  for (const time of [1, 2]) {
    await ok(two, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
    await pass(60);
    const entry = await until(() => liveEntry(first), `the second computer's live record, ${time}`);
    await until(() => logOf(one).includes(`announced entry ${entry}`), `the first computer to hear of it, ${time}`);
    await ok(two, "timer_pause");
    await until(async () => (await entries(one)).some((e) => e.id === entry), `the entry on the first computer, ${time}`);
    assert.equal(logOf(one).includes(`entry ${entry} came in as announced`), time === 2);
    first = entry;
  }

  await ok(one, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
  await pass(120);
  // The person moves to the second computer and its timer starts there; the first is left alone.
  await one.harness.input(150);
  await ok(two, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
  await pass(60);
  await until(async () => (await ok(one, "timer_status")).tracking === false, "the first computer to stop for the second");
  // Its entry ends where it stopped, and it is not lengthened while it waits.
  await pass(180);
  assert.equal((await ok(one, "timer_status")).tracking, false);
  assert.equal((await ok(two, "timer_status")).tracking, true);
  assert.equal((await moved(one)).length, 1);
  assert.deepEqual(await moved(two), []);
  await ok(two, "timer_pause");
  // Listed as counted, alike on both: the entry that started first keeps the minutes both
  // recorded, the other counts from where it leaves off; each minute once.
  for (const c of [one, two]) {
    const name = c === one ? "the first" : "the second";
    const expected = [[noon, 60], [noon + 60, 60], [noon + 120, 180], [noon + 300, 180]];
    await until(async () => JSON.stringify((await entries(c)).map((e) => [e.startedAtUnix, e.durationSeconds]).sort()) === JSON.stringify(expected), `every entry on ${name} computer`);
    await until(async () => (await today(c)) === 480, `8 minutes today on ${name} computer`);
  }
});

test("a live record of an install none of the account's entries came from stops nothing", async (t) => {
  const { world, computers: [one], ws, pass, entries } = await desks(t, 1);
  await one.harness.input(0);
  assert.equal((await ok(one, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" })).tracking, true);
  await pass(60);
  const nowS = Math.floor((await one.harness.clock({ advanceMs: 0 })).value.nowMs / 1000);
  const record = (device, segment, started, duration, seen) => ({
    collection: "time_segments_live", id: `live-${device}`, workspaceId: null, updatedAt: seen * 1000, deleted: false,
    payload: { device, account: one.accountId, segment_id: segment, workspace_id: ws, category_id: "gcat-meeting", project_id: null, started_at_unix: started, duration_seconds: duration, seen_unix: seen, version: "2.1.4+release-1008-1337" },
  });
  // Beside it, a record silent for minutes: its entry rebuilt shows the round judged them both.
  const put = await world.server.control("POST", "/control/sync/changes", {
    accountId: one.accountId,
    changes: [record("forged-install", "forged-entry", nowS - 20, 20, nowS), record("quiet-install", "quiet-entry", nowS - 3600, 60, nowS - 3500)],
  });
  assert.equal(put.status, 200);
  await until(async () => (await entries(one)).some((e) => e.id === "quiet-entry"), "the first computer to judge the records");
  assert.equal((await ok(one, "timer_status")).tracking, true);
  assert.deepEqual(await moved(one), []);
  // Its word alone is told, once.
  await until(async () => (await claimed(one)).length === 1, "the first computer to tell of the claim");
  await ok(one, "timer_pause");
  const mine = (await entries(one)).find((e) => e.startedAtUnix === nowS - 60);
  assert.equal(mine?.durationSeconds, 60);
});
