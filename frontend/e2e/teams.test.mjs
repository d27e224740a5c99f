// Teams through the real program and the stand-in: an owner's workspace pushed to the
// server and given members there, the team list and the team screen with its roster, and
// an invitation mailed from the invite dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startServer, startHarness, startBrowser, signInAccount, screenshotDir } from "./harness.mjs";

let server, harness, ws;
const browsers = [];

before(async () => {
  server = await startServer();
  harness = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  const me = await signInAccount(harness, server, "owner@teams.test");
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

after(async () => {
  for (const b of browsers) await b.close();
  await harness?.stop();
  await server?.stop();
});

async function open(scheme) {
  const b = await startBrowser(harness, { colorScheme: scheme });
  browsers.push(b);
  await b.page.goto(harness.url + "/#/teams");
  return b.page;
}

test("the team list and the team screen show the roster, names as text", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme);
    const row = page.getByTestId("team-row").filter({ hasText: "Studio <b>One</b>" });
    await row.waitFor({ timeout: 20000 });
    await page.screenshot({ path: join(screenshotDir, `teams-list-${scheme}.png`) });
    await row.click();
    await page.getByTestId("team-screen").waitFor();
    await page.getByTestId("roster-row").filter({ hasText: "bo@teams.test" }).waitFor({ timeout: 20000 });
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
  await page.getByTestId("pending-row").filter({ hasText: "new@teams.test" }).waitFor({ timeout: 20000 });
  const mails = await server.control("GET", "/control/mail");
  const mail = JSON.stringify(mails.body);
  assert.match(mail, /new@teams\.test/);
  assert.match(mail, /\/invite\/[A-Za-z0-9_-]+/);
});
