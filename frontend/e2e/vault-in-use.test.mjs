// The vault as a person uses it. One account on two computers: a sign-in typed into the
// Add form with its notes is kept, shown, read back by Edit after a restart and on the
// other computer, whose edit comes back. On a computer with a clock of its own: "Copy"
// without a reveal puts the password on the desktop's clipboard through the program, which
// takes it off 30 seconds later (and the recovery key's copy likewise), at lock at once.
// A sign-in changed on a computer while it was offline, and later on the other: the later
// change wins, and the losing one stays as a second sign-in for the site, told of by site;
// Home's offer opens it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { patience, shootBothSchemes, signInAccount, startBrowser, startHarness, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const MASTER = "A long master password 9";
const CANARY = "Canary-InUse-pw-5521!";
const world = openWorld("computers");
let one, two;
const extra = [];

before(async () => {
  await world.ready;
  one = await world.computer();
  const set = await one.harness.invoke("vault_setup", { masterPassword: MASTER });
  assert.equal(set.ok, true, set.error);
  await until(async () => (await world.server.control("GET", `/control/vault/${one.accountId}`)).body.identity, "the vault on the server");
  two = await world.computer();
  await until(async () => (await two.harness.invoke("vault_unlock", { masterPassword: MASTER })).ok, "the second computer's vault open");
});

after(async () => {
  for (const x of extra) await x().catch(() => {});
});

const passwords = async (page) => {
  await page.locator('[data-rail="passwords"]').click();
  await page.getByTestId("pw-credentials").waitFor({ timeout: patience });
};
const rowFor = (page, host) => page.getByTestId("pw-row").filter({ hasText: host });
// Opens the sign-in's Edit form and gives its Notes box.
const editForm = async (page, host) => {
  await rowFor(page, host).click();
  await page.getByTestId("pw-detail").getByRole("button", { name: "Edit" }).click();
  return page.getByTestId("pw-form");
};

test("notes typed with the sign-in are kept, shown and read back, after a restart and on the other computer", async () => {
  const page = one.page;
  await passwords(page);
  await page.getByRole("button", { name: "Add" }).click();
  const form = page.getByTestId("pw-form");
  // Typed key by key, as a person does.
  for (const [label, text] of [["Site", "door.example.com"], ["Username", "ann@door.test"], ["Password", CANARY], ["Notes", "door code 4411"]]) {
    await form.getByLabel(label, { exact: true }).click();
    await page.keyboard.type(text);
  }
  await form.getByRole("button", { name: "Save" }).click();
  await form.waitFor({ state: "detached" });
  await rowFor(page, "door.example.com").click();
  const detail = page.getByTestId("pw-detail");
  await detail.getByTestId("pw-detail-notes").filter({ hasText: "door code 4411" }).waitFor();
  await shootBothSchemes(page, "vault-in-use-notes");
  const reopened = await editForm(page, "door.example.com");
  assert.equal(await reopened.getByLabel("Notes").inputValue(), "door code 4411");
  assert.equal(await reopened.getByLabel("Username").inputValue(), "ann@door.test");
  await reopened.getByRole("button", { name: "Cancel" }).click();

  // A new start on the same folder: the notes come back from the sealed entry.
  await world.restart(one);
  if ((await one.harness.invoke("vault_status")).value !== "unlocked")
    assert.equal((await one.harness.invoke("vault_unlock", { masterPassword: MASTER })).ok, true);
  await passwords(one.page);
  const again = await editForm(one.page, "door.example.com");
  assert.equal(await again.getByLabel("Notes").inputValue(), "door code 4411");
  await again.getByRole("button", { name: "Cancel" }).click();

  // The other computer: shown, read back, edited there; the edit comes back here.
  await passwords(two.page);
  await until(async () => (await rowFor(two.page, "door.example.com").count()) === 1, "the sign-in on the second computer");
  await rowFor(two.page, "door.example.com").click();
  await two.page.getByTestId("pw-detail-notes").filter({ hasText: "door code 4411" }).waitFor();
  const there = await editForm(two.page, "door.example.com");
  const notes = there.getByLabel("Notes");
  assert.equal(await notes.inputValue(), "door code 4411");
  await notes.click();
  await two.page.keyboard.press("End");
  await two.page.keyboard.type(" (back door 9)");
  await there.getByRole("button", { name: "Save" }).click();
  await there.waitFor({ state: "detached" });
  await one.page.getByTestId("pw-detail-notes").filter({ hasText: "door code 4411 (back door 9)" }).waitFor({ timeout: patience });
});

test("Copy without a reveal goes through the program and leaves the clipboard 30 seconds later, the recovery key's too", async () => {
  const harness = await startHarness({ server: world.server, manualClock: true });
  extra.push(() => harness.stop());
  await signInAccount(harness, world.server, "clock@in-use.test");
  const b = await startBrowser(harness);
  extra.push(() => b.close());
  const page = b.page;
  await page.goto(harness.url + "/");
  await page.locator('[data-rail="passwords"]').click();

  // Set up through the screen; the key's Copy.
  const setup = page.getByTestId("vault-setup");
  await setup.getByLabel("Master password", { exact: true }).fill(MASTER);
  await setup.getByLabel("Confirm master password").fill(MASTER);
  await setup.getByRole("button", { name: "Create vault" }).click();
  const key = page.getByTestId("vault-key");
  await key.getByRole("button", { name: "Copy" }).click();
  await key.getByText("Copied - the clipboard clears in 30s.").waitFor();
  const held = await harness.clipboard();
  assert.match(held.clipboard, /^[A-Z0-9]{4}(-[A-Z0-9]{4}){7}$/);
  assert.equal(held.primary, held.clipboard);
  await harness.clock({ advanceMs: 30_000 });
  await until(async () => (await harness.clipboard()).clipboard === "", "the recovery key off the clipboard");
  await key.getByLabel("I've saved my recovery key somewhere safe outside Zorvane").check();
  await key.getByRole("button", { name: "Open my vault" }).click();

  const saved = await harness.invoke("save_credential", { scope: "personal", origin: "https://bank.example.com", username: "ann", password: CANARY });
  assert.equal(saved.ok, true, saved.error);
  await until(async () => (await rowFor(page, "bank.example.com").count()) === 1, "the saved sign-in listed");
  // Selected by its name: the row's own Copy buttons show where the pointer rests.
  await rowFor(page, "bank.example.com").locator(".pw-host").click();
  const detail = page.getByTestId("pw-detail");
  // Never revealed: the engine would refuse the page's own clipboard call here.
  await detail.getByTitle("Copy password (clears in 30s)").click();
  await detail.getByText("Copied - the clipboard clears in 30s.").waitFor();
  await until(async () => (await harness.clipboard()).clipboard === CANARY, "the password on the clipboard");
  assert.deepEqual(await harness.clipboard(), { clipboard: CANARY, primary: CANARY });
  await harness.clock({ advanceMs: 29_000 });
  assert.equal((await harness.clipboard()).clipboard, CANARY);
  await harness.clock({ advanceMs: 1_500 });
  await until(async () => (await harness.clipboard()).clipboard === "", "the password off the clipboard");
  assert.equal((await harness.clipboard()).primary, "");

  // The row's own Copy, then the lock: gone at once.
  await rowFor(page, "bank.example.com").hover();
  await rowFor(page, "bank.example.com").getByRole("button", { name: "Copy password" }).click();
  await until(async () => (await harness.clipboard()).clipboard === CANARY, "the row's copy");
  await page.getByRole("button", { name: "Lock now" }).click();
  await until(async () => (await harness.clipboard()).clipboard === "", "the password off the clipboard at the lock");
  assert.deepEqual(b.errors.filter((e) => /NotAllowedError/.test(e)), []);
});

test("a sign-in changed on a computer while it was offline and later on the other keeps both versions", async () => {
  const host = "vpn.example.org";
  const saved = await one.harness.invoke("save_credential", { scope: "personal", origin: `https://${host}`, username: "ann", password: "first-pw", notes: "" });
  assert.equal(saved.ok, true, saved.error);
  const entryOn = async (c) => (await c.harness.invoke("list_all_credentials")).value.filter((r) => siteOf(r.origin) === host);
  await until(async () => (await entryOn(two)).length === 1, "the sign-in on the second computer");
  const id = (await entryOn(two))[0].id;
  const onServer = async () =>
    JSON.stringify((await world.server.control("GET", `/control/vault/${one.accountId}`)).body.entries.find((e) => JSON.stringify(e).includes(id)));
  const before = await onServer();

  // The second computer cannot reach the server's vault while its password is changed there
  // through the screen, and is then off altogether.
  await world.server.control("POST", "/control/faults", { route: "POST /v1/vault/push", status: 503, times: 100000 });
  await changePassword(two.page, host, "changed-on-two");
  await until(async () => (await two.harness.invoke("reveal_credential", { id })).value === "changed-on-two", "the change saved there");
  await two.b.close();
  await two.harness.kill();
  await world.server.control("DELETE", "/control/faults");

  // The first computer changes it later, and that reaches the server.
  await changePassword(one.page, host, "changed-on-one");
  await until(async () => (await onServer()) !== before, "the first computer's change on the server");

  // Back on line: both end with the first computer's change on the entry and the second's
  // beside it, its notes saying why.
  await world.restart(two);
  await until(async () => (await two.harness.invoke("vault_status")).value === "unlocked" ||
    (await two.harness.invoke("vault_unlock", { masterPassword: MASTER })).ok, "the second computer's vault open again");
  for (const c of [one, two]) {
    await until(async () => (await entryOn(c)).length === 2, "two sign-ins for the site");
    const byPassword = {};
    for (const r of await entryOn(c)) byPassword[(await c.harness.invoke("reveal_credential", { id: r.id })).value] = r.id;
    assert.deepEqual(Object.keys(byPassword).sort(), ["changed-on-one", "changed-on-two"]);
    assert.equal(byPassword["changed-on-one"], id);
    await until(async () => /^Kept from this computer: replaced on \d{1,2} \w{3} \d{4} by a change made on another computer$/.test(
      (await c.harness.invoke("reveal_credential_notes", { id: byPassword["changed-on-two"] })).value), "the kept version's note");
  }
  // The second computer is told, by the site alone, named as the sign-in is.
  const told = await until(
    async () => (await two.harness.alerts()).find((a) => /replaced by a newer change/.test(a.body)),
    "the replaced-change notice",
  );
  assert.ok(told.body.startsWith(`Your change to ${host} made on this computer`), told.body);
  assert.doesNotMatch(told.body, /ann|changed-on/);
  // Home offers the kept one by its site; opening it shows that one on the Passwords screen.
  const offer = two.page.getByRole("region", { name: "Sign-ins kept on this computer" }).locator(".kept-row").filter({ hasText: `Your change to ${host} made` });
  await offer.waitFor({ timeout: patience });
  assert.doesNotMatch(await offer.innerText(), /ann|changed-on/);
  await offer.getByRole("button", { name: "Open sign-in" }).click();
  const detail = two.page.getByTestId("pw-detail");
  await detail.getByTestId("pw-detail-notes").filter({ hasText: "Kept from this computer: replaced on" }).waitFor({ timeout: patience });
  await two.page.locator(".pw-row.is-selected").filter({ hasText: host }).waitFor();
  await until(async () => (await rowFor(two.page, host).count()) === 2, "both sign-ins listed");
  await shootBothSchemes(two.page, "vault-in-use-kept-version");
  // Opened, the offer is put away: Home no longer shows it.
  await two.page.locator('[data-rail="workspaces"]').click();
  await two.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  assert.equal(await two.page.getByRole("region", { name: "Sign-ins kept on this computer" }).count(), 0);
});

const siteOf = (origin) => new URL(origin).host;

// Edit on the Passwords screen: the password typed over, saved.
async function changePassword(page, host, password) {
  await passwords(page);
  await until(async () => (await rowFor(page, host).count()) === 1, `the sign-in for ${host}`);
  const form = await editForm(page, host);
  const box = form.getByLabel("Password", { exact: true });
  await box.click();
  await box.press("ControlOrMeta+a");
  await box.press("Delete");
  await box.pressSequentially(password, { delay: 15 });
  await form.getByRole("button", { name: "Save" }).click();
  await form.waitFor({ state: "detached" });
}
