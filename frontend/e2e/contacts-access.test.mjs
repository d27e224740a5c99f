// An owner and a member of one team on two computers: what the member's contacts screens
// offer once the owner takes the contacts grant away, and what becomes of a contact the
// member was typing at that moment. The save that can no longer go says why, and the
// typed values stay in the form.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { patience, shootBothSchemes, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@contacts-access.test", member: "bo@contacts-access.test" });
let owner, member, ws;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};

before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  ok(await owner.harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "Cleo", lastName: "Ray" } }));
  await world.shareWorkspace(ws, [{ email: "bo@contacts-access.test", role: "member", permissions: { contacts: true } }]);
  ok(await member.harness.invoke("create_workspace", { input: { name: "Bo Desk" } })).id;
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    const list = await member.harness.invoke("contacts_list", { workspaceId: ws });
    return list.ok && list.value.some((c) => c.name === "Cleo Ray");
  }, "the team's contact on the member's computer");
});

test("a member whose contacts grant goes keeps the contact being typed, is told why it cannot be saved, and is offered no Add contact there", async () => {
  const page = member.page;
  await page.goto(`${member.harness.url}/index.html?view=contacts&ws=${ws}`);
  await page.getByRole("button", { name: "Add contact" }).click({ timeout: patience });
  const form = page.getByTestId("contact-form");
  await form.getByLabel("First name").fill("Dana");
  await form.getByRole("textbox", { name: "Email" }).fill("dana@client.test");

  const withdrawn = await world.server.control("PUT", "/control/teams/members", {
    workspaceId: ws,
    accountId: member.accountId,
    role: "member",
    permissions: { contacts: false },
  });
  assert.equal(withdrawn.status, 200, JSON.stringify(withdrawn.body));
  await until(async () => !(await member.harness.invoke("contacts_list", { workspaceId: ws })).ok, "the member's computer to close the team's contacts");

  // The view behind says the contacts are closed; the form is still there, as typed.
  await page.getByText("Contacts are opt-in here", { exact: true }).waitFor({ timeout: patience });
  await form.getByRole("button", { name: "Save", exact: true }).click();
  await form.getByRole("alert").filter({ hasText: "Couldn't save the contact - Contacts are opt-in here." }).waitFor({ timeout: patience });
  assert.equal(await form.getByLabel("First name").inputValue(), "Dana");
  assert.equal(await form.getByRole("textbox", { name: "Email" }).inputValue(), "dana@client.test");
  assert.equal(await page.getByTestId("contact-form").count(), 1);
  await shootBothSchemes(page, "contacts-access-refused-save");
  await form.getByRole("button", { name: "Cancel" }).click();
  await form.waitFor({ state: "detached" });
  assert.equal(await page.getByRole("button", { name: "Add contact" }).count(), 0);

  // The hub offers adding only to the member's own workspace.
  await page.goto(`${member.harness.url}/#/contacts`);
  const hub = page.getByTestId("contacts-hub");
  await hub.waitFor({ timeout: patience });
  await until(async () => (await member.harness.invoke("team_memberships")).value?.some((m) => m.workspaceId === ws && m.permissions?.contacts !== true), "the memberships without the grant");
  await page.reload();
  await page.getByRole("button", { name: "Add contact" }).click({ timeout: patience });
  const dialog = page.getByTestId("add-contact");
  await dialog.getByText("Add Contact to Bo Desk").waitFor();
  assert.deepEqual(await dialog.locator(".ws-pick .ws-pick-text > span:first-child").allInnerTexts(), ["Bo Desk"]);
});
