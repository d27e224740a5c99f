// "Sync now" on a computer whose edit lost to a later one from another computer of the same
// account: one notice, after the pull has brought the newer copy, naming the fields this
// computer's version lost (what only it changed is merged and sent). The background rounds wait their longest here, so the push that
// finds the edit stale is the one Sync now makes.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { patience, shootBothSchemes, until } from "./harness.mjs";

const world = openWorld("computers", { email: "now@kept.test", args: ["--sync-wait-ms", "600000"] });
let one, two, ws, contactId;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const carol = () => ({ id: contactId, workspaceId: ws, firstName: "Carol", lastName: "Client" });
const contactOn = async (c) => ok(await c.harness.invoke("contacts_list", { workspaceId: ws })).find((x) => x.id === contactId);
// Changes are stamped to the second: the next one is later than every change made so far.
const nextSecond = async () => {
  const now = Math.floor(Date.now() / 1000);
  await until(async () => Math.floor(Date.now() / 1000) > now, "the next second");
};
const replacedNotices = async (c) => (await c.harness.alerts()).filter((a) => /was replaced by a newer change/.test(a.body));

before(async () => {
  await world.ready;
  one = await world.computer();
  ws = ok(await one.harness.invoke("create_workspace", { input: { name: "Clients" } })).id;
  contactId = ok(await one.harness.invoke("contact_save", {
    input: { workspaceId: ws, firstName: "Carol", lastName: "Client", phone: "111", role: "Buyer", notes: "first" },
  })).id;
  ok(await one.harness.invoke("sync_push"));
  two = await world.computer();
  await until(async () => {
    ok(await two.harness.invoke("sync_pull"));
    return (await contactOn(two))?.phone === "111";
  }, "the contact on the second computer");
});

test("after Sync now, an edit that lost on the push is told once, with the fields it lost", async () => {
  // The second computer changes phone, role and notes; the first changes phone and role
  // later and sends them first. Notes only the second changed: merged, not lost.
  ok(await two.harness.invoke("contact_save", { input: { ...carol(), phone: "222", role: "Owner", notes: "from two" } }));
  await nextSecond();
  ok(await one.harness.invoke("contact_save", { input: { ...carol(), phone: "333", role: "Chair", notes: "first" } }));
  ok(await one.harness.invoke("sync_push"));

  await two.page.getByRole("button", { name: "Account" }).click();
  await two.page.getByRole("menuitem", { name: "Sync now" }).click();
  const done = two.page.getByRole("menuitem", { name: /^(Synced|Sync failed)/ });
  await done.waitFor({ timeout: patience });
  assert.match(await done.textContent(), /^Synced ↑\d+ ↓\d+ ✓$/);
  await two.page.getByRole("menu").waitFor({ state: "detached", timeout: patience });

  // The later change stands where both changed, the second's notes where only it did.
  const merged = await contactOn(two);
  assert.deepEqual([merged.phone, merged.role, merged.notes], ["333", "Chair", "from two"]);
  const told = await until(async () => {
    const n = await replacedNotices(two);
    return n.length > 0 && n;
  }, "the notice");
  assert.equal(told.length, 1, JSON.stringify(told));
  assert.equal(
    told[0].body,
    'Your change to Carol Client made on this computer was replaced by a newer change from another computer. Your version of role and phone is kept on this computer: "Keep mine" on Home sends it again.',
  );
  const row = two.page.locator(".kept-row").filter({ hasText: "Carol Client" });
  await row.waitFor();
  assert.match(await row.innerText(), /Your version of role and phone is kept here\./);
  await shootBothSchemes(two.page, "sync-now-keep-mine");

  // A second Sync now tells nothing more, and the first computer, whose change won, was told nothing.
  await two.page.getByRole("button", { name: "Account" }).click();
  await two.page.getByRole("menuitem", { name: "Sync now" }).click();
  await two.page.getByRole("menuitem", { name: /^Synced ↑\d+ ↓\d+ ✓$/ }).waitFor({ timeout: patience });
  await two.page.getByRole("menu").waitFor({ state: "detached", timeout: patience });
  assert.equal((await replacedNotices(two)).length, 1);
  assert.equal((await replacedNotices(one)).length, 0);
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    const c = await contactOn(one);
    return c?.phone === "333" && c.role === "Chair" && c.notes === "from two";
  }, "the merged contact on the first computer");
  assert.equal((await replacedNotices(one)).length, 0);
});
