// Time logged on two computers of one account, one of them without a network for a while:
// what each logged, typed into the Add time dialog or counted by its timer, ends on both,
// every entry once, and neither is told of a replaced change.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openWorld } from "./world.mjs";
import { patience, screenshotDir, until } from "./harness.mjs";

const world = openWorld("two", { email: "time@computers.test" });
let one;
let two;
let ws;

const ok = async (c, name, args = {}) => {
  const r = await c.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
};

// Every entry of the workspace a computer has, by note, from a week back to a day ahead.
async function entries(c) {
  const now = Math.floor(Date.now() / 1000);
  const list = await ok(c, "list_time_entries", { workspaceId: ws, startUnix: now - 7 * 86400, endUnix: now + 86400 });
  return list.filter((e) => e.closed !== false);
}
const notes = (list) => list.map((e) => e.note ?? "(timer)").sort();

before(async () => {
  ({ one, two } = await world.ready);
  ws = (await ok(one, "create_workspace", { input: { name: "Ledger Hours", colour: "#534AB7" } })).id;
  await until(async () => (await ok(two, "list_workspaces")).some((w) => w.id === ws), "the workspace on the second computer");
});

// The Add time dialog of the timesheet, typed into a key at a time: a start and an end today,
// minutes before now so that the time lies in the past at any hour.
async function addTime(c, { start, end, note }) {
  const page = c.page;
  await page.goto(`${c.harness.url}/index.html?view=timesheet&ws=${ws}`);
  await page.getByTestId("ts-add").click({ timeout: patience });
  const dialog = page.getByTestId("entry-dialog");
  const type = async (label, text) => {
    const box = dialog.getByLabel(label, { exact: true });
    await box.click();
    await box.press("ControlOrMeta+a");
    await box.press("Delete");
    await page.keyboard.type(text, { delay: 20 });
    await box.press("Tab");
  };
  await type("Start", start);
  await type("End", end);
  await type("Note", note);
  await dialog.getByTestId("entry-save").click();
  const anyway = dialog.getByTestId("entry-coverage").getByRole("button", { name: "Save anyway" });
  await until(async () => {
    if ((await dialog.count()) === 0) return true;
    if (await anyway.isVisible()) await anyway.click();
    return false;
  }, `"${note}" saved`);
}

// Clock texts of minutes before now, on today's date (earlier than now unless the test runs
// in the day's first hour, when the entry is logged for a whole hour before instead).
const clock = (d) => `${String(d.getHours()).padStart(2, "0")}${String(d.getMinutes()).padStart(2, "0")}`;
function span(minutesAgo, length) {
  const now = new Date();
  const start = new Date(now.getTime() - minutesAgo * 60000);
  if (start.getDate() !== now.getDate()) return null;
  return { start: clock(start), end: clock(new Date(start.getTime() + length * 60000)) };
}

test("time logged on both computers, one offline for a while, ends on both once", async () => {
  const before = await ok(one, "add_time_entry", {
    workspaceId: ws, categoryId: "gcat-meeting", startedAtUnix: Math.floor(Date.now() / 1000) - 3 * 86400, durationSeconds: 3600, note: "Logged before",
  });
  assert.ok(before !== undefined);
  await until(async () => notes(await entries(two)).includes("Logged before"), "the first entry on the second computer");

  // The second computer loses its network; both go on logging.
  await world.offline(two);
  const earlier = span(50, 20);
  if (earlier) await addTime(two, { ...earlier, note: "Typed offline" });
  else await ok(two, "add_time_entry", { workspaceId: ws, categoryId: "gcat-meeting", startedAtUnix: Math.floor(Date.now() / 1000) - 2 * 86400, durationSeconds: 1200, note: "Typed offline" });
  await ok(two, "timer_start", { workspaceId: ws, categoryId: "gcat-research" });
  await new Promise((r) => setTimeout(r, 2500));
  await ok(two, "timer_pause");
  await ok(one, "add_time_entry", {
    workspaceId: ws, categoryId: "gcat-phone-call", startedAtUnix: Math.floor(Date.now() / 1000) - 86400, durationSeconds: 900, note: "Logged while the other was away",
  });
  // Offline, the second computer has its own and what it had before; the first has nothing of it.
  assert.deepEqual(notes(await entries(two)), ["(timer)", "Logged before", "Typed offline"]);
  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(notes(await entries(one)), ["Logged before", "Logged while the other was away"]);

  // Back online: each round sends what waited and takes what the other sent.
  await world.restart(two);
  const all = ["(timer)", "Logged before", "Logged while the other was away", "Typed offline"];
  for (const c of [one, two]) {
    await until(async () => JSON.stringify(notes(await entries(c))) === JSON.stringify(all), `every entry on ${c === one ? "the first" : "the second"} computer`);
  }
  // Once each, with the same ids, times and tasks on both.
  const shape = (list) => list.map((e) => [e.id, e.startedAtUnix, e.durationSeconds, e.categoryId, e.note]).sort();
  const [a, b] = [await entries(one), await entries(two)];
  assert.equal(new Set(a.map((e) => e.id)).size, 4);
  assert.deepEqual(shape(a), shape(b));
  // The timer's few seconds are a real entry, not an empty one.
  assert.ok(a.find((e) => e.note === null || e.note === undefined).durationSeconds >= 1);
  // Nothing was replaced, so neither computer says so.
  for (const c of [one, two]) assert.deepEqual((await c.harness.alerts()).filter((x) => x.title === "Sync"), []);
  // And the first computer's timesheet lists the offline entries once each.
  await one.page.goto(`${one.harness.url}/index.html?view=timesheet&ws=${ws}`);
  if (earlier) {
    await until(async () => (await one.page.locator("[data-entry]", { hasText: "Typed offline" }).count()) === 1, "the typed entry listed once");
    await one.page.screenshot({ path: join(screenshotDir, "time-two-computers.png") });
  }
});
