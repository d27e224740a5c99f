// Teams as three new users live them: three computers, one stand-in. A owns W (with a sub
// S and a tab) and invites B to both and C to W; B answers in the Alerts bell; C signs up
// with the invited address, declines, is asked again and joins; roles, leaving, handing
// over and removal then play out between them. Rounds are kept at their longest wait, so
// every change comes from what the person (or the test) does.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server;
const machines = [];
const A = "owner@people.test";
const B = "bea@people.test";
const C = "cal@people.test";
const PASSWORD = "password1";
let a, b, c, W, S;

async function machine() {
  const harness = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  const m = { harness, b: null, page: null };
  machines.push(m);
  return m;
}

async function signIn(m, email) {
  await server.control("POST", "/control/accounts", { email, password: PASSWORD });
  const r = await m.harness.invoke("sync_sign_in", { email, password: PASSWORD, remember: false });
  assert.equal(r.ok, true, r.error);
  m.accountId = r.value.accountId;
}

async function openHome(m) {
  m.b = await world.startBrowser(m.harness);
  m.page = m.b.page;
  await m.page.goto(m.harness.url + "/");
  await m.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
}

async function value(m, name, args = {}) {
  const r = await m.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}

async function refusal(m, name, args = {}) {
  const r = await m.harness.invoke(name, args);
  assert.equal(r.ok, false, `${name} was expected to be refused`);
  return r.error;
}

const workspaceIds = async (m) => (await value(m, "list_workspaces")).map((w) => w.id);

async function mailsTo(to) {
  const r = await server.control("GET", `/control/mail?to=${encodeURIComponent(to)}`);
  assert.equal(r.status, 200);
  return JSON.stringify(r.body);
}

// A session of the account's own, outside any program, for raw requests to the API.
async function rawSession(email, accountId) {
  const flow = await (await fetch(`${server.identity}/self-service/login/api`)).json();
  const r = await fetch(flow.ui.action, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ method: "password", identifier: email, password: PASSWORD }),
  });
  const body = await r.json();
  assert.equal(r.status, 200, JSON.stringify(body));
  // A sign-in ends the account's other sessions; the program's stays signed in.
  await server.control("POST", "/control/sync/keep-sessions", { accountId });
  return body.session_token;
}

async function alertsInvite(m, workspaceName) {
  await m.page.getByRole("button", { name: "Alerts" }).click();
  const row = m.page.getByTestId("team-invite").filter({ hasText: workspaceName });
  await row.waitFor({ timeout: patience });
  return row;
}

const card = (m, name) =>
  m.page.getByTestId("workspace-grid").getByTestId("workspace-card").filter({ has: m.page.getByRole("heading", { name, exact: true }) });

before(async () => {
  ({ server } = await world.ready);
  a = await machine();
  b = await machine();
  c = await machine();
  await signIn(a, A);
  await signIn(b, B);
  W = (await value(a, "create_workspace", { input: { name: "People HQ" } })).id;
  S = (await value(a, "create_workspace", { input: { name: "People HQ Ops" } })).id;
  await value(a, "nest_workspace", { id: S, parentId: W });
  await value(a, "open_workspace", { id: W });
  await value(a, "create_tab", { workspaceId: W, url: "https://plans.example/board" });
  await value(a, "sync_push");
});

test("invitations are mailed with their one-use links; B accepts in the Alerts bell and has W's records at once", async () => {
  await value(a, "team_invite", { workspaceId: W, email: B, role: "member", workspaceName: "People HQ", workspaceIds: [W, S] });
  await value(a, "team_invite", { workspaceId: W, email: C, role: "member", workspaceName: "People HQ" });
  for (const to of [B, C]) assert.match(await mailsTo(to), /\/invite\/[A-Za-z0-9_-]+/);

  await openHome(b);
  const row = await alertsInvite(b, "People HQ");
  await b.page.screenshot({ path: join(screenshotDir, "teams-people-alerts.png") });
  await row.getByRole("button", { name: "Accept" }).click();
  await row.waitFor({ state: "detached", timeout: patience });
  // The accept brought the workspace, its sub and its tab before it answered.
  const ids = await workspaceIds(b);
  assert.ok(ids.includes(W) && ids.includes(S), JSON.stringify(ids));
  const tabs = await value(b, "get_tabs", { workspaceId: W });
  assert.ok(tabs.some((t) => t.url === "https://plans.example/board"), JSON.stringify(tabs));
  await b.page.keyboard.press("Escape");
  await card(b, "People HQ").waitFor({ timeout: patience });
  await b.page.screenshot({ path: join(screenshotDir, "teams-people-joined.png") });
});

test("C signs up with the invited address, declines, is invited again and joins", async () => {
  const flowId = await value(c, "sync_sign_up_start", { email: C, password: PASSWORD });
  const code = await server.lastCode(C);
  const me = await value(c, "sync_sign_up_finish", { email: C, password: PASSWORD, name: "Cal", flowId, code, remember: false });
  c.accountId = me.accountId;
  await openHome(c);
  const first = await alertsInvite(c, "People HQ");
  await first.getByRole("button", { name: "Decline" }).click();
  await first.waitFor({ state: "detached", timeout: patience });
  assert.ok(!(await workspaceIds(c)).includes(W));
  // The declined invitation's link is spent; the owner asks again.
  await value(a, "team_invite", { workspaceId: W, email: C, role: "member", workspaceName: "People HQ" });
  await c.page.reload();
  await c.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const again = await alertsInvite(c, "People HQ");
  await again.getByRole("button", { name: "Accept" }).click();
  await again.waitFor({ state: "detached", timeout: patience });
  const ids = await workspaceIds(c);
  assert.ok(ids.includes(W) && !ids.includes(S), JSON.stringify(ids));
  const roster = await value(a, "team_roster", { workspaceId: W });
  assert.deepEqual(roster.activeMembers.map((m) => m.email).sort(), [A, B, C].sort());
});

test("a plain member sets no job roles, and a forged job-role push never reaches the owner", async () => {
  await value(c, "team_memberships");
  assert.equal(
    await refusal(c, "member_role_set", { workspaceId: W, accountId: c.accountId, role: "Lead" }),
    "Only the workspace owner or an admin can do that.",
  );
  const token = await rawSession(C, c.accountId);
  const r = await fetch(`${server.api}/v1/sync/push`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Session-Token": token },
    body: JSON.stringify({
      changes: [
        {
          collection: "member_roles",
          id: `${W}:${c.accountId}`,
          deleted: false,
          updatedAt: Math.floor(Date.now() / 1000),
          workspaceId: W,
          payload: { id: `${W}:${c.accountId}`, workspace_id: W, account_id: c.accountId, role: "Lead", updated_at: 1 },
        },
      ],
    }),
  });
  const pushed = await r.json();
  assert.equal(r.status, 200, JSON.stringify(pushed));
  assert.equal(pushed.accepted, 0, JSON.stringify(pushed));
  await value(a, "sync_pull");
  assert.deepEqual(await value(a, "member_roles_list", { workspaceId: W }), []);
  // The owner's own job role reaches the member.
  await value(a, "team_memberships");
  await value(a, "member_role_set", { workspaceId: W, accountId: c.accountId, role: "Designer" });
  await value(a, "sync_push");
  await value(c, "sync_pull");
  assert.deepEqual(await value(c, "member_roles_list", { workspaceId: W }), [{ accountId: c.accountId, role: "Designer" }]);
});

test("made admin, C still cannot remove the owner", async () => {
  await value(a, "team_update_access", { workspaceId: W, accountId: c.accountId, role: "admin" });
  const text = await refusal(c, "team_remove_member", { workspaceId: W, accountId: a.accountId });
  assert.ok(text.length > 0);
  const roster = await value(a, "team_roster", { workspaceId: W });
  assert.ok(roster.activeMembers.some((m) => m.accountId === a.accountId && m.role === "owner"));
});

test("B leaves: W and S go from B's computer, and A's roster says Left", async () => {
  assert.equal(await value(b, "team_leave", { workspaceId: W }), null);
  const ids = await workspaceIds(b);
  assert.ok(!ids.includes(W) && !ids.includes(S), JSON.stringify(ids));
  await card(b, "People HQ").waitFor({ state: "detached", timeout: patience });
  const roster = await value(a, "team_roster", { workspaceId: W });
  assert.ok(!roster.activeMembers.some((m) => m.email === B));
  assert.ok(roster.inactive.some((m) => m.email === B && m.kind === "left"), JSON.stringify(roster.inactive));
  await openHome(a);
  await a.page.goto(a.harness.url + "/#/teams");
  await a.page.getByTestId("team-row").filter({ hasText: "People HQ" }).first().click();
  await a.page.getByTestId("team-screen").waitFor();
  await a.page.getByText("Left", { exact: false }).first().waitFor({ timeout: patience });
  await a.page.screenshot({ path: join(screenshotDir, "teams-people-left.png") });
});

test("A hands W to C and can no longer nest into it; C removes A, whose next pull loses W and S", async () => {
  await value(a, "team_transfer", { workspaceId: W, accountId: c.accountId });
  const X = (await value(a, "create_workspace", { input: { name: "Side project" } })).id;
  assert.equal(
    await refusal(a, "nest_workspace", { id: X, parentId: W }),
    "You can only nest into a Workspace you own - filing it inside someone else's team isn't supported.",
  );
  await value(c, "team_remove_member", { workspaceId: W, accountId: a.accountId });
  // One reply without W keeps it; the next pull's agrees, and W goes.
  await value(a, "sync_pull");
  assert.ok((await workspaceIds(a)).includes(W));
  await value(a, "sync_pull");
  const ids = await workspaceIds(a);
  assert.ok(!ids.includes(W) && !ids.includes(S) && ids.includes(X), JSON.stringify(ids));
  const roster = await value(c, "team_roster", { workspaceId: W });
  assert.deepEqual(roster.activeMembers.map((m) => m.email), [C]);
});
