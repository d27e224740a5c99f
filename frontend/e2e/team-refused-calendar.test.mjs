// A teammate, online, saves a calendar entry just after the owner removed them, before their
// computer has heard of it: the server refuses the entry. The editor says so and keeps what
// was typed; saving again edits the same entry rather than making a second.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { openKeptChanges, patience, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@refused-calendar.test", member: "bo@refused-calendar.test" });
let owner, member, ws;

// Every entry of the workspace, whenever it falls.
const entriesOf = async (m) =>
  ok(await m.harness.invoke("list_entries", { workspaceId: ws, startUnix: 0, endUnix: 4102444800, startDate: "1970-01-01", endDate: "2100-01-01" }));

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};

before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  await world.shareWorkspace(ws, [{ email: "bo@refused-calendar.test", role: "member", permissions: { calendar: "rw" } }]);
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    const listed = await member.harness.invoke("list_workspaces");
    return listed.ok && listed.value.some((w) => w.id === ws);
  }, "the team's workspace on the member's computer");
});

test("an entry refused online keeps its editor and its title, and saving again makes no second entry", async () => {
  const page = member.page;
  await page.goto(`${member.harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByRole("button", { name: "New", exact: true }).click({ timeout: patience });
  const editor = page.getByTestId("entry-editor");
  await editor.getByLabel("Title", { exact: true }).fill("Studio review");

  // The removal happens on the server; this computer has not read it yet.
  await world.fault({ route: "GET /v1/teams/memberships", status: 503, times: 100000 });
  ok(await owner.harness.invoke("team_remove_member", { workspaceId: ws, accountId: member.accountId }));

  await editor.getByRole("button", { name: "Save", exact: true }).click();
  const told = "The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.";
  await editor.getByRole("alert").filter({ hasText: told }).waitFor({ timeout: patience });
  assert.equal(await editor.getByLabel("Title", { exact: true }).inputValue(), "Studio review");

  await editor.getByLabel("Title", { exact: true }).fill("Studio review, moved");
  await editor.getByRole("button", { name: "Save", exact: true }).click();
  await until(async () => {
    const entries = await entriesOf(member);
    return entries.some((e) => e.title === "Studio review, moved");
  }, "the second save on the entry");
  const entries = await entriesOf(member);
  assert.equal(entries.filter((e) => e.title.startsWith("Studio review")).length, 1, JSON.stringify(entries.map((e) => e.title)));
  await editor.getByRole("alert").filter({ hasText: told }).waitFor({ timeout: patience });
  await editor.getByRole("button", { name: "Cancel" }).click();

  await page.goto(`${member.harness.url}/`);
  const kept = await openKeptChanges(page);
  await kept.locator("[data-refused-change]").filter({ hasText: "Studio review, moved" }).waitFor({ timeout: patience });
  await world.clearFaults();
});
