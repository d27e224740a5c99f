// An owner and a member of one team on two computers and one stand-in, and what the
// member's computer gives up when the owner takes access away. One memberships reply
// without the contacts grant removes nothing; the withdrawn grant takes the team's contacts
// only once reads of two rounds agree, the member's unsent contact sealed first in a file
// the notice names and Settings lists and saves as CSV. Removed from the team, the member
// sees the team's chat closed with a sentence where the message box was, the owner's
// messages under the owner's name, and the workspace's kept changes in Settings though the
// workspace is gone.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { openWorld } from "./world.mjs";
import { openKeptChanges, patience, shootBothSchemes, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@narrow.test", member: "bo@narrow.test" });
let owner, member, ws;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const failPushes = () => world.fault({ route: "POST /v1/sync/push", status: 503, json: { error: "unavailable" }, times: 100000 });
const memberships = () => world.requests("GET /v1/teams/memberships");
const keptFiles = () => readdirSync(member.harness.dataDir).filter((f) => f.startsWith(`unsent-${ws}-`) && f.endsWith(".sealed"));
const alertWith = async (text) => (await member.harness.alerts()).find((a) => a.body.includes(text));

const closeSettings = async () => {
  await member.page.getByTestId("settings-dialog").getByRole("button", { name: "Cancel" }).click();
  await member.page.getByTestId("settings-dialog").waitFor({ state: "detached" });
};

before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ok(await owner.harness.invoke("profile_update_name", { name: "Ada Owner" }));
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  ok(await owner.harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "Cleo", lastName: "Ray" } }));
  await world.shareWorkspace(ws, [{ email: "bo@narrow.test", role: "member", permissions: { contacts: true, funnel: true, emails: true } }]);
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    const list = await member.harness.invoke("contacts_list", { workspaceId: ws });
    return list.ok && list.value.some((c) => c.name === "Cleo Ray");
  }, "the team's contact on the member's computer");
});

test("one reply without the contacts grant removes nothing; the withdrawn grant seals the unsent contact first and says where", async () => {
  await failPushes();
  const local = ok(await member.harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "LOCALONLY", lastName: "Teammate" } })).id;
  // The owner's computer rests, so the one scripted reply is the member's.
  await owner.b.close();
  owner.b = undefined;
  await owner.harness.kill();
  const none = { contacts: false, funnel: false, emails: false, calendar: "none", projects: "none" };
  const from = await memberships();
  await world.fault({ route: "GET /v1/teams/memberships", status: 200, json: { memberships: [{ workspaceId: ws, role: "member", permissions: none }] }, times: 1 });
  // Every reader takes its turn at it (the pull's check, the round's refresh, the screens), then rounds after.
  await until(async () => (await memberships()) >= from + 20, "the reply and rounds after it");
  const after = ok(await member.harness.invoke("contacts_list", { workspaceId: ws }));
  assert.deepEqual(after.map((c) => c.id).includes(local), true);
  assert.ok(after.some((c) => c.name === "Cleo Ray"));
  assert.deepEqual(keptFiles(), []);
  assert.equal(await alertWith("was withdrawn"), undefined);

  // The owner takes the grant away: reads of two rounds agree, and the contacts go.
  const withdrawn = await world.server.control("PUT", "/control/teams/members", {
    workspaceId: ws,
    accountId: member.accountId,
    role: "member",
    permissions: { funnel: true, emails: true },
  });
  assert.equal(withdrawn.status, 200, JSON.stringify(withdrawn.body));
  await until(async () => (await alertWith("Your access to the contacts of Studio was withdrawn")) !== undefined, "the notice");
  const files = keptFiles();
  assert.equal(files.length, 1, String(readdirSync(member.harness.dataDir)));
  assert.equal(statSync(join(member.harness.dataDir, files[0])).mode & 0o777, 0o600);
  const told = (await alertWith("was withdrawn")).body;
  assert.equal(
    told,
    `Your access to the contacts of Studio was withdrawn, so they were removed from this computer. This computer's changes to them that were not yet sent are kept in Settings › Kept changes, which saves them to a file of your choice.`,
  );
  assert.equal(told.includes(member.harness.dataDir), false);

  // Settings lists the file and saves its contacts as CSV where the user picks.
  const kept = await openKeptChanges(member.page);
  const row = kept.locator(`[data-kept-file="${files[0]}"]`);
  await row.waitFor();
  assert.match(await row.innerText(), /^\d+ changes? to the contacts of Studio made on this computer (was|were) not sent before access to them was withdrawn \(kept .+\): \d+ contacts?\./);
  await shootBothSchemes(member.page, "kept-changes-contacts");
  const csv = join(member.harness.dataDir, "Studio contacts.csv");
  await member.harness.engine("", "dialog", { paths: [csv] });
  await row.getByRole("button", { name: "Save contacts as CSV…" }).click();
  await kept.getByText("Saved. The kept changes stay here until you put them back or discard them.").waitFor();
  const text = readFileSync(csv, "utf8");
  assert.match(text, /^change,id,/);
  // Made here and never sent: the kept file names it added.
  assert.match(text, new RegExp(`added,${local},.*LOCALONLY Teammate`));
  await closeSettings();
  await world.clearFaults();
  await world.restart(owner);
});

test("removed from the team, the member's chat closes with a sentence, the owner keeps the name, and the kept changes stay in Settings", async () => {
  const team = async (c) => (ok(await c.harness.invoke("chat_conversations")).conversations ?? []).find((x) => x.kind === "team" && x.workspaceId === ws);
  await until(async () => (await team(owner)) !== undefined, "the team's chat");
  const chat = (await team(owner)).id;
  ok(await owner.harness.invoke("chat_send", { id: chat, body: "Welcome to the team" }));
  const page = member.page;
  await page.goto(`${member.harness.url}/#/chat`);
  await page.locator(`[data-conversation="${chat}"]`).click({ timeout: patience });
  const welcome = page.locator(".chat-msg").filter({ hasText: "Welcome to the team" });
  await welcome.waitFor({ timeout: patience });
  await until(async () => (await welcome.locator(".chat-sender").count()) === 1, "the sender's name");
  const name = await welcome.locator(".chat-sender").innerText();
  assert.notEqual(name, "Former member");

  // Unsent work in the team's workspace: a pinned site the server never gets.
  await failPushes();
  ok(await member.harness.invoke("add_sticky", { workspaceId: ws, name: "LOCALONLY site", url: "https://localonly.example/" }));
  ok(await owner.harness.invoke("team_remove_member", { workspaceId: ws, accountId: member.accountId }));

  // What the member types now cannot go: the conversation closes, the words stay to copy.
  const box = page.getByRole("textbox", { name: "Message" });
  await box.pressSequentially("Are you still there?");
  await box.press("Enter");
  const closed = page.getByTestId("chat-closed");
  await closed.waitFor({ timeout: patience });
  assert.match(await closed.innerText(), /You are no longer a member of this team, so its chat is closed to you/);
  assert.match(await closed.innerText(), /Not sent: Are you still there\?/);
  assert.equal(await box.count(), 0);
  assert.equal(await page.getByRole("button", { name: "Send" }).count(), 0);
  assert.equal(await welcome.locator(".chat-sender").innerText(), name);
  assert.equal((await page.getByTestId("chat-messages").innerText()).includes("Former member"), false);
  assert.equal((await page.locator(".chat-pane").innerText()).includes("no_access"), false);
  await shootBothSchemes(page, "chat-closed-removed");

  // Reads of two rounds without the workspace: it goes, its pinned site kept first.
  await until(async () => (await alertWith("You no longer have access to Studio.")) !== undefined, "the loss notice");
  const told = (await alertWith("You no longer have access to Studio.")).body;
  assert.match(told, /kept in Settings › Kept changes, which saves them to a file of your choice/);
  assert.doesNotMatch(told, /unsent-|\.sealed/);
  assert.equal(told.includes(member.harness.dataDir), false);
  await page.goto(`${member.harness.url}/`);
  await page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const kept = await openKeptChanges(member.page);
  const gone = kept.locator(".kept-file").filter({ hasText: "Studio is no longer on this computer." }).filter({ hasText: "1 pinned site" });
  await gone.waitFor({ timeout: patience });
  assert.equal(await gone.getByRole("button", { name: "Put back" }).count(), 0);
  await shootBothSchemes(page, "kept-changes-workspace-gone");
  const copy = join(member.harness.dataDir, "Studio kept.json");
  await member.harness.engine("", "dialog", { paths: [copy] });
  await gone.getByRole("button", { name: "Save as JSON…" }).click();
  await kept.getByText("Saved. The kept changes stay here until you put them back or discard them.").waitFor();
  const doc = JSON.parse(readFileSync(copy, "utf8"));
  assert.equal(doc.workspace, "Studio");
  assert.equal(doc.keptBecause, "the workspace left this computer");
  assert.ok(doc.changes.some((c) => c.kind === "pinned sites" && c.record?.name === "LOCALONLY site"), JSON.stringify(doc));
  await world.clearFaults();
});
