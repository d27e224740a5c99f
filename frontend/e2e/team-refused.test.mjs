// A teammate's changes that the server refuses stay the teammate's. Made offline while the
// owner removed them from the team, a calendar entry comes back refused: the teammate is told
// once which and why, and when the workspace then leaves their computer the entry is in its
// file of kept changes. Put back onto the workspace once it returns, while the server still
// refuses it, the file stays; it goes only once the server took what was put back.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { openWorld } from "./world.mjs";
import { openKeptChanges, patience, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@refused.test", member: "bo@refused.test" });
let owner, member, ws, entry;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const keptFiles = () => readdirSync(member.harness.dataDir).filter((f) => f.startsWith(`unsent-${ws}-`) && f.endsWith(".sealed"));
const alertsWith = async (text) => (await member.harness.alerts()).filter((a) => a.body.includes(text));
// The entry, named, with the reason (the workspace's own record may have been refused beside it).
const refusedEntry = /^Your changes? to (.+ and )?Design review( and .+)? (was|were) refused by the server: you no longer have access\.$/;
const today = () => {
  const d = new Date();
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n, i) => String(n).padStart(i ? 2 : 4, "0")).join("-");
};
const hasWorkspace = async (c) => ok(await c.harness.invoke("list_workspaces")).some((w) => w.id === ws);


before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  await world.shareWorkspace(ws, [{ email: "bo@refused.test", role: "member" }]);
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    return hasWorkspace(member);
  }, "the team's workspace on the member's computer");
});

test("an entry made offline and refused is told once, not sent again, and kept when the workspace leaves", async () => {
  await world.offline(member);
  entry = ok(await member.harness.invoke("create_entry", { input: { type: "task", title: "Design review", workspaceId: ws, plannedDate: today() } })).id;
  ok(await owner.harness.invoke("team_remove_member", { workspaceId: ws, accountId: member.accountId }));

  await world.restart(member);
  await until(async () => (await alertsWith("Design review")).some((a) => refusedEntry.test(a.body)), "the refusal told");
  await until(async () => (await alertsWith("You no longer have access to Studio.")).length > 0, "the loss notice");
  // Told once, and the refused entry was not sent round after round (rounds ran since: the loss took two).
  assert.equal((await alertsWith("refused by the server")).length, 1);
  const files = keptFiles();
  assert.equal(files.length, 1, String(readdirSync(member.harness.dataDir)));
  const sent = (await world.server.control("GET", `/control/requests?route=${encodeURIComponent("POST /v1/sync/push")}`)).body.requests;
  assert.equal(sent.filter((r) => String(r.body).includes(entry)).length, 1, "the refused entry went out once");
  assert.match((await alertsWith("You no longer have access to Studio."))[0].body, /kept in Settings › Kept changes/);

  const kept = await openKeptChanges(member.page);
  const row = kept.locator(`[data-kept-file="${files[0]}"]`);
  await row.waitFor({ timeout: patience });
  assert.match(await row.innerText(), /1 calendar entry.*\. The server refused (it|them)\. Studio is no longer on this computer\./);
  assert.equal(await row.getByRole("button", { name: "Put back" }).count(), 0);
  await member.page.getByTestId("settings-dialog").getByRole("button", { name: "Cancel" }).click();
});

test("put back onto a workspace whose server refuses it, the file stays; once the server takes it, it goes", async () => {
  const back = await world.server.control("PUT", "/control/teams/members", { workspaceId: ws, accountId: member.accountId, role: "member" });
  assert.equal(back.status, 200, JSON.stringify(back.body));
  await until(() => hasWorkspace(member), "the workspace back on the member's computer");
  const file = keptFiles()[0];
  assert.ok(file);

  const kept = await openKeptChanges(member.page);
  const row = kept.locator(`[data-kept-file="${file}"]`);
  await row.getByRole("button", { name: "Put back" }).waitFor({ timeout: patience });
  await world.fault({
    route: "POST /v1/sync/push",
    status: 200,
    json: { rejected: [{ collection: "calendar_entries", id: entry, reason: "no_access" }] },
    times: 100000,
  });
  await row.getByRole("button", { name: "Put back" }).click();
  await until(async () => (await alertsWith("refused by the server")).length === 2, "the second refusal told");
  // The file stays and is offered again.
  await row.getByRole("button", { name: "Put back" }).waitFor({ timeout: patience });
  assert.deepEqual(keptFiles(), [file]);

  await world.clearFaults();
  await row.getByRole("button", { name: "Put back" }).click();
  await kept.getByText("Nothing is kept.").waitFor({ timeout: patience });
  assert.deepEqual(keptFiles(), []);
  await until(async () => {
    const records = await world.server.control("GET", `/control/sync/records?workspaceId=${ws}&collection=calendar_entries`);
    return records.body.records.some((r) => r.id === entry && !r.deleted);
  }, "the entry on the server");
});
