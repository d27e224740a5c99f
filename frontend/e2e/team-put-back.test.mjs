// A teammate's change kept when they were removed goes back only over the version it was
// made on. The owner changed the entry since: Put back on the teammate's home screen leaves
// the owner's version on the server and on the teammate's computer, and offers the kept one
// against it with "Keep mine"; only that choice sends it, as the latest change, and until
// then the file keeps it.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { openWorld } from "./world.mjs";
import { patience, shootBothSchemes, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@putback.test", member: "bo@putback.test" });
let owner, member, ws, entry;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const today = () => {
  const d = new Date();
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n, i) => String(n).padStart(i ? 2 : 4, "0")).join("-");
};
const hasWorkspace = async (c) => ok(await c.harness.invoke("list_workspaces")).some((w) => w.id === ws);
const keptFiles = () => readdirSync(member.harness.dataDir).filter((f) => f.startsWith(`unsent-${ws}-`) && f.endsWith(".sealed"));
const rename = async (c, title) =>
  ok(await c.harness.invoke("update_entry", { id: entry, input: { type: "task", title, workspaceId: ws, plannedDate: today() } }));
const titleOn = async (c) => {
  const from = new Date();
  from.setHours(0, 0, 0, 0);
  const to = new Date(from);
  to.setDate(to.getDate() + 1);
  const list = ok(await c.harness.invoke("list_entries", {
    workspaceId: ws, startUnix: Math.floor(from / 1000), endUnix: Math.floor(to / 1000), startDate: today(), endDate: today(),
  }));
  return list.find((e) => e.id === entry)?.title;
};
const onServer = async () => {
  const records = await world.server.control("GET", `/control/sync/records?workspaceId=${ws}&collection=calendar_entries`);
  return records.body.records.filter((r) => r.id === entry && !r.deleted).at(-1)?.payload?.title;
};

before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  await world.shareWorkspace(ws, [{ email: "bo@putback.test", role: "member" }]);
  entry = ok(await owner.harness.invoke("create_entry", { input: { type: "task", title: "Design review", workspaceId: ws, plannedDate: today() } })).id;
  ok(await owner.harness.invoke("sync_push"));
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    return (await hasWorkspace(member)) && (await titleOn(member)) === "Design review";
  }, "the team's entry on the member's computer");
});

test("put back over the owner's newer edit, the owner's stays until the teammate chooses Keep mine", async () => {
  // Offline, the teammate renames the entry; the owner removes them meanwhile.
  await world.offline(member);
  await rename(member, "Design review - teammate's");
  ok(await owner.harness.invoke("team_remove_member", { workspaceId: ws, accountId: member.accountId }));
  await world.restart(member);
  await until(async () => !(await hasWorkspace(member)) && keptFiles().length === 1, "the workspace gone, its change kept");

  // Later the owner renames it too, then invites the teammate again.
  await rename(owner, "Design review - owner's");
  ok(await owner.harness.invoke("sync_push"));
  assert.equal(await onServer(), "Design review - owner's");
  const back = await world.server.control("PUT", "/control/teams/members", { workspaceId: ws, accountId: member.accountId, role: "member" });
  assert.equal(back.status, 200, JSON.stringify(back.body));
  await until(async () => (await hasWorkspace(member)) && (await titleOn(member)) === "Design review - owner's", "the owner's version on the member's computer");

  const offer = member.page.locator(".kept-row").filter({ has: member.page.getByRole("button", { name: "Put back" }) });
  await offer.waitFor({ timeout: patience });
  await offer.getByRole("button", { name: "Put back" }).click();

  // Both are shown: the owner's in the entry, the teammate's in the offer; nothing written over.
  const mine = member.page.locator(".kept-row").filter({ has: member.page.getByRole("button", { name: "Keep mine" }) });
  await mine.waitFor({ timeout: patience });
  assert.match(
    await mine.innerText(),
    /Your change to Design review - teammate's made on this computer was replaced by a newer change from another computer\. Your version of title is kept here\./,
  );
  assert.equal(await offer.count(), 0);
  await shootBothSchemes(member.page, "team-put-back-keep-mine");
  assert.equal(await onServer(), "Design review - owner's");
  assert.equal(await titleOn(member), "Design review - owner's");
  // The file keeps the change until the teammate has chosen and the server took the choice.
  assert.equal(keptFiles().length, 1);
  const told = (await member.harness.alerts()).filter((a) => /^Your change to Design review - teammate's .* replaced by a newer change/.test(a.body));
  assert.equal(told.length, 1, JSON.stringify(await member.harness.alerts()));
  assert.match(told[0].body, /"Keep mine" on Home sends it again\.$/);
  // Rounds later, still the owner's.
  ok(await member.harness.invoke("sync_now"));
  assert.equal(await onServer(), "Design review - owner's");

  await mine.getByRole("button", { name: "Keep mine" }).click();
  await until(async () => (await mine.count()) === 0, "the offer to go");
  await until(async () => (await onServer()) === "Design review - teammate's", "the teammate's version sent as the latest");
  await until(async () => keptFiles().length === 0, "the kept file to go once the chosen version went out");
  await until(async () => {
    ok(await owner.harness.invoke("sync_pull"));
    return (await titleOn(owner)) === "Design review - teammate's";
  }, "the teammate's version on the owner's computer");
  assert.deepEqual(member.b.errors, []);
});

test("a Put back the server refuses again stays one file, told as refused on Home, and goes once the server takes it", async () => {
  // An entry of its own: the one before still carries, as the copy a change of it is made
  // from, the owner's version the teammate's Keep mine went out over.
  entry = ok(await owner.harness.invoke("create_entry", { input: { type: "task", title: "Design review", workspaceId: ws, plannedDate: today() } })).id;
  ok(await owner.harness.invoke("sync_push"));
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    return (await titleOn(member)) === "Design review";
  }, "the new entry on the member's computer");
  await world.offline(member);
  await rename(member, "Design review - teammate's second");
  ok(await owner.harness.invoke("team_remove_member", { workspaceId: ws, accountId: member.accountId }));
  await world.restart(member);
  await until(async () => !(await hasWorkspace(member)) && keptFiles().length === 1, "the workspace gone, its change kept");
  const [file] = keptFiles();
  const back = await world.server.control("PUT", "/control/teams/members", { workspaceId: ws, accountId: member.accountId, role: "member" });
  assert.equal(back.status, 200, JSON.stringify(back.body));
  await until(() => hasWorkspace(member), "the workspace back on the member's computer");

  const offer = member.page.locator(".kept-row").filter({ has: member.page.getByRole("button", { name: "Put back" }) });
  await offer.waitFor({ timeout: patience });
  await world.fault({
    route: "POST /v1/sync/push",
    status: 200,
    json: { rejected: [{ collection: "calendar_entries", id: entry, reason: "no_access" }] },
    times: 100000,
  });
  const refusals = async () => (await member.harness.alerts()).filter((a) => a.body.includes("refused by the server")).length;
  const refusedBefore = await refusals();
  await offer.getByRole("button", { name: "Put back" }).click();
  await until(async () => (await refusals()) === refusedBefore + 1, "the second refusal told");
  // Offered again from the same file, saying what became of it; Discard says the entry here keeps it.
  await offer.waitFor({ timeout: patience });
  assert.match(await offer.innerText(), /^1 change to Studio made on this computer was not sent before access to it was lost\. The server refused it when last sent\./);
  assert.deepEqual(keptFiles(), [file]);
  assert.equal(await titleOn(member), "Design review - teammate's second");
  await offer.getByRole("button", { name: "Discard…" }).click();
  const dialog = member.page.getByTestId("kept-discard");
  await dialog.waitFor({ timeout: patience });
  assert.match(await dialog.innerText(), /The record on this computer holds it too: discarding the file leaves the record as it is\./);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached", timeout: patience });

  await world.clearFaults();
  await offer.getByRole("button", { name: "Put back" }).click();
  await until(async () => (await offer.count()) === 0 && keptFiles().length === 0, "the offer and its file to go");
  await until(async () => (await onServer()) === "Design review - teammate's second", "the change on the server");
  assert.deepEqual(member.b.errors, []);
});
