// The password vault on two computers of one account, through the stand-in, with a short
// wait between rounds: the second computer takes the account's vault and opens it with the
// first one's master password; a master password changed on one works on the other; two
// vaults made before either synced are joined through "Connect" and "Unlock & merge".
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { patience, shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server;
const machines = [];

async function machine(email) {
  await server.control("POST", "/control/accounts", { email, password: "password1" });
  const harness = await world.startHarness({ server, args: ["--sync-wait-ms", "400"] });
  const r = await harness.invoke("sync_sign_in", { email, password: "password1", remember: false });
  if (!r.ok) throw new Error(`sign-in failed: ${r.error}`);
  await server.control("POST", "/control/sync/keep-sessions", { accountId: r.value.accountId });
  const b = await world.startBrowser(harness);
  await b.page.goto(harness.url + "/");
  await b.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const m = { harness, b, page: b.page, accountId: r.value.accountId };
  machines.push(m);
  return m;
}

before(async () => {
  ({ server } = await world.ready);
});

const shoot = shootBothSchemes;
const stored = async (m) => (await server.control("GET", `/control/vault/${m.accountId}`)).body;
const status = async (m) => (await m.harness.invoke("vault_status")).value;
const syncInfo = async (m) => (await m.harness.invoke("vault_sync_info")).value;

test("a second computer opens the account's vault, and a changed password follows", async () => {
  const a = await machine("vault@sync.test");
  assert.equal((await a.harness.invoke("vault_setup", { masterPassword: "First computer 1" })).ok, true);
  await until(async () => (await stored(a)).identity !== null, "the identity on the server");

  const b = await machine("vault@sync.test");
  await b.page.locator('[data-rail="passwords"]').click();
  const locked = b.page.getByTestId("vault-locked");
  await locked.waitFor({ timeout: patience });
  assert.equal(await status(b), "locked");
  await locked.getByLabel("Master password", { exact: true }).fill("First computer 1");
  await locked.getByRole("button", { name: "Unlock vault" }).click();
  await b.page.getByText("Unlocked · 0 items · end-to-end encrypted").waitFor({ timeout: patience });

  const before = (await stored(a)).identity.kdfSalt;
  assert.equal((await a.harness.invoke("vault_change_master", { oldPassword: "First computer 1", newPassword: "Changed on A 22" })).ok, true);
  await until(async () => (await stored(a)).identity.kdfSalt !== before, "the new password's wrap on the server");
  await until(async () => {
    await b.harness.invoke("vault_lock");
    return (await b.harness.invoke("vault_unlock", { masterPassword: "Changed on A 22" })).ok;
  }, "the new password on the second computer");
  assert.equal((await b.harness.invoke("vault_unlock", { masterPassword: "First computer 1" })).ok, false);
});

test("two vaults made before the first sync: connect, then merge the older one", async () => {
  const c = await machine("split@sync.test");
  assert.equal((await c.harness.invoke("vault_setup", { masterPassword: "First computer 1" })).ok, true);
  await until(async () => (await stored(c)).identity !== null, "the account's identity");

  // The second computer sets up its own vault before it sees the account's.
  await server.control("POST", "/control/faults", { route: "GET /v1/vault/pull", status: 404, times: 100000 });
  const d = await machine("split@sync.test");
  assert.equal((await d.harness.invoke("vault_setup", { masterPassword: "Second computer 2" })).ok, true);
  await server.control("DELETE", "/control/faults");
  await until(async () => (await syncInfo(d)).mergePending === true, "the split noticed");

  await d.page.locator('[data-rail="passwords"]').click();
  const notice = d.page.getByTestId("vault-notice-connect");
  await notice.waitFor({ timeout: patience });
  await notice.getByText("Your account already has a vault").waitFor();
  await shoot(d.page, "vault-sync-notice");
  await notice.getByRole("button", { name: "Connect" }).click();
  const connect = d.page.getByTestId("vault-connect");
  await connect.waitFor();
  const merge = connect.getByLabel("Also merge the passwords already saved on this device");
  assert.equal(await merge.isChecked(), true);
  await connect.getByLabel("Account master password").fill("First computer 1");
  await shoot(d.page, "vault-sync-connect");
  await merge.uncheck();
  await connect.getByText("This device's vault stays saved - you can merge it any time from the Passwords screen.").waitFor();
  await connect.getByRole("button", { name: "Connect" }).click();
  await connect.waitFor({ state: "detached", timeout: patience });
  assert.equal(await status(d), "unlocked");

  const older = d.page.getByTestId("vault-notice-merge");
  await older.getByText("An older vault from this device is saved").waitFor({ timeout: patience });
  await older.getByRole("button", { name: "Unlock & merge" }).click();
  const dialog = d.page.getByTestId("vault-merge");
  await dialog.waitFor();
  await dialog.getByLabel("Old master password").fill("Second computer 2");
  await shoot(d.page, "vault-sync-merge");
  await dialog.getByRole("button", { name: "Merge" }).click();
  await dialog.waitFor({ state: "detached", timeout: patience });
  await older.waitFor({ state: "detached", timeout: patience });
  assert.deepEqual(
    { mergePending: (await syncInfo(d)).mergePending, hasBak: (await syncInfo(d)).hasBak },
    { mergePending: false, hasBak: false },
  );
  // The account's master password opens it from now on.
  await d.harness.invoke("vault_lock");
  assert.equal((await d.harness.invoke("vault_unlock", { masterPassword: "First computer 1" })).ok, true);

  // A third computer, also set up on its own first, connects with the merge box ticked.
  await server.control("POST", "/control/faults", { route: "GET /v1/vault/pull", status: 404, times: 100000 });
  const e = await machine("split@sync.test");
  assert.equal((await e.harness.invoke("vault_setup", { masterPassword: "Third computer 3" })).ok, true);
  await server.control("DELETE", "/control/faults");
  await until(async () => (await syncInfo(e)).mergePending === true, "the third computer's split");
  // Entries the account already holds, sealed elsewhere: the count shows them once connected.
  const vaultId = "seeded-team-vault";
  const now = Date.now();
  const vaults = [{ vaultId, kind: "team", workspaceId: "seeded-ws", inheritParent: false, updatedAt: now, deleted: false }];
  const entries = [1, 2].map((i) => ({ entryId: `seeded-${i}`, vaultId, encBlob: "c2VhbGVk", updatedAt: now, deleted: false }));
  await server.control("POST", `/control/vault/${c.accountId}/push`, { vaults, keys: [], entries });
  await e.page.locator('[data-rail="passwords"]').click();
  await e.page.getByTestId("vault-notice-connect").getByRole("button", { name: "Connect" }).click();
  const box = e.page.getByTestId("vault-connect");
  await box.getByLabel("Account master password").fill("First computer 1");
  await box.getByLabel("This device's master password").fill("Third computer 3");
  await box.getByLabel("This device's master password").press("Enter");
  await box.waitFor({ state: "detached", timeout: patience });
  assert.deepEqual(
    { mergePending: (await syncInfo(e)).mergePending, hasBak: (await syncInfo(e)).hasBak },
    { mergePending: false, hasBak: false },
  );
  await e.page.getByText("Unlocked · 2 items · end-to-end encrypted").waitFor({ timeout: patience });
  await shoot(e.page, "vault-sync-connected");
});
