// The background sync round end to end: two harnesses signed in to one stand-in account with
// a short wait between rounds, each with its browser on the home screen; nobody presses
// "Sync now".
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server;
const machines = [];

async function machine(email) {
  const made = await server.control("POST", "/control/accounts", { email, password: "password1" });
  const harness = await world.startHarness({ server, args: ["--sync-wait-ms", "400"] });
  const r = await harness.invoke("sync_sign_in", { email, password: "password1", remember: false });
  if (!r.ok) throw new Error(`sign-in failed: ${r.error}`);
  // A sign-in ends the account's other sessions: the computers signed in before stay so,
  // before their rounds are refused twice.
  await server.control("POST", "/control/sync/keep-sessions", { accountId: r.value.accountId });
  const b = await world.startBrowser(harness);
  await b.page.goto(harness.url + "/");
  await b.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const m = { harness, b, page: b.page, accountId: r.value.accountId ?? made.body?.accountId };
  machines.push(m);
  return m;
}

before(async () => {
  ({ server } = await world.ready);
});

const card = (m, name) =>
  m.page.getByTestId("workspace-grid").getByTestId("workspace-card").filter({ has: m.page.getByRole("heading", { name, exact: true }) });

let a, b;

test("a workspace made on one computer reaches the other's home grid by itself", async () => {
  a = await machine("round@sync.test");
  b = await machine("round@sync.test");
  const r = await a.harness.invoke("create_workspace", { input: { name: "Made on A, unasked" } });
  assert.equal(r.ok, true, r.error);
  await card(b, "Made on A, unasked").waitFor({ timeout: patience });
  await b.page.screenshot({ path: join(screenshotDir, "round-arrived.png") });
});

test("a session the server no longer accepts brings the sign-in screen", async () => {
  // B signs in again: the server ends A's session, and A's rounds are refused from now on.
  const again = await b.harness.invoke("sync_sign_in", { email: "round@sync.test", password: "password1", remember: false });
  assert.equal(again.ok, true, again.error);
  assert.equal(await a.page.getByRole("button", { name: "Sign in" }).count(), 0);
  await a.page.getByRole("button", { name: "Sign in" }).waitFor({ timeout: patience });
  await a.page.screenshot({ path: join(screenshotDir, "round-signed-out.png") });
});

test("a server that turns this version away brings \"Update required\" by itself, once", async () => {
  const c = await machine("newer@sync.test");
  await server.control("PUT", "/control/settings", { minVersion: "99.0.0" });
  try {
    const title = c.page.getByRole("dialog").getByText("Update required", { exact: true });
    await title.waitFor({ timeout: patience });
    // Rounds go on and keep being turned away; the dialog stays the one dialog.
    await c.page.waitForTimeout(1500);
    assert.equal(await c.page.getByRole("dialog").count(), 1);
    await c.page.screenshot({ path: join(screenshotDir, "round-update-required.png") });
    // It cannot be put away; an install that fails (this copy is no installed one) says
    // where else the new version can be had.
    await c.page.keyboard.press("Escape");
    await c.page.waitForTimeout(300);
    assert.equal(await c.page.getByRole("dialog").count(), 1);
    await c.page.getByRole("dialog").getByRole("button", { name: "Update & restart" }).click();
    await c.page.getByRole("dialog").getByText("you can also download the latest installer from the Zorvane team.", { exact: false }).waitFor({ timeout: patience });
    await c.page.screenshot({ path: join(screenshotDir, "round-update-required-failed.png") });
  } finally {
    await server.control("PUT", "/control/settings", { minVersion: null });
  }
});
