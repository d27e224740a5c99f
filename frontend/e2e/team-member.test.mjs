import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, settled, signInAccount, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// An owner and a member of one team on two computers and one stand-in: the member's lock
// on a file as the owner's Files page shows it, the member's storage meter, the member's
// time on the owner's timesheet and the team's hours on Your Teams, and what a member who
// may only read the projects and has no contacts access is offered. Rounds run only when
// the test asks for them.
const world = openWorld("server");
let server;
const machines = [];
const OWNER = "ada@team-member.test";
const MEMBER = "bo@team-member.test";
let a, b, W;

async function machine() {
  const harness = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  const m = { harness, browsers: [] };
  machines.push(m);
  return m;
}
async function value(m, name, args = {}) {
  const r = await m.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
async function open(m, path, { colorScheme = "light", fixedTime } = {}) {
  const br = await world.startBrowser(m.harness, { colorScheme });
  m.browsers.push(br);
  if (fixedTime) await br.page.clock.setFixedTime(fixedTime);
  await br.page.goto(m.harness.url + path);
  return br;
}
const shoot = async (page, name) => {
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
};
const closeAll = async (m) => {
  while (m.browsers.length > 0) await m.browsers.pop().close();
};

before(async () => {
  ({ server } = await world.ready);
  a = await machine();
  b = await machine();
  a.accountId = (await signInAccount(a.harness, server, OWNER)).accountId;
  W = (await value(a, "create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await value(a, "sync_push");
  const seeded = await server.control("POST", "/control/teams", {
    workspaceId: W,
    owner: a.accountId,
    members: [{ email: MEMBER, name: "Bo Lind", role: "member", permissions: { projects: "read", contacts: false } }],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  const signedIn = await b.harness.invoke("sync_sign_in", { email: MEMBER, password: "password1", remember: false });
  assert.equal(signedIn.ok, true, signedIn.error);
  b.accountId = signedIn.value.accountId;
  await value(a, "create_project", { input: { name: "Launch", workspaceId: W } });
  await value(a, "sync_push");
  await value(a, "sync_pull");
  await until(async () => {
    await b.harness.invoke("sync_pull");
    const projects = await b.harness.invoke("list_projects", { workspaceId: W });
    return projects.ok && projects.value.some((p) => p.name === "Launch");
  }, "the member to get the workspace and its project", 60000);
});

test("the owner sees whose lock holds a file and is offered no change to it; the member's meter counts the team's bytes", async () => {
  const root = await value(a, "cfm_ensure_root", { workspaceId: W, name: "Studio" });
  const seeded = await server.control("POST", "/control/files/seed", { accountId: a.accountId, workspaceId: W, parentId: root.folder.id, items: [{ name: "brief.txt", size: 53 }] });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  await value(b, "cfm_lock", { fileId: seeded.body.items[0].id });

  for (const colorScheme of ["light", "dark"]) {
    const { page } = await open(a, `/index.html?view=files&ws=${W}`, { colorScheme });
    const row = page.locator("tr.files-row").filter({ has: page.locator(".files-name", { hasText: /^brief\.txt$/ }) });
    await row.locator('[title="Locked by Bo Lind"]').waitFor({ timeout: patience });
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Copy to another workspace…", exact: true }).waitFor();
    for (const label of ["Replace…", "Rename", "Delete", "Lock (check out)", "Unlock"])
      assert.equal(await page.getByRole("menuitem", { name: label, exact: true }).count(), 0, label);
    await shoot(page, `team-member-locked-file-${colorScheme}`);
    await closeAll(a);
  }

  const { page } = await open(b, `/index.html?view=files&ws=${W}`);
  await page.locator(".files-usage").filter({ hasText: /^53 B$/ }).waitFor({ timeout: patience });
  await shoot(page, "team-member-storage-light");
  await closeAll(b);
});

test("the owner's timesheet names the member's time, and Your Teams shows the period's hours", async () => {
  // The pages' clock stands in mid-March 2026, so the period holds the entries at any hour.
  const fixedTime = new Date(2026, 2, 18, 12, 0);
  const at = (h) => Math.floor(new Date(2026, 2, 18, h, 0) / 1000);
  // The owner's role in the team, which lets it log the member's time.
  await until(async () => (await value(a, "team_memberships")).some((m) => m.workspaceId === W && m.role === "owner" && m.memberCount > 1), "the owner's team");
  const categories = await value(a, "list_categories", { workspaceId: W });
  const chargeable = categories.find((c) => c.name === "General Work");
  const other = categories.find((c) => c.name === "Admin (Non Chargeable)");
  assert.ok(chargeable && other, "the built-in categories");
  await value(a, "add_time_entry", { workspaceId: W, categoryId: chargeable.id, startedAtUnix: at(8), durationSeconds: 5400, note: "Moodboard", account: b.accountId });
  await value(a, "add_time_entry", { workspaceId: W, categoryId: chargeable.id, startedAtUnix: at(10), durationSeconds: 1800, note: "Review" });
  await value(a, "add_time_entry", { workspaceId: W, categoryId: other.id, startedAtUnix: at(11), durationSeconds: 3600, note: "Invoices" });

  for (const colorScheme of ["light", "dark"]) {
    const { page } = await open(a, `/index.html?view=timesheet&ws=${W}`, { colorScheme, fixedTime });
    const sheet = page.getByTestId("timesheet");
    const moodboard = sheet.locator("tr").filter({ hasText: "Moodboard" });
    await moodboard.waitFor({ timeout: patience });
    await moodboard.getByText("Bo Lind", { exact: true }).waitFor({ timeout: patience });
    assert.equal(await sheet.getByText("Teammate", { exact: true }).count(), 0);
    await shoot(page, `team-member-timesheet-${colorScheme}`);
    await closeAll(a);

    const teams = await open(a, "/#/teams", { colorScheme, fixedTime });
    const row = teams.page.getByTestId("team-row").filter({ hasText: "Studio" });
    await row.waitFor({ timeout: patience });
    // 1.5 h and 0.5 h chargeable make 2; the hour of admin is the non-charge one.
    await row.getByTestId("team-chargeable").filter({ hasText: /^2 hrs$/ }).waitFor({ timeout: patience });
    assert.equal(await row.getByTestId("team-non-charge").textContent(), "1 hr");
    await shoot(teams.page, `team-member-teams-hours-${colorScheme}`);
    await closeAll(a);
  }
});

test("a member who may only read the projects and has no contacts access is offered neither", async () => {
  await until(async () => {
    const ms = await value(b, "team_memberships");
    return ms.find((m) => m.workspaceId === W)?.permissions?.projects === "read";
  }, "the member's memberships", 30000);
  for (const colorScheme of ["light", "dark"]) {
    const { page } = await open(b, `/index.html?view=projects&ws=${W}`, { colorScheme });
    const launch = page.locator("tr").filter({ hasText: "Launch" });
    await launch.waitFor({ timeout: patience });
    await page.getByRole("button", { name: "Refresh" }).waitFor();
    await until(async () => (await launch.getByRole("button", { name: "Project actions" }).count()) === 0, "the read-only rows");
    assert.equal(await page.getByRole("button", { name: "New Project" }).count(), 0);
    await launch.getByText("Launch").first().click();
    await page.getByTestId("project-page").waitFor();
    for (const label of ["Mark completed", "Edit", "Duplicate", "Delete"]) assert.equal(await page.getByRole("button", { name: label, exact: true }).count(), 0, label);
    await shoot(page, `team-member-read-only-project-${colorScheme}`);
    await closeAll(b);

    const hub = await open(b, "/#/contacts", { colorScheme });
    await hub.page.getByText(/^You don't have access to this Workspace's contacts/).waitFor({ timeout: patience });
    assert.equal(await hub.page.getByRole("button", { name: "Add contact" }).count(), 0);
    await shoot(hub.page, `team-member-no-contacts-${colorScheme}`);
    await closeAll(b);
  }
});
