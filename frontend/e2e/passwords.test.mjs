import { test, before } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The password vault as a new user meets it: "Passwords" from the home rail, the set-up
// with its meter, the recovery key saved as a file, the unlocked vault locked again, a
// wrong then the right master password, the recovery path, the settings dialog (a new
// master password, a new recovery key) and the reset behind "RESET".
const world = openWorld("one");
let page;

before(async () => {
  await world.ready;
  page = world.b.page;
});

const shoot = (name) => shootBothSchemes(page, name);
const view = () => page.getByTestId("passwords-view");
const status = async () => (await world.harness.invoke("vault_status")).value;

test("set up, save the key, lock, unlock, recover, change, new key and reset", async () => {
  await page.locator('[data-rail="passwords"]').click();
  const setup = page.getByTestId("vault-setup");
  await setup.waitFor();
  assert.equal(await status(), "unset");

  // The meter follows the typing; Create vault waits for a matching confirmation.
  const create = setup.getByRole("button", { name: "Create vault" });
  await setup.getByLabel("Master password", { exact: true }).fill("short");
  assert.equal(await setup.getByTestId("pw-meter").getAttribute("data-score"), "0");
  await setup.getByText("Too short").waitFor();
  await setup.getByLabel("Master password", { exact: true }).fill("Horse battery 9");
  await setup.getByText("Fort Knox").waitFor();
  assert.equal(await create.isDisabled(), true);
  await setup.getByLabel("Confirm master password").fill("Horse battery 9");
  await setup.getByText("Match", { exact: true }).waitFor();
  await shoot("passwords-setup");
  await create.click();

  // The key, shown once; saved as a file of five CRLF lines.
  const keyScreen = page.getByTestId("vault-key");
  await keyScreen.waitFor();
  const groups = await keyScreen.locator(".pw-key-group").allTextContents();
  assert.equal(groups.length, 8);
  const code = groups.join("-");
  await keyScreen.getByText("32 characters · case-insensitive").waitFor();
  const open = keyScreen.getByRole("button", { name: "Open my vault" });
  assert.equal(await open.isDisabled(), true);
  const file = join(world.harness.dataDir, "zorvane-recovery-key.txt");
  await world.harness.engine("", "dialog", { paths: [file] });
  await keyScreen.getByRole("button", { name: "Download .txt" }).click();
  // The file shows before its lines are in it: read it once it holds something.
  await until(() => existsSync(file) && readFileSync(file, "utf8") !== "", "the key file");
  assert.equal(
    readFileSync(file, "utf8"),
    `Zorvane vault recovery key\r\n\r\n${code}\r\n\r\nAnyone with this key can reset your Master Password. Keep it in a safe place.\r\n`,
  );
  await shoot("passwords-key");
  await keyScreen.getByLabel("I've saved my recovery key somewhere safe outside Zorvane").check();
  await open.click();
  await page.getByTestId("vault-unlocked").waitFor();
  assert.equal(await status(), "unlocked");

  // Lock now; a wrong password, then the right one.
  await page.getByRole("button", { name: "Lock now" }).click();
  const locked = page.getByTestId("vault-locked");
  await locked.waitFor();
  await locked.getByText("Welcome back").waitFor();
  assert.equal(await locked.getByLabel("Stay unlocked on this device").isChecked(), true);
  await shoot("passwords-lock");
  await locked.getByLabel("Master password", { exact: true }).fill("Horse battery 8");
  await locked.getByRole("button", { name: "Unlock vault" }).click();
  await locked.getByText("That master password didn't work.").waitFor();
  assert.equal(await status(), "locked");
  await locked.getByLabel("Master password", { exact: true }).fill("Horse battery 9");
  await locked.getByRole("button", { name: "Unlock vault" }).click();
  await page.getByTestId("vault-unlocked").waitFor();

  // The recovery path, with the key typed in lower case and a new master password.
  await page.getByRole("button", { name: "Lock now" }).click();
  await locked.waitFor();
  await locked.getByRole("button", { name: "Forgotten it? Use recovery key" }).click();
  const recovery = page.getByTestId("vault-recovery");
  await recovery.getByLabel("Recovery key").fill("wrong-key");
  await recovery.getByLabel("New master password").fill("short");
  await recovery.getByRole("button", { name: "Reset & unlock" }).click();
  await recovery.getByText("New master password must be at least 10 characters.").waitFor();
  await recovery.getByLabel("New master password").fill("Second horse 22");
  await recovery.getByRole("button", { name: "Reset & unlock" }).click();
  await recovery.getByText("That recovery key didn't work.").waitFor();
  await recovery.getByLabel("Recovery key").fill(code.toLowerCase());
  await recovery.getByRole("button", { name: "Reset & unlock" }).click();
  await page.getByTestId("vault-unlocked").waitFor();
  assert.equal(await status(), "unlocked");

  // Settings: lock by default shows the auto-lock choices; a new master password; a new key.
  await page.getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByTestId("vault-settings");
  await dialog.waitFor();
  const stay = dialog.getByLabel("Stay unlocked on this device");
  await until(async () => !(await stay.isDisabled()), "the settings");
  // The box follows the stored setting once the change is made.
  await stay.click();
  await until(async () => !(await stay.isChecked()), "lock by default");
  const choice = dialog.getByRole("combobox");
  await choice.waitFor();
  assert.deepEqual(await choice.locator("option").allTextContents(), ["1 min", "5 min", "15 min", "30 min", "1 hr", "4 hr"]);
  await choice.selectOption("60");
  await until(async () => (await world.harness.invoke("get_vault_settings")).value?.autolockMins === 60, "the auto-lock time");
  await shoot("passwords-settings");
  await dialog.getByLabel("Current master password").fill("Second horse 22");
  await dialog.getByLabel("New master password").fill("Third horse 333");
  await dialog.getByRole("button", { name: "Change master password" }).click();
  await dialog.getByText("Master password changed.").waitFor();
  await dialog.getByLabel("Master password", { exact: true }).fill("Third horse 333");
  await dialog.getByRole("button", { name: "Generate new recovery key" }).click();
  const fresh = dialog.getByTestId("new-recovery-key");
  await fresh.waitFor();
  const newCode = (await fresh.locator("code").textContent()).trim();
  assert.notEqual(newCode, code);
  assert.equal(newCode.length, 39);

  // The reset waits for RESET in capitals.
  const typed = dialog.getByPlaceholder("Type RESET");
  const reset = dialog.getByRole("button", { name: "Reset vault everywhere" });
  await typed.fill("reset");
  assert.equal(await reset.isDisabled(), true);
  await typed.fill("RESET");
  assert.equal(await reset.isDisabled(), false);
  await reset.click();
  await page.getByTestId("vault-setup").waitFor();
  assert.equal(await dialog.count(), 0);
  assert.equal(await status(), "unset");
  assert.equal(await view().getAttribute("data-status"), "unset");
  assert.deepEqual(world.b.errors, []);
});

test("the built-in page zorvane://passwords shows the same lock screen", async () => {
  const value = async (name, args = {}) => {
    const r = await world.harness.invoke(name, args);
    assert.equal(r.ok, true, `${name}: ${r.error}`);
    return r.value;
  };
  await value("vault_reset");
  await value("vault_setup", { masterPassword: "Page password 1" });
  await value("vault_lock");
  await page.goto(`${world.harness.url}/index.html?view=passwords`);
  const locked = page.getByTestId("vault-locked");
  await locked.getByText("Welcome back").waitFor();
  await locked.getByLabel("Master password", { exact: true }).fill("Page password 1");
  await locked.getByRole("button", { name: "Unlock vault" }).click();
  await page.getByTestId("vault-unlocked").waitFor();
  assert.equal(await status(), "unlocked");
});
