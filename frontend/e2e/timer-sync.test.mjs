// Time entries between two computers of one account, through the stand-in and each
// harness's own background rounds: a finished entry on one shows in the other's total, an
// entry the first never finished (it was killed while recording) is rebuilt on the second
// from its last live record, and closing the main window uploads an entry not yet sent.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, screenshotDir, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const EMAIL = "two-timers@user.test";
const world = openWorld("server");
let server;
let accountId;
const harnesses = [];
let ws;


async function ok(h, name, args = {}) {
  const r = await h.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}

// Every computer's clock starts at noon of one day, and the stand-in's with them: today's
// totals start at local midnight, and the twenty minutes these tests move on from just
// before it would fall on two days. The stand-in keeps the same time, so that what it
// stamps and what the computers stamp agree.
let noonMs;
async function setWall(h, ms) {
  const now = (await h.clock({ advanceMs: 0 })).value.nowMs;
  assert.equal((await h.clock({ wallMs: ms - now })).ok, true);
}

async function computer(args = []) {
  const h = await world.startHarness({ server, manualClock: true, args });
  harnesses.push(h);
  await setWall(h, noonMs);
  await ok(h, "sync_sign_in", { email: EMAIL, password: "password1", remember: false });
  // Each sign-in revokes the account's other sessions; every computer stays signed in.
  await server.control("POST", "/control/sync/keep-sessions", { accountId });
  return h;
}

// Entries travel with each computer's background rounds: each wait is for what a round
// brings, as long as the suite's patience.

const today = async (h) => (await h.invoke("get_time_today", { workspaceId: ws })).value;

async function records(collection) {
  const r = await server.control("GET", `/control/sync/records?collection=${collection}`);
  return r.body.records;
}

before(async () => {
  ({ server } = await world.ready);
  const now = new Date();
  noonMs = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12).getTime();
  assert.equal((await server.control("POST", "/control/clock", { nowMs: noonMs })).status, 200);
  const made = await server.control("POST", "/control/accounts", { email: EMAIL, password: "password1" });
  accountId = made.body.accountId;
});

let a, b;

test("a finished entry on one computer counts on the other", async () => {
  a = await computer();
  b = await computer();
  ws = (await ok(a, "create_workspace", { input: { name: "Studio" } })).id;
  await ok(a, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
  // Five minutes pass on both computers: an entry ending ahead of B's clock would wait there.
  for (const c of [a, b]) assert.equal((await c.clock({ advanceMs: 5 * 60 * 1000 })).ok, true);
  await ok(a, "timer_pause");
  assert.equal(await today(a), 300);
  // A closed entry hurries A's next round; B's own round pulls it.
  await until(async () => (await records("time_segments")).some((r) => r.payload?.workspace_id === ws), "A's entry on the server");
  await until(async () => (await today(b)) === 300, "B to count A's 5 minutes");
  // What B's user sees: the workspace made on A, with A's time today.
  const shown = await startBrowser(b);
  try {
    // The page's day is B's: its clock stands at B's time.
    await shown.page.clock.setFixedTime((await b.clock({ advanceMs: 0 })).value.nowMs);
    await shown.page.goto(b.url + "/");
    const card = shown.page.locator(".ws-card", { hasText: "Studio" });
    await until(async () => (await card.count()) > 0 && (await card.innerText()).includes("5m today"), "B's card to read 5m today");
    await card.screenshot({ path: join(screenshotDir, "timer-other-computer.png") });
    assert.deepEqual(shown.errors, []);
  } finally {
    await shown.close();
  }
});

test("an entry a killed computer never finished is rebuilt on the other", async () => {
  await ok(a, "timer_start", { workspaceId: ws, categoryId: "gcat-meeting" });
  for (const c of [a, b]) assert.equal((await c.clock({ advanceMs: 10 * 60 * 1000 })).ok, true);
  const live = await until(async () => {
    const found = (await records("time_segments_live")).find(
      (r) => r.payload?.segment_id && r.payload?.workspace_id === ws && r.payload?.duration_seconds >= 600,
    );
    return found ?? null;
  }, "A's live record of its running entry");
  assert.equal(live.payload.account, accountId);
  assert.equal(live.workspaceId, null);
  await a.kill();
  // B's clock passes A's last live record by more than three minutes; its next rounds rebuild the entry.
  assert.equal((await b.clock({ advanceMs: 10 * 60 * 1000 })).ok, true);
  await until(async () => (await today(b)) === 900, "B to rebuild A's 10 running minutes");
  // The rebuilt entry goes up from B, so every computer has it.
  await until(
    async () => (await records("time_segments")).some((r) => r.id === live.payload.segment_id && r.payload?.close_reason === "recovered-live"),
    "the rebuilt entry on the server",
  );
});

test("closing the main window uploads the entry not yet sent", async () => {
  // Its background round waits its longest (the first one too), so only the quit can send the entry.
  const c = await computer(["--sync-wait-ms", "600000"]);
  await ok(c, "timer_start", { workspaceId: ws, categoryId: "gcat-research" });
  assert.equal((await c.clock({ advanceMs: 2 * 60 * 1000 })).ok, true);
  await ok(c, "timer_pause");
  const before = (await records("time_segments")).length;
  await c.invoke("plugin:window|close", { label: "main" }).catch(() => {});
  const log = join(c.dataDir, "zorvane-debug.log");
  const text = await until(() => {
    const t = existsSync(log) ? readFileSync(log, "utf8") : "";
    return t.includes("quit: grace elapsed - exiting") ? t : null;
  }, "C to quit");
  assert.match(text, /quit: time entries uploaded/);
  const after = await records("time_segments");
  assert.equal(after.length, before + 1);
  assert.ok(after.some((r) => r.payload?.category_id === "gcat-research" && r.payload?.duration_seconds === 120));
});
