// Two computers of one account on one stand-in, and what no memberships reply, "stale"
// answer or quit may do to what they hold: a workspace the account owns keeps everything,
// however many replies call the account a member without a grant; a "stale" answer that no
// newer copy follows offers nothing, so "Keep mine" can never put an older version over
// the one written last; and where each computer's window sat, or when it last opened the
// workspace, raises no notice when both quit.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { openWorld } from "./world.mjs";
import { shootBothSchemes, until } from "./harness.mjs";

const world = openWorld("two", { email: "claims@two.test" });
let one, two, ws, carol;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const failPushes = () => world.fault({ route: "POST /v1/sync/push", status: 503, json: { error: "unavailable" }, times: 100000 });
const contactsOn = async (c) => ok(await c.harness.invoke("contacts_list", { workspaceId: ws })) ?? [];
const carolOn = async (c) => (await contactsOn(c)).find((x) => x.id === carol);
const logOf = async (c) => readFileSync(ok(await c.harness.invoke("debug_log_path")), "utf8");
const replacedAlerts = async (c) => (await c.harness.alerts()).filter((a) => /replaced by a newer change/.test(a.body));
const keptFiles = (c) => readdirSync(c.harness.dataDir).filter((f) => f.startsWith("unsent-"));
// Rounds of both computers: each reads the memberships at least twice a round.
const rounds = async (n) => {
  const from = await world.requests("GET /v1/teams/memberships");
  await until(async () => (await world.requests("GET /v1/teams/memberships")) >= from + 4 * n, `${n} more rounds`);
};

before(async () => {
  await world.ready;
  ({ one, two } = world);
  ws = ok(await one.harness.invoke("create_workspace", { input: { name: "Alpha" } })).id;
  carol = ok(await one.harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "Carol", lastName: "Client", notes: "notes-start" } })).id;
  ok(await one.harness.invoke("sync_push"));
  await until(async () => (await carolOn(two))?.notes === "notes-start", "the contact on the second computer");
  // Both have read, in rounds of their own, that the account owns Alpha.
  await rounds(2);
});

test("a workspace the account owns keeps its unsent contact however many replies call the account a member without a grant", async () => {
  await failPushes();
  const local = ok(await two.harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "LOCALONLY", lastName: "Person" } })).id;
  const none = { contacts: false, funnel: false, emails: false, calendar: "none", projects: "none" };
  await world.fault({ route: "GET /v1/teams/memberships", status: 200, json: { memberships: [{ workspaceId: ws, role: "member", permissions: none }] }, times: 100000 });
  await rounds(6);
  assert.equal((await contactsOn(two)).some((c) => c.id === local), true);
  for (const c of [one, two]) {
    assert.equal((await carolOn(c))?.notes, "notes-start");
    assert.deepEqual(keptFiles(c), []);
    assert.equal((await c.harness.alerts()).some((a) => /withdrawn|no longer have access/.test(a.body)), false);
  }
  assert.match(await logOf(two), new RegExp(`sync: contacts of ${ws} kept - this computer's records show the account owns the workspace`));
  // The server answers truly again: the contact goes out and reaches the first computer.
  await world.clearFaults();
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    return (await contactsOn(one)).some((c) => c.id === local);
  }, "the contact made on the second computer on the first");
});

test("a stale answer that no newer copy follows offers nothing: Keep mine never writes the older notes over those written last", async () => {
  // The second computer's first edit comes back "stale", though nothing newer is anywhere.
  await world.fault({ route: "POST /v1/sync/push", status: 200, json: { accepted: 0, rejected: [], stale: [{ id: carol, collection: "contacts" }] }, times: 1 });
  ok(await two.harness.invoke("contact_save", { input: { id: carol, workspaceId: ws, firstName: "Carol", lastName: "Client", notes: "notes-A-older" } }));
  await until(async () => (await logOf(two)).includes(`sync: contacts:${carol} came back stale on push`), "the stale answer");
  ok(await two.harness.invoke("contact_save", { input: { id: carol, workspaceId: ws, firstName: "Carol", lastName: "Client", notes: "notes-NEWEST-typed-last" } }));
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    return (await carolOn(one))?.notes === "notes-NEWEST-typed-last";
  }, "the last notes on the first computer");
  // The change typed last went out and came back as the server's copy: the claim met no newer
  // copy and is dropped.
  await until(async () => (await logOf(two)).includes(`sync: contacts:${carol} came back as this computer sent it - nothing was replaced`), "the claim dropped");
  await rounds(2);
  assert.deepEqual(await replacedAlerts(two), []);
  assert.equal(await two.page.locator(".kept-row").filter({ hasText: "Carol" }).count(), 0);
  const refused = await two.harness.invoke("sync_keep_mine", { collection: "contacts", id: carol });
  assert.equal(refused.ok, false);
  for (const c of [one, two]) assert.equal((await carolOn(c))?.notes, "notes-NEWEST-typed-last");
  const stored = (await world.server.control("GET", `/control/sync/records?workspaceId=${ws}&collection=contacts`)).body.records.find((r) => r.id === carol);
  assert.equal(stored.payload.notes, "notes-NEWEST-typed-last");
});

test("both computers quit after opening the workspace: where the windows sat and when it was last opened raise no notice", async () => {
  await failPushes();
  ok(await one.harness.invoke("open_workspace", { id: ws }));
  await until(async () => ok(await one.harness.invoke("list_open_workspaces")).includes(ws), "the window on the first computer");
  // "Last opened" counts seconds: the second computer opens it in a later one.
  const openedAt = Math.floor(Date.now() / 1000);
  // The first quits with its workspace record unsent; the second opens it later and sends it.
  await one.b.close();
  one.b = undefined;
  await one.harness.kill();
  await until(async () => Math.floor(Date.now() / 1000) > openedAt + 1, "a later second");
  ok(await two.harness.invoke("open_workspace", { id: ws }));
  await until(async () => ok(await two.harness.invoke("list_open_workspaces")).includes(ws), "the window on the second computer");
  await world.clearFaults();
  ok(await two.harness.invoke("sync_push"));
  await world.restart(one);
  // Merged with the second's newer copy, nothing of the first's is left to send: those
  // fields are each computer's own, never a clash.
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    return ok(await one.harness.invoke("sync_push")) === 0;
  }, "the first computer's change judged");
  await rounds(2);
  for (const c of [one, two]) {
    assert.deepEqual(await replacedAlerts(c), []);
    assert.equal(await c.page.locator(".kept-row").count(), 0);
    assert.deepEqual(ok(await c.harness.invoke("sync_replaced_list")), []);
  }
  await shootBothSchemes(one.page, "sync-quit-no-notice");
});
