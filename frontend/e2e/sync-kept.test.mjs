// Sync that keeps what is not yet on the server, on two computers of one account: while the
// stand-in is cut off, the second computer's title bar, its workspace toolbar and its home
// screen say it is offline, and its edits wait; once the server answers, the mark goes and
// the edits arrive. An edit that met a later one from the first computer keeps what only it
// changed; what it lost is told with the fields it lost, and "Keep mine" on the home screen
// sends it again. A memberships reply
// that lacks the workspace removes nothing on its own, and none removes a workspace the
// account owns; once it is handed over, two rounds of it do, and what the computer had not
// sent goes first to a sealed file, offered back when the workspace returns.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { openWorld } from "./world.mjs";
import { shootBothSchemes, startBrowser, until } from "./harness.mjs";

const OFFLINE = "Offline - your changes are kept and sent when the connection is back";

const world = openWorld("computers", { email: "kept@two.test" });
let one, two, ws, contactId, toolbar;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
// What the rounds send and fetch fails as a cut connection does, before the stand-in takes
// any of it in.
const cutOff = async () => {
  for (const route of ["POST /v1/sync/push", "GET /v1/sync/pull", "GET /v1/teams/memberships"]) {
    const r = await world.server.control("POST", "/control/faults", {
      route,
      status: 503,
      json: { error: "unavailable", padding: "x".repeat(64) },
      cut: true,
      times: 100000,
    });
    assert.equal(r.status, 200, JSON.stringify(r.body));
  }
};
const reconnect = async () => assert.equal((await world.server.control("DELETE", "/control/faults")).status, 200);
const carol = () => ({ id: contactId, workspaceId: ws, firstName: "Carol", lastName: "Client" });
const contactOn = async (c) => ok(await c.harness.invoke("contacts_list", { workspaceId: ws })).find((x) => x.id === contactId);

before(async () => {
  await world.ready;
  one = await world.computer();
  ws = ok(await one.harness.invoke("create_workspace", { input: { name: "Clients" } })).id;
  contactId = ok(await one.harness.invoke("contact_save", {
    input: { workspaceId: ws, firstName: "Carol", lastName: "Client", phone: "111", role: "Buyer", notes: "first" },
  })).id;
  ok(await one.harness.invoke("sync_push"));
  two = await world.computer();
  await until(async () => (await contactOn(two))?.phone === "111", "the contact on the second computer");
});

after(async () => {
  await toolbar?.close();
});

test("cut off, the second computer shows one quiet offline mark everywhere and keeps its edit; it goes once the server answers", async () => {
  toolbar = await startBrowser(two.harness);
  await toolbar.page.goto(`${two.harness.url}/index.html?view=toolbar&ws=${ws}`);
  await toolbar.page.getByTestId("workspace-toolbar").waitFor();
  assert.equal(await two.page.getByTestId("offline-mark").count(), 0);
  const buttons = () => toolbar.page.getByTestId("workspace-toolbar").locator("button").evaluateAll((all) => all.map((b) => `${b.textContent} ${Math.round(b.getBoundingClientRect().x)}`));
  // The strip settles once the workspace's name and its tabs are in: two reads alike, with the name.
  let seen;
  const before = await until(async () => {
    const now = await buttons();
    const settled = seen !== undefined && now.some((b) => b.startsWith("Clients ")) && JSON.stringify(now) === JSON.stringify(seen);
    seen = now;
    return settled && now;
  }, "the toolbar to settle");

  await cutOff();
  await two.page.getByTestId("offline-mark").waitFor();
  await toolbar.page.getByTestId("offline-mark").waitFor();
  // Quiet: no button of the toolbar moves for it.
  assert.deepEqual(await buttons(), before);
  assert.equal(await two.page.getByTestId("offline-mark").getAttribute("title"), OFFLINE);
  await two.page.locator(".sync-chip").filter({ hasText: OFFLINE }).waitFor();
  // Only the phone changes: role and notes are saved as they stand.
  ok(await two.harness.invoke("contact_save", { input: { ...carol(), phone: "112", role: "Buyer", notes: "first" } }));
  await shootBothSchemes(two.page, "sync-offline-home");
  await shootBothSchemes(toolbar.page, "sync-offline-toolbar");
  assert.equal(ok(await two.harness.invoke("sync_offline")), true);

  await reconnect();
  await until(async () => (await two.page.getByTestId("offline-mark").count()) === 0, "the mark to go on the home screen");
  await until(async () => (await toolbar.page.getByTestId("offline-mark").count()) === 0, "the mark to go on the toolbar");
  assert.equal(await two.page.locator(".sync-chip").filter({ hasText: OFFLINE }).count(), 0);
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    return (await contactOn(one))?.phone === "112";
  }, "the edit kept offline to reach the first computer");
  await toolbar.close();
  toolbar = undefined;
});

test("an edit that lost is told with the fields it lost, and Keep mine sends it again", async () => {
  // Offline, the second computer changes phone, role and notes; while it is down, the first
  // changes phone and role, later, and sends them first. Notes only the second changed: they
  // are merged and sent, never lost.
  await cutOff();
  ok(await two.harness.invoke("contact_save", { input: { ...carol(), phone: "222", role: "Owner", notes: "from two" } }));
  await two.b.close();
  two.b = undefined;
  await two.harness.kill();
  await reconnect();
  ok(await one.harness.invoke("sync_pull"));
  ok(await one.harness.invoke("contact_save", { input: { ...carol(), phone: "333", role: "Chair", notes: "first" } }));
  ok(await one.harness.invoke("sync_push"));
  await world.restart(two);

  const row = two.page.locator(".kept-row").filter({ hasText: "Carol Client" });
  await row.waitFor();
  const text = await row.innerText();
  assert.match(text, /Your change to Carol Client made on this computer was replaced by a newer change from another computer\./);
  // The fields it lost, in the form's order, never their values.
  assert.match(text, /Your version of role and phone is kept here\./);
  assert.doesNotMatch(text, /222|Owner|from two/);
  await shootBothSchemes(two.page, "sync-keep-mine");
  // What each was told: the second computer, once, with the fields; the first, whose change won, nothing.
  const told = (await two.harness.alerts()).filter((a) => /was replaced by a newer change/.test(a.body));
  assert.equal(told.length, 1, JSON.stringify(await two.harness.alerts()));
  assert.match(told[0].body, /^Your change to Carol Client made on this computer was replaced by a newer change from another computer\. Your version of role and phone is kept on this computer: "Keep mine" on Home sends it again\.$/);
  assert.equal((await one.harness.alerts()).some((a) => /replaced/.test(a.body)), false, JSON.stringify(await one.harness.alerts()));
  const merged = await contactOn(two);
  assert.deepEqual([merged.phone, merged.role, merged.notes], ["333", "Chair", "from two"]);
  // The merged record goes out once: the first computer gets the second's notes with its own phone and role.
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    const c = await contactOn(one);
    return c?.phone === "333" && c.role === "Chair" && c.notes === "from two";
  }, "the merged contact on the first computer");
  assert.equal((await one.harness.alerts()).some((a) => /replaced/.test(a.body)), false, JSON.stringify(await one.harness.alerts()));

  await row.getByRole("button", { name: "Keep mine" }).click();
  await until(async () => (await two.page.locator(".kept-row").count()) === 0, "the offer to go");
  const back = await contactOn(two);
  assert.deepEqual([back.phone, back.role, back.notes], ["222", "Owner", "from two"]);
  // The version goes out as the latest change and reaches the first computer.
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    const c = await contactOn(one);
    return c?.phone === "222" && c.notes === "from two";
  }, "the kept version on the first computer");
  // Sent as the latest change, it replaced nothing of the first computer's and was told to nobody.
  assert.equal((await one.harness.alerts()).some((a) => /replaced/.test(a.body)), false);
  assert.equal((await two.harness.alerts()).filter((a) => /replaced/.test(a.body)).length, 1);
});

test("one memberships reply without the workspace keeps it; two rounds keep its unsent contact sealed, put back once it returns", async () => {
  // The workspace is a team of one on the stand-in, so memberships list it; only the second
  // computer runs meanwhile, so every scripted reply is its own.
  const made = await world.server.control("PUT", "/control/teams/members", { workspaceId: ws, accountId: one.accountId, role: "owner" });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  await one.b.close();
  one.b = undefined;
  await one.harness.kill();
  const memberships = async () => (await world.server.control("GET", "/control/requests?route=GET%20/v1/teams/memberships")).body.count;
  await until(async () => ok(await two.harness.invoke("sync_pull")) >= 0 && (await memberships()) > 0, "a memberships read");

  // Pushes fail, so the new contact exists on this computer only.
  const failPush = { route: "POST /v1/sync/push", status: 503, json: { error: "unavailable" }, times: 100000 };
  assert.equal((await world.server.control("POST", "/control/faults", failPush)).status, 200);
  const local = ok(await two.harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "LOCALONLY", lastName: "" } })).id;
  const here = async () => (ok(await two.harness.invoke("contacts_list", { workspaceId: ws })) ?? []).some((c) => c.id === local);
  const lacking = { route: "GET /v1/teams/memberships", status: 200, json: { memberships: [] } };

  // One reply: read, then more rounds, and the workspace and the contact stay.
  const before = await memberships();
  assert.equal((await world.server.control("POST", "/control/faults", { ...lacking, times: 1 })).status, 200);
  await until(async () => (await memberships()) >= before + 4, "the lacking reply and three rounds after it");
  assert.equal(await here(), true);
  assert.ok(ok(await two.harness.invoke("list_workspaces")).some((w) => w.id === ws));
  assert.equal((await two.harness.alerts()).some((a) => /no longer have access/.test(a.body)), false);

  // Rounds of it: the account owns the workspace, and no reply takes that from this computer.
  assert.equal((await world.server.control("POST", "/control/faults", { ...lacking, times: 100000 })).status, 200);
  const lacked = await memberships();
  await until(async () => (await memberships()) >= lacked + 8, "rounds of lacking replies");
  assert.equal(await here(), true);
  assert.ok(ok(await two.harness.invoke("list_workspaces")).some((w) => w.id === ws));
  assert.equal((await two.harness.alerts()).some((a) => /no longer have access/.test(a.body)), false);

  // Replies alone that call the account its admin take nothing either.
  assert.equal((await world.server.control("DELETE", "/control/faults")).status, 200);
  assert.equal((await world.server.control("POST", "/control/faults", failPush)).status, 200);
  const handed = await world.server.control("POST", "/control/teams", {
    workspaceId: ws,
    owner: { email: "boss@two.test" },
    members: [{ email: "kept@two.test", role: "admin" }],
  });
  assert.equal(handed.status, 200, JSON.stringify(handed.body));
  const admin = await memberships();
  await until(async () => (await memberships()) >= admin + 6, "reads of two rounds calling the account its admin");
  assert.equal((await world.server.control("POST", "/control/faults", { ...lacking, times: 100000 })).status, 200);
  const lackingAgain = await memberships();
  await until(async () => (await memberships()) >= lackingAgain + 6, "rounds of lacking replies after them");
  assert.ok(ok(await two.harness.invoke("list_workspaces")).some((w) => w.id === ws));
  assert.equal(await here(), true);

  // The hand-over as the account's other computer records it: once reads of two rounds
  // agree, the workspace leaves as anybody's would.
  const record = await world.server.control("POST", "/control/sync/changes", {
    accountId: one.accountId,
    changes: [
      {
        collection: "account_prefs",
        id: `handed_over:${ws}`,
        workspaceId: null,
        updatedAt: Date.now(),
        deleted: false,
        payload: { key: `handed_over:${ws}`, value: String(Date.now()), updated_at: Date.now() },
      },
    ],
  });
  assert.equal(record.status, 200, JSON.stringify(record.body));
  assert.deepEqual(record.body.rejected, []);
  await until(async () => !ok(await two.harness.invoke("list_workspaces")).some((w) => w.id === ws), "the workspace to go");
  const files = readdirSync(two.harness.dataDir).filter((f) => f.startsWith(`unsent-${ws}-`) && f.endsWith(".sealed"));
  assert.equal(files.length, 1, String(readdirSync(two.harness.dataDir)));
  assert.equal(statSync(join(two.harness.dataDir, files[0])).mode & 0o777, 0o600);
  await until(async () => (await two.harness.alerts()).some((a) => a.body.startsWith("You no longer have access to Clients.")), "the loss notice");
  const told = (await two.harness.alerts()).find((a) => a.body.startsWith("You no longer have access to Clients.")).body;
  assert.match(told, /changes to Clients that were not yet sent are kept in Settings › Kept changes, which saves them/);
  // No internal file name, nor the data folder (in the home folder), in the notice.
  assert.doesNotMatch(told, /unsent-|\.sealed/);
  assert.equal(told.includes(two.harness.dataDir), false, told);

  // The server answers truly again: the workspace returns and the home screen offers the change back.
  assert.equal((await world.server.control("DELETE", "/control/faults")).status, 200);
  const offer = two.page.locator(".kept-row").filter({ hasText: "Clients" }).filter({ has: two.page.getByRole("button", { name: "Put back" }) });
  await offer.waitFor();
  assert.match(await offer.innerText(), /1 change to Clients made on this computer was not sent before access to it was lost/);
  await shootBothSchemes(two.page, "sync-put-back");
  await offer.getByRole("button", { name: "Put back" }).click();
  await until(async () => (await offer.count()) === 0, "the offer to go");
  assert.equal(await here(), true);
  // The file goes once the server took the change put back.
  await until(async () => readdirSync(two.harness.dataDir).filter((f) => f.startsWith("unsent-")).length === 0, "the kept file to go");

  // And it reaches the first computer at last.
  await world.restart(one);
  await until(async () => {
    ok(await one.harness.invoke("sync_pull"));
    return (ok(await one.harness.invoke("contacts_list", { workspaceId: ws })) ?? []).some((c) => c.id === local);
  }, "the put-back contact on the first computer");
});
