// A workspace's calendar link follows the user: linked to Google on the first computer
// through the provider's consent page, it shows on the second computer as waiting for the
// vault, and after one unlock there it is connected, with no sign-in to the provider on the
// second computer. The server only ever holds the link sealed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { patience, shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const email = "roam@user.test";
const master = "Roaming master 1";
const world = openWorld("server", { providers: true });
const machines = [];
let server;
let providers;

async function machine() {
  const harness = await world.startHarness({ server, providers, args: ["--sync-wait-ms", "400"] });
  const r = await harness.invoke("sync_sign_in", { email, password: "password1", remember: false });
  if (!r.ok) throw new Error(`sign-in failed: ${r.error}`);
  await server.control("POST", "/control/sync/keep-sessions", { accountId: r.value.accountId });
  const b = await world.startBrowser(harness);
  const m = { harness, b, page: b.page, accountId: r.value.accountId };
  machines.push(m);
  return m;
}

const shoot = shootBothSchemes;
const roamingRows = async () =>
  (await server.control("GET", "/control/sync/records?collection=roaming_secrets")).body.records;

test("a calendar linked on one computer is connected on the other after an unlock, without a second sign-in", async () => {
  ({ server, providers } = world);
  assert.equal((await server.control("POST", "/control/accounts", { email, password: "password1" })).status, 200);
  assert.equal((await providers.control("POST", "/control/google/account", {
    email: "ann@gmail.test", calendars: [{ id: "ann@gmail.test", name: "Work", primary: true }],
  })).status, 200);

  const a = await machine();
  assert.equal((await a.harness.invoke("vault_setup", { masterPassword: master })).ok, true);
  const made = await a.harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.ok(made.ok, JSON.stringify(made));
  const ws = made.value.id;

  // The first computer links the calendar through the provider's consent page.
  await a.page.goto(`${a.harness.url}/index.html?view=calendar&ws=${ws}`);
  await a.page.getByRole("button", { name: "Connect calendar" }).click();
  await a.page.getByRole("button", { name: "Google Calendar" }).click();
  const url = await until(async () => (await a.harness.opened()).find((u) => u.includes("/o/oauth2/v2/auth")), "the sign-in page handed over");
  const signin = await a.b.context.newPage();
  await signin.goto(url);
  await signin.getByRole("button", { name: "Allow" }).click();
  await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
  await signin.close();
  await a.page.getByRole("button", { name: /Work/ }).click({ timeout: patience });
  await a.page.getByRole("button", { name: /They're my commitments/ }).click();
  await a.page.getByTestId("extcal-chip").waitFor();
  assert.match(await a.page.getByTestId("extcal-chip").textContent(), /Google · Work · ann@gmail\.test/);
  await shoot(a.page, "roaming-first-computer");
  await until(async () => (await roamingRows()).some((r) => r.id === `extcal:${ws}` && !r.deleted), "the sealed link on the server");
  const row = (await roamingRows()).find((r) => r.id === `extcal:${ws}`);
  assert.equal(row.payload.kind, "extcal");
  assert.doesNotMatch(JSON.stringify(row), /ann@gmail|refresh|Work/);

  // The second computer: the link waits for its vault, then comes back with one unlock.
  const b = await machine();
  await until(async () => (await b.harness.invoke("list_workspaces")).value?.some?.((w) => w.id === ws), "the workspace on the second computer");
  await b.page.goto(`${b.harness.url}/index.html?view=calendar&ws=${ws}`);
  const waiting = b.page.getByTestId("extcal-waiting");
  await until(async () => {
    if (await waiting.isVisible()) return true;
    await b.page.reload();
    await b.page.getByTestId("extcal-connect").or(waiting).first().waitFor({ timeout: patience });
    return waiting.isVisible();
  }, "the roamed link waiting on the second computer");
  await shoot(b.page, "roaming-second-waiting");
  await waiting.getByRole("button", { name: "Unlock vault" }).click();
  const dialog = b.page.getByTestId("vault-unlock-dialog");
  await dialog.getByLabel("Master password", { exact: true }).fill(master);
  await dialog.getByRole("button", { name: "Unlock vault" }).click();
  const chip = b.page.getByTestId("extcal-chip");
  await chip.waitFor({ timeout: patience });
  assert.match(await chip.textContent(), /Google · Work · ann@gmail\.test/);
  await shoot(b.page, "roaming-second-connected");
  assert.equal((await b.harness.opened()).filter((u) => u.includes("/o/oauth2/v2/auth")).length, 0);
  const status = await b.harness.invoke("extcal_status", { workspaceId: ws });
  assert.equal(status.value.status, "connected");
});
