// Sync between computers, end to end: two harnesses signed in to one stand-in account, a
// third of another account, each with its own browser on the home screen.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server;
const machines = [];

// A harness signed in to `email` (made on first use) with a browser on its home screen.
async function machine(email, { colorScheme = "light", waitMs = 600000 } = {}) {
  const made = await server.control("POST", "/control/accounts", { email, password: "password1" });
  // These tests press "Sync now" themselves: the background round waits its longest, so
  // that it does not sync (or end the first round) in the middle of a step.
  const harness = await world.startHarness({ server, args: ["--sync-wait-ms", String(waitMs)] });
  const r = await harness.invoke("sync_sign_in", { email, password: "password1", remember: false });
  if (!r.ok) throw new Error(`sign-in failed: ${r.error}`);
  const b = await world.startBrowser(harness, { colorScheme });
  await b.page.goto(harness.url + "/");
  await b.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const m = { harness, b, accountId: r.value.accountId ?? made.body?.accountId, page: b.page };
  machines.push(m);
  return m;
}

before(async () => {
  ({ server } = await world.ready);
});

const card = (m, name) =>
  m.page.getByTestId("workspace-grid").getByTestId("workspace-card").filter({ has: m.page.getByRole("heading", { name, exact: true }) });

// "Sync now" from the account menu; the text it shows when done.
async function syncNow(m, { shot } = {}) {
  await m.page.getByRole("button", { name: "Account" }).click();
  await m.page.getByRole("menuitem", { name: "Sync now" }).click();
  const done = m.page.getByRole("menuitem", { name: /^(Synced|Sync failed)/ });
  await done.waitFor({ timeout: patience });
  const text = await done.textContent();
  if (shot) await m.page.screenshot({ path: join(screenshotDir, shot) });
  await m.page.getByRole("menu").waitFor({ state: "detached", timeout: patience });
  return text;
}

async function invoke(m, name, args = {}) {
  const r = await m.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}

let a, b2;

test("a workspace made on one computer shows on the other after Sync now", async () => {
  a = await machine("two@sync.test");
  b2 = await machine("two@sync.test", { colorScheme: "dark" });
  // B's sign-in revoked A's session; both computers stay signed in.
  await server.control("POST", "/control/sync/keep-sessions", { accountId: a.accountId });
  await invoke(a, "create_workspace", { input: { name: "Made on A" } });
  assert.match(await syncNow(a, { shot: "sync-synced-light.png" }), /^Synced ↑\d+ ↓\d+ ✓$/);
  await syncNow(b2, { shot: "sync-synced-dark.png" });
  await card(b2, "Made on A").waitFor({ timeout: patience });
  // Pulled pages show the chip until the pull is applied or quiet for a while.
  for (const [m, shot] of [[a, "sync-chip-light.png"], [b2, "sync-chip-dark.png"]]) {
    const chip = m.page.getByRole("status").filter({ hasText: "Syncing your workspaces…" });
    await chip.waitFor({ timeout: patience });
    assert.equal(await chip.getAttribute("title"), "Your Workspaces and time are arriving from the cloud");
    await m.page.screenshot({ path: join(screenshotDir, shot) });
  }
});

test("both rename one workspace before syncing: the later name wins on both", async () => {
  const [w] = (await invoke(a, "list_workspaces")).filter((x) => x.name === "Made on A");
  await invoke(a, "rename_workspace", { id: w.id, name: "Renamed on A" });
  await new Promise((r) => setTimeout(r, 20));
  await invoke(b2, "rename_workspace", { id: w.id, name: "Renamed on B" });
  await syncNow(a);
  await syncNow(b2);
  await syncNow(a);
  await card(a, "Renamed on B").waitFor({ timeout: patience });
  await card(b2, "Renamed on B").waitFor({ timeout: patience });
});

test("edits to different workspaces both stay", async () => {
  const other = await invoke(b2, "create_workspace", { input: { name: "Second" } });
  await syncNow(b2);
  await syncNow(a);
  const [w] = (await invoke(a, "list_workspaces")).filter((x) => x.name === "Renamed on B");
  await invoke(a, "rename_workspace", { id: w.id, name: "First edited" });
  await invoke(b2, "rename_workspace", { id: other.id, name: "Second edited" });
  await syncNow(a);
  await syncNow(b2);
  await syncNow(a);
  for (const m of [a, b2]) {
    await card(m, "First edited").waitFor({ timeout: patience });
    await card(m, "Second edited").waitFor({ timeout: patience });
  }
});

test("another account sees a workspace come and go as it is shared", async () => {
  // Its own rounds run: a workspace leaves only when the reads of two rounds lack it.
  const c = await machine("third@sync.test", { waitMs: 400 });
  const [w] = (await invoke(a, "list_workspaces")).filter((x) => x.name === "First edited");
  const accountId = c.accountId;
  await server.control("PUT", "/control/teams/members", { workspaceId: w.id, accountId, role: "member" });
  await syncNow(c);
  await card(c, "First edited").waitFor({ timeout: patience });
  await server.control("DELETE", `/control/teams/members?workspaceId=${encodeURIComponent(w.id)}&accountId=${accountId}`);
  await syncNow(c);
  await card(c, "First edited").waitFor({ state: "detached", timeout: patience });
});

test("a placeholder's Leave: refused, then accepted and gone on both", async () => {
  const accountId = (await invoke(a, "sync_session")).accountId;
  await server.control("POST", "/control/sync/pending", { accountId, id: "pending-1", name: "Old Team", ownerName: "Bo" });
  await syncNow(a);
  await syncNow(b2);
  const pendingCard = (m) => m.page.getByTestId("pending-card");
  const leave = async (m) => {
    await pendingCard(m).getByText("Still on V1").waitFor({ timeout: patience });
    await pendingCard(m).getByRole("button", { name: "Leave" }).click();
    await m.page.getByRole("button", { name: "Leave", exact: true }).last().click();
  };
  // Refused: the text and the card stay (light and dark).
  for (const [m, shot] of [[a, "sync-leave-error-light.png"], [b2, "sync-leave-error-dark.png"]]) {
    await server.control("POST", "/control/faults", { route: "POST /v1/migration/pending/{id}/dismiss", status: 503, json: { error: "busy" } });
    await leave(m);
    await m.page.getByText(/^Couldn't leave just now\. /).waitFor({ timeout: patience });
    await m.page.screenshot({ path: join(screenshotDir, shot) });
    await m.page.keyboard.press("Escape");
    await pendingCard(m).waitFor();
  }
  await leave(a);
  await pendingCard(a).waitFor({ state: "detached", timeout: patience });
  await syncNow(b2);
  await pendingCard(b2).waitFor({ state: "detached", timeout: patience });
});

test("an edit made offline that a later edit elsewhere replaces is told of on its computer", async () => {
  const one = await machine("late@sync.test");
  const two = await machine("late@sync.test");
  await server.control("POST", "/control/sync/keep-sessions", { accountId: one.accountId });
  await invoke(one, "create_workspace", { input: { name: "Shared" } });
  await syncNow(one);
  await syncNow(two);
  await card(two, "Shared").waitFor({ timeout: patience });
  const [w] = (await invoke(two, "list_workspaces")).filter((x) => x.name === "Shared");
  // Two edits it while it is away from the server; one edits it afterwards and syncs first.
  // Sync now tells it once, after its pull brought the later name, so the field is named.
  await invoke(two, "rename_workspace", { id: w.id, name: "Renamed offline" });
  await new Promise((r) => setTimeout(r, 20));
  await invoke(one, "rename_workspace", { id: w.id, name: "Renamed later" });
  await syncNow(one);
  const before = (await two.harness.alerts()).length;
  await syncNow(two, { shot: "sync-replaced-change.png" });
  await card(two, "Renamed later").waitFor({ timeout: patience });
  const told = (await two.harness.alerts()).slice(before);
  assert.deepEqual(told, [
    {
      title: "Sync",
      body:
        'Your change to Renamed offline made on this computer was replaced by a newer change from another computer. Your version of name is kept on this computer: "Keep mine" on Home sends it again.',
    },
  ]);
  assert.deepEqual((await one.harness.alerts()).filter((a) => a.title === "Sync"), []);
});

test("a computer signed out by a sign-in elsewhere says why, keeps the address and sends its work after signing in again", async () => {
  const email = "forced@sync.test";
  // This computer's own round runs often, as a user's does, and meets the ended session by itself.
  const one = await machine(email, { waitMs: 300 });
  // Its pushes fail for now, so the workspace made next is still waiting when the session ends.
  await server.control("POST", "/control/faults", { route: "POST /v1/sync/push", status: 503, times: 100000 });
  await invoke(one, "create_workspace", { input: { name: "Made before the sign-out" } });
  const two = await machine(email);
  const notice = one.page.getByTestId("sign-in-notice");
  await notice.waitFor({ timeout: patience });
  assert.equal(
    await notice.textContent(),
    "You were signed out because this account's session ended on the server, for example after a sign-in on another computer or a password change. Sign in again: nothing on this computer was lost.",
  );
  assert.equal(await one.page.getByLabel("Email address").inputValue(), email);
  await one.page.screenshot({ path: join(screenshotDir, "sync-forced-sign-out.png") });

  await server.control("DELETE", "/control/faults");
  await one.page.getByLabel("Password", { exact: true }).fill("password1");
  await one.page.getByRole("button", { name: "Sign in", exact: true }).click();
  await one.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  await card(one, "Made before the sign-out").waitFor({ timeout: patience });
  // One's sign-in ended two's session in turn; from here both stay signed in.
  await server.control("POST", "/control/sync/keep-sessions", { accountId: one.accountId });
  // One's own round sends what waited; two finds it at its next Sync now.
  await until(async () => {
    await syncNow(two);
    return (await card(two, "Made before the sign-out").count()) > 0;
  }, "the workspace made before the sign-out on the other computer", 30000);
});
