// When the sharing pass runs, seen by a team of two: Ann owns the team on two computers, Bob
// is her teammate on one. Ann's computers run on clocks that stand still, so the pass that
// otherwise comes round every few minutes never comes: whatever reaches Bob, or Ann's other
// computer, was carried by a pass that started because there was something to do.
//   - Bob is given password access before he has a vault and a sign-in is shared: he waits.
//     Once he has set his vault up, the pass that follows wraps the team's key for him while
//     Ann's vault is open ("Sharing with Bob Lind…"), and only then: locked, "Sharing on
//     next unlock…".
//   - Ann takes Bob's access away on one computer: her other computer puts up the same
//     "change these passwords" card after its next pass, and neither lists Bob as holding the
//     team's passwords any more; "Done" on one of them puts the card away on both.
//   - On a team of its own (Dana owns it, Eli joins): Eli is invited with password access
//     while the workspace holds no sign-in, joins and sets his vault up; Dana then moves a
//     sign-in of her own into the workspace, and that move alone brings the pass that takes
//     it into the team vault and to Eli.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { patience, shootBothSchemes, until } from "./harness.mjs";
import { openWorld, testWorld } from "./world.mjs";

const OWNER = "ann@passes.test";
const MEMBER = "bob@passes.test";
const MASTER = "Ann master pass 7";
const SITE = "https://login.passes.test";
const CANARY = "Canary-Passes-Pw-4417!";
const world = openWorld("computers", { email: OWNER });
let ann, bob, annToo, W;

async function value(c, name, args = {}) {
  const r = await c.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
async function open(c, path, w = world) {
  const br = await w.startBrowser(c.harness);
  await br.page.goto(c.harness.url + path);
  return br.page;
}
const teamPath = () => `/index.html?view=team&ws=${encodeURIComponent(W)}`;
const stored = async (c) => (await world.server.control("GET", `/control/vault/${c.accountId}`)).body;
const sharedOn = async (c) => (await value(c, "list_all_credentials")).find((r) => r.origin === SITE);
// Bob's line under "Shared passwords" on a team page.
const bobLine = (page) => page.getByRole("region", { name: "Shared passwords" }).getByRole("listitem").filter({ hasText: "Bob Lind" });

before(async () => {
  await world.ready;
  ann = await world.computer(OWNER, { manualClock: true });
  assert.equal((await ann.harness.invoke("vault_setup", { masterPassword: MASTER })).ok, true);
  bob = await world.computer(MEMBER);
  W = (await value(ann, "create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await value(ann, "sync_push");
  const seeded = await world.server.control("POST", "/control/teams", {
    workspaceId: W,
    name: "Studio",
    owner: ann.accountId,
    members: [{ email: MEMBER, name: "Bob Lind", role: "member", permissions: {} }],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  await value(ann, "set_workspace_password_sharing", { id: W, mode: "approve" });
  await value(ann, "save_credential", { scope: "workspace", workspaceId: W, origin: SITE, username: "team@studio.test", password: CANARY, notes: "" });
});

test("the team's key reaches a teammate as soon as he has a vault, while the owner's vault is open", async () => {
  // Bob gets password access through the consent; he has no vault yet.
  const team = await open(ann, teamPath());
  await team.getByTestId("roster-row").filter({ hasText: "Bob Lind" }).click();
  await team.getByLabel("Share passwords?").check();
  await team.getByRole("button", { name: "Save changes" }).click();
  const consent = team.getByRole("alertdialog");
  await consent.getByLabel("I understand and accept the risks").check();
  await consent.getByRole("button", { name: "Continue" }).click();
  await consent.waitFor({ state: "detached", timeout: patience });
  await bobLine(team).getByText("Waiting for them to set up their vault").waitFor({ timeout: patience });

  // Ann shares the sign-in: the team vault is made, and Bob still cannot be given its key.
  const pw = await open(ann, `/index.html?view=passwords&ws=${encodeURIComponent(W)}`);
  await pw.getByTestId("pw-row").filter({ hasText: "login.passes.test" }).click();
  const share = pw.getByTestId("pw-share");
  await share.getByRole("button", { name: "Share with the team" }).click();
  await share.getByText("Shared with teammates who have password access").waitFor({ timeout: patience });
  await until(async () => (await value(ann, "pwshare_status", { workspaceId: W })).vaultExists, "the team vault");

  // Ann's vault locked, Bob sets his up: the share waits for her unlock, and says so.
  await value(ann, "vault_lock");
  assert.equal((await bob.harness.invoke("vault_setup", { masterPassword: "Bob master pass 8" })).ok, true);
  await until(async () => (await stored(bob)).identity?.publicKey, "Bob's key on the server");
  await team.reload();
  await bobLine(team).getByText("Sharing on next unlock…").waitFor({ timeout: patience });

  // Unlocked, with Ann's rounds held short of the pass (its vault read refused): the share
  // is under way, not waiting for an unlock.
  await world.server.control("POST", "/control/faults", { route: "GET /v1/vault/pull", status: 503, times: 100000 });
  await value(ann, "vault_unlock", { masterPassword: MASTER });
  await team.reload();
  await bobLine(team).getByText("Sharing with Bob Lind…").waitFor({ timeout: patience });
  assert.equal(await team.getByText("Sharing on next unlock…").count(), 0);
  await shootBothSchemes(team, "sharing-passes-under-way");

  // Released: the next round's pass wraps the key, the page follows it, Bob's rounds bring
  // the sign-in in. Nothing moved Ann's clock, so no periodic pass did this.
  await world.server.control("DELETE", "/control/faults");
  await bobLine(team).getByText("Has the team's passwords").waitFor({ timeout: patience });
  const row = await until(() => sharedOn(bob), "the shared sign-in on Bob's computer");
  assert.equal(row.canReveal, false);
});

test("access taken away on one of the owner's computers puts the card up on the other", async () => {
  // Ann's other computer, open, knows Bob as holding the team's passwords.
  annToo = await world.computer(OWNER, { manualClock: true });
  await until(async () => (await annToo.harness.invoke("vault_unlock", { masterPassword: MASTER })).ok, "Ann's other vault open");
  await until(async () => (await value(annToo, "pwshare_status", { workspaceId: W })).vaultExists, "the team vault on Ann's other computer");
  // Its first pass (due once the vault opens; run here so the test knows it has run).
  await value(annToo, "pwshare_reconcile_now");
  await until(async () => (await value(annToo, "pwshare_status", { workspaceId: W })).members.find((m) => m.label === "Bob Lind")?.state === "granted",
    "Bob holding the key, seen from Ann's other computer");
  const otherTeam = await open(annToo, teamPath());
  await bobLine(otherTeam).getByText("Has the team's passwords").waitFor({ timeout: patience });
  assert.deepEqual(await value(annToo, "pwshare_cards"), []);

  // A minute on, on both of Ann's clocks (far short of the periodic pass): the new key is
  // stamped later than the one it replaces, as it would be on any running clock.
  for (const c of [ann, annToo]) await c.harness.clock({ advanceMs: 60_000 });
  // Taken away on the first computer: its pass draws a new key and puts its card up.
  const team = await open(ann, teamPath());
  await team.getByTestId("roster-row").filter({ hasText: "Bob Lind" }).click();
  await team.getByLabel("Share passwords?").uncheck();
  await team.getByRole("button", { name: "Save changes" }).click();
  await until(async () => (await value(ann, "pwshare_cards")).length === 1, "the card on the computer that took it away");

  // The other computer's next pass, after its pull brought the new key: the same card on its
  // home screen, which was already open, with the site Bob could read.
  const home = annToo.page;
  const card = home.locator(".revoke-cards").filter({ hasText: "Password access revoked for Bob Lind" });
  await card.waitFor({ timeout: patience });
  await card.getByRole("cell", { name: SITE }).waitFor();
  // One card: that computer does not take Bob out a second time with a key of its own.
  assert.equal((await value(annToo, "pwshare_cards")).length, 1);
  await shootBothSchemes(home, "sharing-passes-card-elsewhere");
  // Neither team page lists Bob as holding the team's passwords any more.
  for (const page of [team, otherTeam])
    await until(async () => (await page.getByText("Has the team's passwords").count()) === 0, "Bob's line as it now stands");
  await until(async () => !(await sharedOn(bob)), "Bob's copy to go");

  // "Done" on either computer puts the card away on both: on the one clicked at once, on the
  // other once its round brings that, its home screen following without a reload.
  const first = ann.page.locator(".revoke-cards").filter({ hasText: "Password access revoked for Bob Lind" });
  await first.waitFor({ timeout: patience });
  await card.getByRole("button", { name: "Done" }).click();
  await card.waitFor({ state: "detached", timeout: patience });
  await first.waitFor({ state: "detached", timeout: patience });
  for (const c of [ann, annToo]) assert.deepEqual(await value(c, "pwshare_cards"), []);
});

test("a sign-in moved into a workspace whose teammate was invited with password access reaches him", async (t) => {
  const two = await testWorld(t, "computers", { email: "dana@moves.test" });
  const dana = await two.computer("dana@moves.test", { manualClock: true });
  assert.equal((await dana.harness.invoke("vault_setup", { masterPassword: "Dana master pass 9" })).ok, true);
  const eli = await two.computer("eli@moves.test");
  const loft = (await value(dana, "create_workspace", { input: { name: "Loft", colour: "#534AB7" } })).id;
  await value(dana, "sync_push");
  // Her own sign-in, under "All Workspaces".
  await value(dana, "save_credential", { scope: "personal", origin: "https://shop.moves.test", username: "dana@moves.test", password: "Moves-Canary-Pw-5521!", notes: "" });

  // Eli invited from the workspace's card with "Pass?" ticked, the consent accepted on the way.
  const home = dana.page;
  const card = home.getByTestId("workspace-card").filter({ has: home.getByRole("heading", { name: "Loft", exact: true }) });
  await card.getByTestId("card-team").filter({ hasText: "Add team" }).click();
  const dialog = home.getByTestId("invite-dialog");
  await dialog.getByLabel("Email addresses").fill("eli@moves.test");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.getByTestId("invite-row").getByLabel("Pass?").check();
  await dialog.getByRole("button", { name: "Send invitation" }).click();
  const consent = home.getByRole("alertdialog");
  await consent.getByText("No passwords are saved to this Workspace yet. New ones will be shared.").waitFor({ timeout: patience });
  await consent.getByLabel("I understand and accept the risks").check();
  await consent.getByRole("button", { name: "Continue" }).click();
  await dialog.waitFor({ state: "detached", timeout: patience });

  // Eli accepts and sets his vault up; Dana's computer sees him there with his key.
  const invite = await until(async () => (await value(eli, "team_my_invites")).find((i) => i.workspaceId === loft), "Eli's invitation");
  await value(eli, "team_accept_invite", { id: invite.id });
  assert.equal((await eli.harness.invoke("vault_setup", { masterPassword: "Eli master pass 10" })).ok, true);
  await until(async () => (await value(dana, "pwshare_status", { workspaceId: loft })).members.find((m) => m.label === "eli@moves.test")?.state === "pending",
    "Eli waiting for the team's key on Dana's computer");

  // Dana moves the sign-in into the workspace from the whole list. Her clock stands still, so
  // no periodic pass comes: the move itself has to make the next round's pass due.
  const pw = await open(dana, "/index.html?view=passwords", two);
  const row = pw.getByTestId("pw-row").filter({ hasText: "shop.moves.test" });
  await row.getByRole("checkbox").check();
  await pw.getByRole("button", { name: "Move to…" }).click();
  await pw.getByRole("menuitem", { name: "Loft" }).click();
  await pw.getByTestId("pw-move-line").filter({ hasText: "1 moved." }).waitFor({ timeout: patience });

  const team = await open(dana, `/index.html?view=team&ws=${encodeURIComponent(loft)}`, two);
  await team.getByRole("region", { name: "Shared passwords" }).getByRole("listitem").filter({ hasText: "eli@moves.test" })
    .getByText("Has the team's passwords").waitFor({ timeout: patience });
  const got = await until(async () => (await value(eli, "list_all_credentials")).find((r) => r.origin === "https://shop.moves.test"), "the sign-in on Eli's computer");
  assert.equal(got.canReveal, false);
  assert.equal((await value(dana, "pwshare_status", { workspaceId: loft })).pendingMigration, 0);
});
