// Mail sent to the logging address, end to end: the program's own background rounds on one
// stand-in, no screen. Mail from the user to a contact lands on that contact's timeline;
// mail naming nobody known waits in the tray and is filed from there by hand; a tray row
// whose address later becomes a contact's files itself; a stranger's mail never arrives.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server, h, me, ws, address, cora;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
// The mail slot polls in the first round after the program starts, then waits 60 s: a new
// start on the same data folder (the session remembered) brings the next poll at once.
const nextPoll = async () => {
  await h.kill();
  h = await world.startHarness({ server, dataDir: h.dataDir, args: ["--sync-wait-ms", "400"] });
  await until(async () => (await h.invoke("sync_session")).value?.accountId === me.accountId, "the remembered session");
};
const deliver = async (mail) => {
  const r = await server.control("POST", "/control/mailin/deliver", { address, sentAt: "2026-03-04T09:30:00Z", cc: [], attachments: [], ...mail });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
};
const waiting = async () => (await server.control("GET", `/control/mailin/${me.accountId}`)).body.waiting;

before(async () => {
  ({ server } = await world.ready);
  await server.control("POST", "/control/accounts", { email: "ann@mail.test", password: "password1" });
  h = await world.startHarness({ server, args: ["--sync-wait-ms", "400"] });
  me = ok(await h.invoke("sync_sign_in", { email: "ann@mail.test", password: "password1", remember: true }));
  ws = ok(await h.invoke("create_workspace", { input: { name: "Clients" } })).id;
  cora = ok(await h.invoke("contact_save", { input: { workspaceId: ws, firstName: "Cora", email: "Cora@Client.test" } })).id;
  address = ok(await h.invoke("mail_address")).address;
  assert.match(address, /@in\.zorvane\.test$/);
});

test("mail from the user to a contact is on the contact's timeline after a round", async () => {
  const sent = await deliver({ from: "ann@mail.test", to: ["  cora@CLIENT.test "], subject: "Proposal <b>v2</b>", text: "Here it is." });
  assert.ok(sent.id);
  await nextPoll();
  await until(async () => ok(await h.invoke("mail_timeline", { contactId: cora })).length === 1, "the timeline to hold the mail");
  const [row] = ok(await h.invoke("mail_timeline", { contactId: cora }));
  assert.equal(row.subject, "Proposal <b>v2</b>");
  assert.equal(row.workspaceId, ws);
  assert.equal(row.direction, "out");
  assert.equal(row.sentAt !== null, true);
  // Filed mail is acknowledged: nothing waits on the server any more.
  await until(async () => (await waiting()).length === 0, "the server to hold nothing unacknowledged");
  assert.deepEqual(ok(await h.invoke("mail_tray")), []);
});

test("mail naming nobody known waits in the tray, and filing it puts it on the timeline", async () => {
  await deliver({ from: "ann@mail.test", to: ["dan@new-lead.test"], subject: "Intro", text: "Hello Dan" });
  await nextPoll();
  await until(async () => ok(await h.invoke("mail_tray")).length === 1, "the tray to hold the mail");
  const [row] = ok(await h.invoke("mail_tray"));
  assert.equal(row.contactId, null);
  assert.equal(row.subject, "Intro");
  ok(await h.invoke("mail_tray_file", { id: row.id, contactId: cora }));
  assert.deepEqual(ok(await h.invoke("mail_tray")), []);
  assert.deepEqual(ok(await h.invoke("mail_timeline", { contactId: cora })).map((m) => m.subject).sort(), ["Intro", "Proposal <b>v2</b>"]);
  const gone = await h.invoke("mail_tray_file", { id: row.id, contactId: "no-such-contact" });
  assert.equal(gone.ok, false);
  assert.equal(gone.error.includes("That contact no longer exists."), true, gone.error);
});

test("a tray row files itself when its address becomes a contact's; a stranger's mail is discarded", async () => {
  await deliver({ from: "ann@mail.test", to: ["eve@later.test"], subject: "Before we met", text: "" });
  await nextPoll();
  await until(async () => ok(await h.invoke("mail_tray")).length === 1, "the tray to hold the mail");
  const eve = ok(await h.invoke("contact_save", { input: { workspaceId: ws, firstName: "Eve", email: "eve@later.test" } })).id;
  assert.deepEqual(ok(await h.invoke("mail_timeline", { contactId: eve })).map((m) => m.subject), ["Before we met"]);
  assert.deepEqual(ok(await h.invoke("mail_tray")), []);

  assert.deepEqual(await deliver({ from: "stranger@else.test", to: ["cora@client.test"], subject: "Spam", text: "Buy" }), { discarded: true });
  // The user's accepted senders may log mail too.
  ok(await h.invoke("mail_senders_set", { senders: ["Assistant@Ann.test"] }));
  assert.ok((await deliver({ from: "assistant@ann.test", to: ["cora@client.test"], subject: "From the assistant", text: "" })).id);
  await nextPoll();
  await until(async () => ok(await h.invoke("mail_timeline", { contactId: cora })).length === 3, "the assistant's mail on Cora's timeline");
});
