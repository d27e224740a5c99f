// Teams through the real program and the stand-in: an owner's workspace pushed to the
// server and given members there, the team list and the team screen with its roster, and
// an invitation mailed from the invite dialog.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("one", { browser: false, args: ["--sync-wait-ms", "600000"], email: "owner@teams.test" });
let server, harness, ws;
const browsers = [];

before(async () => {
  ({ server, harness } = await world.ready);
  const me = world.account;
  const made = await harness.invoke("create_workspace", { input: { name: "Studio <b>One</b>" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  const pushed = await harness.invoke("sync_push");
  assert.equal(pushed.ok, true, pushed.error);
  const seeded = await server.control("POST", "/control/teams", {
    workspaceId: ws,
    owner: me.accountId,
    members: [
      { email: "bo@teams.test", name: "Bo <i>Member</i>", role: "member" },
      { email: "cy@teams.test", role: "admin" },
    ],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
});

// One browser at a time: each keeps its page's polls running against the harness.
async function open(scheme) {
  while (browsers.length > 0) await browsers.pop().close();
  const b = await world.startBrowser(harness, { colorScheme: scheme });
  browsers.push(b);
  await b.page.goto(harness.url + "/#/teams");
  return b.page;
}

test("the team list and the team screen show the roster, names as text", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme);
    const row = page.getByTestId("team-row").filter({ hasText: "Studio <b>One</b>" });
    await row.waitFor({ timeout: patience });
    await page.screenshot({ path: join(screenshotDir, `teams-list-${scheme}.png`) });
    await row.click();
    await page.getByTestId("team-screen").waitFor();
    await page.getByTestId("roster-row").filter({ hasText: "bo@teams.test" }).waitFor({ timeout: patience });
    assert.equal(await page.getByTestId("roster-row").count(), 3);
    assert.equal(await page.locator("i").filter({ hasText: "Member" }).count(), 0, "a name's markup stays text");
    await page.screenshot({ path: join(screenshotDir, `teams-screen-${scheme}.png`) });
  }
});

test("an invitation from the dialog is mailed with its one-use link and listed as pending", async () => {
  const page = await open("light");
  await page.getByTestId("team-row").first().click();
  await page.getByRole("button", { name: "Invite members" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("textbox").first().fill("new@teams.test");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.getByText("1 person", { exact: false }).waitFor();
  await page.screenshot({ path: join(screenshotDir, "teams-invite-light.png") });
  await dialog.getByRole("button", { name: "Send invitation" }).click();
  await page.getByTestId("pending-row").filter({ hasText: "new@teams.test" }).waitFor({ timeout: patience });
  const mails = await server.control("GET", "/control/mail");
  const mail = JSON.stringify(mails.body);
  assert.match(mail, /new@teams\.test/);
  assert.match(mail, /\/invite\/[A-Za-z0-9_-]+/);
});

test("the member editor sets access, a budget in money and a job role; a removal asks first", async () => {
  const page = await open("light");
  await page.getByTestId("team-row").filter({ hasText: "Studio <b>One</b>" }).click();
  await page.getByTestId("roster-row").filter({ hasText: "bo@teams.test" }).click();
  const editor = page.getByTestId("member-editor");
  await editor.waitFor();
  await editor.getByRole("group", { name: "Budget kind" }).getByRole("button", { name: "Money" }).click();
  await editor.getByLabel("Budget amount").fill("12.345");
  await editor.getByLabel("Budget amount").blur();
  await page.screenshot({ path: join(screenshotDir, "teams-editor-light.png") });
  const roster = async () => (await harness.invoke("team_roster", { workspaceId: ws })).value;
  const bo = async () => (await roster()).activeMembers.find((m) => m.email === "bo@teams.test");
  await until(async () => (await bo()).budgetCostMinor === 1235, "the budget to be saved");
  assert.equal((await bo()).budgetCostMinor, 1235, "12.345 is sent as 1235 minor units");
  await editor.getByRole("button", { name: "Remove" }).click();
  const confirm = page.getByTestId("team-confirm");
  await confirm.waitFor();
  await page.screenshot({ path: join(screenshotDir, "teams-remove-confirm-light.png") });
  await confirm.getByRole("button", { name: "Cancel" }).click();
  assert.ok(await bo(), "nobody is removed before the confirmation");
});

test("the transfer dialog offers the other members", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme);
    await page.getByTestId("team-row").filter({ hasText: "Studio <b>One</b>" }).click();
    await page.getByRole("button", { name: "Transfer ownership" }).click();
    const dialog = page.getByTestId("transfer-dialog");
    await dialog.getByText("cy@teams.test").waitFor();
    await page.screenshot({ path: join(screenshotDir, `teams-transfer-${scheme}.png`) });
    await page.keyboard.press("Escape");
  }
});

test("the Share dialog of a workspace someone else owns, as its admin and as a member", async () => {
  const mine = (await harness.invoke("sync_session")).value;
  const made = {};
  for (const [name, role] of [["Shared as admin", "admin"], ["Shared as member", "member"]]) {
    const w = await harness.invoke("create_workspace", { input: { name } });
    assert.equal(w.ok, true, w.error);
    made[role] = w.value.id;
  }
  assert.equal((await harness.invoke("sync_push")).ok, true);
  for (const role of ["admin", "member"]) {
    const seeded = await server.control("POST", "/control/teams", {
      workspaceId: made[role],
      owner: { email: "boss@teams.test" },
      members: [{ email: mine.email, role }, { email: "dee@teams.test", role: "member" }],
    });
    assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  }
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme);
    await page.goto(harness.url + "/");
    for (const [name, role] of [["Shared as admin", "admin"], ["Shared as member", "member"]]) {
      const card = page.getByTestId("workspace-card").filter({ has: page.getByRole("heading", { name, exact: true }) });
      const button = card.getByTestId("card-team");
      await button.filter({ hasText: "Team" }).waitFor({ timeout: patience });
      await button.click();
      const dialog = page.getByTestId("share-dialog");
      await dialog.waitFor();
      await page.screenshot({ path: join(screenshotDir, `teams-share-${role}-${scheme}-open.png`) });
      await dialog.getByText("dee@teams.test").waitFor({ timeout: patience });
      await page.screenshot({ path: join(screenshotDir, `teams-share-${role}-${scheme}.png`) });
      // A member may leave; only a manager removes others or invites.
      assert.equal(await dialog.getByRole("button", { name: "Leave team" }).count(), 1);
      // A row's own controls show while the pointer is over it.
      await dialog.getByTestId("share-member").filter({ hasText: "dee@teams.test" }).hover();
      if (role === "admin") await page.screenshot({ path: join(screenshotDir, `teams-share-admin-hover-${scheme}.png`) });
      const removes = await dialog.getByTestId("share-member").getByRole("button", { name: "Remove from team" }).count();
      if (role === "member") assert.equal(removes, 0);
      else assert.ok(removes > 0, "an admin can remove members");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  }
});

test("capacity: working hours and Find a time over the team's week", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme);
    await page.goto(harness.url + "/#/capacity");
    const screen = page.getByTestId("capacity-screen");
    await screen.waitFor({ timeout: patience });
    await screen.getByTestId("capacity-row").first().waitFor({ timeout: patience });
    await page.screenshot({ path: join(screenshotDir, `teams-capacity-${scheme}.png`) });
    await screen.getByRole("button", { name: "My working hours" }).click();
    const hours = page.getByRole("dialog");
    await hours.waitFor();
    await page.screenshot({ path: join(screenshotDir, `teams-hours-${scheme}.png`) });
    await page.keyboard.press("Escape");
    await hours.waitFor({ state: "detached" });
    await screen.getByTitle("Find a meeting time this week").first().click();
    const find = page.getByTestId("find-time-dialog");
    await find.waitFor();
    // The rest of this week may be a weekend: a window into next week has working days.
    const later = new Date(Date.now() + 10 * 86400000);
    const pad = (n) => String(n).padStart(2, "0");
    await find.getByLabel("To").fill(`${later.getFullYear()}-${pad(later.getMonth() + 1)}-${pad(later.getDate())}`);
    await find.getByTestId("slot-row").first().waitFor({ timeout: patience });
    await page.screenshot({ path: join(screenshotDir, `teams-findtime-${scheme}.png`) });
    await page.keyboard.press("Escape");
  }
});

test("New team starts from a workspace of one's own", async () => {
  const page = await open("dark");
  await page.getByRole("button", { name: "New team" }).click();
  const dialog = page.getByTestId("new-team-dialog");
  await dialog.waitFor();
  await page.screenshot({ path: join(screenshotDir, "teams-new-dark.png") });
  await page.keyboard.press("Escape");
});

test("the workspace's team and capacity tabs show that one team", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme);
    await page.goto(`${harness.url}/index.html?view=team&ws=${encodeURIComponent(ws)}`);
    await page.getByTestId("roster-row").filter({ hasText: "cy@teams.test" }).waitFor({ timeout: patience });
    await page.screenshot({ path: join(screenshotDir, `teams-tab-team-${scheme}.png`) });
    await page.goto(`${harness.url}/index.html?view=capacity&ws=${encodeURIComponent(ws)}`);
    const screen = page.getByTestId("capacity-screen");
    await screen.getByTestId("capacity-row").first().waitFor({ timeout: patience });
    // One team: only its own people, none of the teams shared with the user elsewhere.
    assert.equal(await screen.getByTestId("capacity-row").filter({ hasText: "boss@teams.test" }).count(), 0);
    await page.screenshot({ path: join(screenshotDir, `teams-tab-capacity-${scheme}.png`) });
  }
});
