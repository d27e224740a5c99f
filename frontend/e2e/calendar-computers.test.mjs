// Calendar entries on two computers of one account, one of them away from the server for a
// while: what each makes reaches the other once, edits of different fields of one entry
// both stand, an edit made away that a later edit of the same field elsewhere replaces is
// told of on its computer, and both end with the same calendar.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { patience, until } from "./harness.mjs";
import { typeInto } from "./roundtrip.mjs";
import { openTomorrowsEntry } from "./calendarDay.mjs";

const world = openWorld("two", { email: "planner@calendar-computers.test" });
let one;
let two;

const day = (offset) => {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + offset);
  return d;
};
const dayKey = (d) => [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n, i) => String(n).padStart(i ? 2 : 4, "0")).join("-");

// Tomorrow's entries as the computer lists them: title, notes and how many of each title.
async function tomorrow(c) {
  const from = day(1);
  const r = await c.harness.invoke("list_entries", {
    startUnix: Math.floor(from / 1000),
    endUnix: Math.floor(day(2) / 1000),
    startDate: dayKey(from),
    endDate: dayKey(from),
  });
  assert.equal(r.ok, true, r.error);
  return r.value
    .map((e) => ({ title: e.title, notes: e.notes ?? "" }))
    .sort((a, b) => a.title.localeCompare(b.title));
}

async function save(editor) {
  await editor.getByRole("button", { name: "Save", exact: true }).click();
  await editor.waitFor({ state: "detached", timeout: patience });
}

before(async () => {
  ({ one, two } = await world.ready);
});

test("entries edited on two computers, one away for a while, end the same on both, each field's edit kept; the replaced edit is told of", async () => {
  const at = (h, m) => Math.floor(new Date(day(1).getTime() + (h * 60 + m) * 60_000) / 1000);
  const made = await one.harness.invoke("create_entry", {
    input: { type: "event", title: "Site visit", plannedDate: dayKey(day(1)), startUnix: at(10, 0), endUnix: at(11, 0), notes: "Bring boots" },
  });
  assert.equal(made.ok, true, made.error);
  await until(async () => (await tomorrow(two)).some((e) => e.title === "Site visit"), "the entry on the second computer");

  // Away from the server, the second computer renames the visit and plans a call.
  await world.offline(two);
  let editor = await openTomorrowsEntry(two, "Site visit");
  await typeInto(editor.getByLabel("Title", { exact: true }), "Site visit - gate B");
  await save(editor);
  await two.page.getByRole("button", { name: "New", exact: true }).click();
  editor = two.page.getByTestId("entry-editor");
  await editor.getByRole("group", { name: "Type" }).getByRole("button", { name: "Event", exact: true }).click();
  await typeInto(editor.getByLabel("Title", { exact: true }), "Call the surveyor");
  const tomorrowTyped = [day(1).getMonth() + 1, day(1).getDate()].map((n) => String(n).padStart(2, "0")).join("") + day(1).getFullYear();
  await typeInto(editor.getByLabel("From", { exact: true }), tomorrowTyped);
  await typeInto(editor.getByLabel("Start", { exact: true }), "1400");
  await save(editor);
  assert.deepEqual(await tomorrow(two), [
    { title: "Call the surveyor", notes: "" },
    { title: "Site visit - gate B", notes: "Bring boots" },
  ]);

  // Later, the first computer changes the visit's notes and sends it.
  editor = await openTomorrowsEntry(one, "Site visit");
  await typeInto(editor.getByLabel("Notes", { exact: true }), "Bring boots and a hard hat");
  await save(editor);
  assert.equal((await one.harness.invoke("sync_push")).ok, true);

  // Back online: each computer changed a field the other left, so both stand, on both; the
  // call reaches the first. Nothing was lost, so nobody is told.
  await world.restart(two);
  let want = [
    { title: "Call the surveyor", notes: "" },
    { title: "Site visit - gate B", notes: "Bring boots and a hard hat" },
  ];
  const same = async () => {
    for (const c of [one, two]) {
      await until(async () => JSON.stringify(await tomorrow(c)) === JSON.stringify(want), `the same calendar on ${c === one ? "the first" : "the second"} computer`);
    }
  };
  await same();
  const told = async (c) => (await c.harness.alerts()).filter((a) => a.title === "Sync");
  assert.deepEqual(await told(two), [], "an edit merged whole is told nothing");
  assert.deepEqual(await told(one), [], "an edit merged whole is told nothing");

  // Away again, the second computer renames the visit; later the first renames it too and
  // sends it. The same field changed on both: the later stands on both, and the replaced
  // edit is told of on its computer, once.
  await world.offline(two);
  editor = await openTomorrowsEntry(two, "Site visit - gate B");
  await typeInto(editor.getByLabel("Title", { exact: true }), "Site visit - gate C");
  await save(editor);
  // Changes are stamped to the second: the first's rename is in a later one.
  const renamedAt = Math.floor(Date.now() / 1000);
  await until(async () => Math.floor(Date.now() / 1000) > renamedAt, "the next second");
  editor = await openTomorrowsEntry(one, "Site visit - gate B");
  await typeInto(editor.getByLabel("Title", { exact: true }), "Site visit - gate D");
  await save(editor);
  assert.equal((await one.harness.invoke("sync_push")).ok, true);
  await world.restart(two);
  want = [
    { title: "Call the surveyor", notes: "" },
    { title: "Site visit - gate D", notes: "Bring boots and a hard hat" },
  ];
  await same();
  const replaced = (await told(two)).filter((a) => /was replaced by a newer change/.test(a.body));
  assert.equal(replaced.length, 1, JSON.stringify(await told(two)));
  assert.match(replaced[0].body, /^Your change to Site visit - gate C made on this computer was replaced by a newer change from another computer\./);
  assert.deepEqual(await told(one), [], "the computer whose change won is told nothing");
});
