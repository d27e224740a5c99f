// One password shared between two accounts on two computers and one stand-in: the owner
// grants a teammate password access through the sharing consent, shares one saved sign-in
// from the passwords screen, the teammate's rounds bring it in as fill-only, and taking the
// access away again re-keys the vault, puts a revoke card on the owner's home screen and
// drops the teammate's copy at the next pull. The password is in nothing the server saw.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { patience, shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const OWNER = "ann@share.test";
const MEMBER = "bob@share.test";
const CANARY = "Canary-Shared-Pw-91d3!";
const SITE = "https://login.share.test";
const world = openWorld("server");
let server, a, b, W;
const machines = [];

async function machine(email, master) {
  await server.control("POST", "/control/accounts", { email, password: "password1" });
  const harness = await world.startHarness({ server, args: ["--sync-wait-ms", "400"] });
  const r = await harness.invoke("sync_sign_in", { email, password: "password1", remember: false });
  if (!r.ok) throw new Error(`sign-in failed: ${r.error}`);
  await server.control("POST", "/control/sync/keep-sessions", { accountId: r.value.accountId });
  const m = { harness, browsers: [], accountId: r.value.accountId };
  machines.push(m);
  assert.equal((await harness.invoke("vault_setup", { masterPassword: master })).ok, true);
  return m;
}
async function value(m, name, args = {}) {
  const r = await m.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
async function open(m, path) {
  const br = await world.startBrowser(m.harness);
  m.browsers.push(br);
  await br.page.goto(m.harness.url + path);
  return br.page;
}
const stored = async (m) => (await server.control("GET", `/control/vault/${m.accountId}`)).body;
const sharedRow = async (m) => (await value(m, "list_all_credentials")).find((r) => r.origin === SITE);

before(async () => {
  ({ server } = await world.ready);
  a = await machine(OWNER, "Ann master pass 1");
  b = await machine(MEMBER, "Bob master pass 2");
  W = (await value(a, "create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await value(a, "sync_push");
  const seeded = await server.control("POST", "/control/teams", {
    workspaceId: W,
    name: "Studio",
    owner: a.accountId,
    members: [{ email: MEMBER, name: "Bob Lind", role: "member", permissions: {} }],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  // Bob's vault is known to the server: team-members can name his key.
  await until(async () => (await stored(b)).identity?.publicKey, "Bob's identity on the server");
  // Passwords are shared one by one here, from the passwords screen.
  await value(a, "set_workspace_password_sharing", { id: W, mode: "approve" });
  await value(a, "save_credential", { scope: "workspace", workspaceId: W, origin: SITE, username: "team@studio.test", password: CANARY, notes: "" });
});

test("a shared sign-in fills for the teammate, who never sees it, and goes when the access does", async () => {
  // Ann grants Bob password access: the sharing consent comes first.
  const team = await open(a, `/index.html?view=team&ws=${encodeURIComponent(W)}`);
  await team.getByTestId("roster-row").filter({ hasText: "Bob Lind" }).click();
  await team.getByLabel("Share passwords?").check();
  await team.getByRole("button", { name: "Save changes" }).click();
  const consent = team.getByRole("alertdialog");
  await consent.getByText("Sharing passwords with your team").waitFor({ timeout: patience });
  // The workspace shares only what Ann approves: the consent says the saved sign-in stays hers,
  // and it does.
  await consent.getByText("No saved password becomes shared now. This Workspace shares only the passwords you approve, one by one.").waitFor();
  assert.equal(await consent.getByText("login.share.test").count(), 0);
  await consent.getByLabel("I understand and accept the risks").check();
  await shootBothSchemes(team, "sharing-consent");
  await consent.getByRole("button", { name: "Continue" }).click();
  await consent.waitFor({ state: "detached", timeout: patience });
  await until(async () => {
    const r = await server.control("GET", `/control/teams/${W}`);
    return JSON.stringify(r.body).includes('"shareCreds":true');
  }, "Bob's password access on the server");
  assert.equal(await value(a, "workspace_password_sharing", { id: W }), "approve");

  // Ann shares the one sign-in from the passwords screen.
  const pw = await open(a, `/index.html?view=passwords&ws=${encodeURIComponent(W)}`);
  await pw.getByTestId("pw-row").filter({ hasText: "login.share.test" }).click();
  const share = pw.getByTestId("pw-share");
  await share.getByText("Not shared with your team.").waitFor({ timeout: patience });
  await share.getByRole("button", { name: "Share with the team" }).click();
  await share.getByText("Shared with teammates who have password access").waitFor({ timeout: patience });
  await share.getByRole("button", { name: "Keep private" }).waitFor();
  await shootBothSchemes(pw, "sharing-passwords-toggle");
  // The pass that the next due round would run wraps the new team vault for Bob.
  await value(a, "pwshare_reconcile_now");
  assert.equal((await value(a, "pwshare_status", { workspaceId: W })).members[0].state, "granted");

  // Bob's rounds bring the vault in: he can fill it, not read it.
  const row = await until(() => sharedRow(b), "the shared sign-in on Bob's computer");
  assert.equal(row.canReveal, false);
  assert.equal(row.scope, "team");
  const bobPw = await open(b, `/index.html?view=passwords&ws=${encodeURIComponent(W)}`);
  await bobPw.getByTestId("pw-row").filter({ hasText: "login.share.test" }).click();
  const detail = bobPw.getByTestId("pw-detail");
  await detail.getByText(/^Shared by /).waitFor({ timeout: patience });
  assert.equal(await detail.getByRole("button", { name: "Reveal" }).count(), 0);
  assert.equal(await bobPw.getByTestId("pw-share").count(), 0);
  await shootBothSchemes(bobPw, "sharing-member-fill-only");
  assert.notEqual((await b.harness.invoke("reveal_credential", { id: row.id })).ok, true);

  // Ann's team screen lists Bob as holding the team's passwords.
  await team.reload();
  await team.getByText("Shared passwords · 1").waitFor({ timeout: patience });
  await team.getByText("Has the team's passwords").waitFor({ timeout: patience });
  // The password-sharing row shows the mode the workspace keeps.
  const mode = team.getByRole("region", { name: "Password sharing" });
  await until(async () => await mode.getByLabel(/Only passwords I approve/).isChecked(), "the workspace's own mode");
  assert.equal(await mode.getByLabel(/All passwords/).isChecked(), false);
  await shootBothSchemes(team, "sharing-team-granted");

  // Ann takes the access away: the vault is re-keyed and her home shows the card.
  await team.getByTestId("roster-row").filter({ hasText: "Bob Lind" }).click();
  await team.getByLabel("Share passwords?").uncheck();
  await team.getByRole("button", { name: "Save changes" }).click();
  const home = await open(a, "/");
  const card = home.getByText("Password access revoked for Bob Lind");
  // The save's own pass re-keys the vault; the card shows at the home screen's next look.
  await until(async () => (await value(a, "pwshare_cards")).length === 1, "the revoke card");
  await home.reload();
  await card.waitFor({ timeout: patience });
  await home.getByRole("cell", { name: SITE }).waitFor();
  await home.getByRole("cell", { name: "team@studio.test" }).waitFor();
  await shootBothSchemes(home, "sharing-revoke-card");

  // Bob's next pull drops his copy.
  await until(async () => !(await sharedRow(b)), "Bob's copy to go");

  // Zero knowledge: the password is in no request the server saw and no row it holds.
  const seen = JSON.stringify((await server.control("GET", "/control/requests")).body);
  assert.equal(seen.includes(CANARY), false);
  for (const m of [a, b]) assert.equal(JSON.stringify(await stored(m)).includes(CANARY), false);
});
