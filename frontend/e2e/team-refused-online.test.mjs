// A teammate, online, saves a contact just after the owner removed them, before their
// computer has heard of it: the server refuses the contact. The form says so and keeps what
// was typed, and Settings › Kept changes lists the change at once, with Send again and
// Discard, long before any narrowing would seal it.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { openKeptChanges, patience, shootBothSchemes, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@refused-online.test", member: "bo@refused-online.test" });
let owner, member, ws;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const waiting = /^Your change to Dana Ray in Studio waits on this computer\. The server refused it: you no longer have access\.$/;

before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  await world.shareWorkspace(ws, [{ email: "bo@refused-online.test", role: "member", permissions: { contacts: true } }]);
  await until(async () => {
    ok(await member.harness.invoke("sync_pull"));
    return (await member.harness.invoke("contacts_list", { workspaceId: ws })).ok;
  }, "the team's contacts open on the member's computer");
});

test("a contact refused online keeps its form and its values, and waits in Kept changes at once", async () => {
  const page = member.page;
  await page.goto(`${member.harness.url}/index.html?view=contacts&ws=${ws}`);
  await page.getByRole("button", { name: "Add contact" }).click({ timeout: patience });
  const form = page.getByTestId("contact-form");
  await form.getByLabel("First name").fill("Dana");
  await form.getByLabel("Last name").fill("Ray");

  // The removal happens on the server; this computer has not read it yet.
  await world.fault({ route: "GET /v1/teams/memberships", status: 503, times: 100000 });
  ok(await owner.harness.invoke("team_remove_member", { workspaceId: ws, accountId: member.accountId }));

  await form.getByRole("button", { name: "Save", exact: true }).click();
  await form
    .getByRole("alert")
    .filter({ hasText: "The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes." })
    .waitFor({ timeout: patience });
  assert.equal(await form.getByLabel("First name").inputValue(), "Dana");
  assert.equal(await form.getByLabel("Last name").inputValue(), "Ray");
  await shootBothSchemes(page, "team-refused-online-form");
  await form.getByRole("button", { name: "Cancel" }).click();
  await form.waitFor({ state: "detached" });

  await page.goto(`${member.harness.url}/`);
  const kept = await openKeptChanges(page);
  // (The workspace's own record may wait beside it, refused too.)
  const row = kept.locator("[data-refused-change]").filter({ hasText: "Dana Ray" });
  await row.waitFor({ timeout: patience });
  assert.match(await row.locator(".kept-text").innerText(), waiting);
  assert.equal(await kept.getByText("Nothing is kept.").count(), 0);
  await shootBothSchemes(page, "team-refused-online-kept");

  // Sent again while the server still refuses it: it goes out, and waits again.
  const pushes = async () => (await world.server.control("GET", `/control/requests?route=${encodeURIComponent("POST /v1/sync/push")}`)).body.requests.filter((r) => String(r.body).includes("Dana Ray")).length;
  const before = await pushes();
  await row.getByRole("button", { name: "Send again" }).click();
  await until(async () => (await pushes()) > before, "the contact sent again");
  await row.getByRole("button", { name: "Send again" }).waitFor({ timeout: patience });
  assert.match(await row.locator(".kept-text").innerText(), waiting);

  // Discarded after a question: nothing waits, and the contact made here is gone.
  await row.getByRole("button", { name: "Discard…" }).click();
  await page.getByTestId("refused-discard").getByRole("button", { name: "Discard" }).click();
  await row.waitFor({ state: "detached", timeout: patience });
  const listed = await member.harness.invoke("contacts_list", { workspaceId: ws });
  assert.equal(listed.ok && listed.value.some((c) => c.name === "Dana Ray"), false);
  await world.clearFaults();
});
