import { test, before } from "node:test";
import assert from "node:assert/strict";
import { shootBothSchemes, signInAccount, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// A member the owner removed from a team keeps the time they logged there: the member's
// Business Overview lists it under the workspace's name, marked as no longer in that
// workspace, and its row opens the Timesheet on it. Rounds run only when the test asks.
const world = openWorld("server");
let server, owner, member, W, page, b;
const OWNER = "ada@left-time.test";
const MEMBER = "bo@left-time.test";
const today = new Date();
const noon = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 12).getTime();

const value = async (h, name, args = {}) => {
  const r = await h.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
};

before(async () => {
  ({ server } = await world.ready);
  owner = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  member = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  const ownerId = (await signInAccount(owner, server, OWNER)).accountId;
  W = (await value(owner, "create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await value(owner, "sync_push");
  const seeded = await server.control("POST", "/control/teams", { workspaceId: W, owner: ownerId, members: [{ email: MEMBER, name: "Bo Lind", role: "member" }] });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  const signedIn = await member.invoke("sync_sign_in", { email: MEMBER, password: "password1", remember: false });
  assert.equal(signedIn.ok, true, signedIn.error);
  member.accountId = signedIn.value.accountId;
  await until(async () => {
    await member.invoke("sync_pull");
    return (await value(member, "list_workspaces")).some((w) => w.id === W);
  }, "the member to get the workspace");
});

test("a removed member's own time shows in their Business Overview, marked as no longer in the workspace", async () => {
  const categories = await value(member, "list_categories", { workspaceId: W });
  const chargeable = categories.find((c) => c.chargeable) ?? categories[0];
  await value(member, "add_time_entry", { workspaceId: W, categoryId: chargeable.id, startedAtUnix: Math.floor(noon / 1000) - 3 * 3600, durationSeconds: 5400, note: "Sketches" });
  await value(member, "sync_push");

  await server.control("DELETE", `/control/teams/members?workspaceId=${encodeURIComponent(W)}&accountId=${member.accountId}`);
  // Two rounds' memberships reads lack it: the workspace leaves the member's computer.
  await until(async () => {
    await member.invoke("sync_pull");
    return !(await value(member, "list_workspaces")).some((w) => w.id === W);
  }, "the workspace to leave the member's computer");

  b = await world.startBrowser(member);
  page = b.page;
  await page.clock.setFixedTime(noon);
  await page.goto(member.url + "/");
  await page.locator('[data-rail="business"]').click();
  const row = page.getByTestId("business-workspaces").locator("tr", { hasText: "Studio (no longer in this workspace)" });
  await row.waitFor({ timeout: patience });
  const cells = (await row.locator("td").allInnerTexts()).map((t) => t.trim());
  // The member's own time, nothing paid out (in the currency its settings here give).
  assert.deepEqual(cells.slice(0, 2), ["Studio (no longer in this workspace)", "1:30:00"]);
  // (whose sign is the zone's: "£", "CA$", "CHF").
  assert.match(cells[2], /^\D+0\.00$/);
  assert.match(await page.locator('[data-card="Total time"]').innerText(), /1:30:00/);
  await shootBothSchemes(page, "business-left-workspace");

  await row.click();
  await page.getByTestId("ts-left").waitFor({ timeout: patience });
  await until(async () => (await page.getByTestId("timesheet").innerText()).includes("Sketches"), "the member's entry in the Timesheet");
});
