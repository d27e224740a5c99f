import { test, before } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Saved sign-ins in the unlocked vault, seeded through the commands: the list and its
// health, revealing and copying, editing without losing the notes, moving by the menu and
// by dragging onto the rail, deleting, importing a CSV file through the dialog and the
// first version's list.
const world = openWorld("one", {
  prepare: async (harness) => {
    const v = await harness.invoke("vault_setup", { masterPassword: "A long master password 9" });
    if (!v.ok) throw new Error(v.error);
  },
});
let page;
let accountId;
const CANARY = "Canary-E2E-pw-4417!";

before(async () => {
  await world.ready;
  page = world.b.page;
  await world.b.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: world.harness.url });
  accountId = (await world.harness.invoke("sync_session")).value?.accountId;
});

const shoot = (name) => shootBothSchemes(page, name);
const call = async (name, args = {}) => {
  const r = await world.harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
};
const rows = () => page.getByTestId("pw-row");
const rowFor = (host) => rows().filter({ hasText: host });

test("list, reveal, copy, edit, move, delete and import", async () => {
  await call("save_credential", { scope: "personal", origin: "https://mail.example.com", username: "ann@example.com", password: CANARY, notes: "keep me" });
  await call("save_credential", { scope: "personal", origin: "https://shop.example.org", username: "ann", password: "short" });
  await call("save_credential", { scope: "personal_xteam", origin: "https://news.example.net", username: "reader", password: "short" });
  await call("save_credential", { scope: "personal_xteam", origin: "https://drag.example.io", username: "dragged", password: "Some-long-pass-1" });

  await page.locator('[data-rail="passwords"]').click();
  await page.getByTestId("pw-credentials").waitFor();
  await until(async () => (await rows().count()) === 4, "four rows");
  await page.getByText("Fix 2 weak passwords to climb.").waitFor();
  await shoot("credentials-list");

  // Reveal in the detail pane; copy, and the clipboard is empty 30 seconds on.
  await rowFor("mail.example.com").click();
  const detail = page.getByTestId("pw-detail");
  await detail.getByRole("button", { name: "Reveal" }).click();
  await until(async () => (await detail.getByTestId("pw-detail-password").textContent()) === CANARY, "the revealed password");
  await shoot("credentials-detail");
  // The program copies it (the clearing on its clock is vault-in-use's to show).
  await detail.getByTitle("Copy password (clears in 30s)").click();
  await until(async () => (await world.harness.clipboard()).clipboard === CANARY, "the copied password");
  await detail.getByText("Copied - the clipboard clears in 30s.").waitFor();

  // Edit the user name; the notes stay (the form reads them in).
  await detail.getByRole("button", { name: "Edit" }).click();
  const form = page.getByTestId("pw-form");
  await form.getByLabel("Username").fill("anna@example.com");
  await shoot("credentials-edit");
  await form.getByRole("button", { name: "Save" }).click();
  await rowFor("anna@example.com").waitFor();

  // Move one by the menu, one by dragging onto "All Workspaces".
  await rowFor("news.example.net").getByRole("checkbox").check();
  await page.getByRole("button", { name: "Move to…" }).click();
  await page.getByRole("menuitem", { name: "All Workspaces" }).click();
  await page.getByTestId("pw-move-line").filter({ hasText: "1 moved." }).waitFor();
  await page.getByTestId("pw-filter-personal").waitFor();
  const all = await call("list_all_credentials");
  assert.equal(all.filter((r) => r.scope === "personal").length, 3);
  await page.getByTestId("pw-move-line").waitFor({ state: "detached" });

  await page.getByTestId("pw-filter-all").click();
  await rowFor("drag.example.io").waitFor();
  const from = await rowFor("drag.example.io").locator(".pw-host").boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 + 20, from.y + from.height / 2 + 5, { steps: 4 });
  await page.getByTestId("pw-drag-chip").waitFor();
  const target = await page.getByTestId("pw-filter-personal").boundingBox();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 6 });
  await shoot("credentials-drag");
  await page.mouse.up();
  await page.getByTestId("pw-move-line").filter({ hasText: "1 moved." }).waitFor();
  assert.equal((await call("list_all_credentials")).filter((r) => r.scope === "personal").length, 4);

  // Delete.
  await rowFor("shop.example.org").click();
  await detail.getByRole("button", { name: "Delete" }).click();
  await page.getByText("Delete the saved login for shop.example.org?").waitFor();
  await shoot("credentials-delete");
  await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
  await until(async () => (await rowFor("shop.example.org").count()) === 0, "the deleted row gone");

  // A CSV file through the dialog.
  const file = join(world.harness.dataDir, "export.csv");
  writeFileSync(file, `name,url,username,password,note\nBank,bank.example.com,ann,${CANARY}x,\nBlank,blank.example.com,bob,,\n`);
  await page.getByRole("button", { name: "Import" }).click();
  const dialog = page.getByTestId("pw-import");
  await dialog.getByTestId("pw-import-file").setInputFiles(file);
  await dialog.getByTestId("pw-import-summary").filter({ hasText: "1 row ready - 1 skipped (no website or password)." }).waitFor();
  await shoot("credentials-import");
  await dialog.getByRole("button", { name: "Import 1" }).click();
  await dialog.getByText("1 password imported - 1 skipped (already saved, or rows missing a website or password).").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await rowFor("bank.example.com").waitFor();

  // The first version's list, put in through the stand-in's control face.
  if (accountId) {
    await world.server.control("PUT", `/control/accounts/${accountId}/v1/passwords`, {
      items: [{ workspaceId: "", origin: "https://legacy.example.com", username: "old", password: `${CANARY}-v1`, name: "Legacy" }],
    });
    await page.getByRole("button", { name: "Import" }).click();
    await dialog.getByRole("button", { name: "Bring your Zorvane 1 passwords across instead" }).click();
    await dialog.getByText("A note on security:").waitFor();
    await shoot("credentials-legacy");
    await dialog.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.getByText(/^1 password brought across - 1 went to your Personal vault/).waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    await rowFor("legacy.example.com").waitFor();
  }

  // The canary password reached no log line and no request the stand-in logged.
  const logFile = join(world.harness.dataDir, "zorvane-debug.log");
  if (existsSync(logFile)) assert.equal(readFileSync(logFile, "utf8").includes(CANARY), false);
  const logged = await world.server.control("GET", "/control/requests");
  assert.equal(JSON.stringify(logged.body).includes(CANARY), false);
  // A site icon that cannot be had is hidden; its failed load is the only complaint allowed.
  assert.deepEqual(world.b.errors.filter((e) => !e.startsWith("Failed to load resource")), []);
});

// Reveal and Hide swap the dots for the password and back: the buttons beside them stay
// where they were, so the pointer over Copy (or over the toggle) is still over it.
test("Reveal and Hide move neither Copy nor the toggle", async () => {
  const hosts = { "pin.example.com": "1234", "long.example.com": "A-rather-long-password-of-30ch" };
  for (const [host, password] of Object.entries(hosts))
    await call("save_credential", { scope: "personal", origin: `https://${host}`, username: "pat", password });
  await page.locator('[data-rail="passwords"]').click();
  await page.getByTestId("pw-credentials").waitFor();
  const detail = page.getByTestId("pw-detail");
  const copy = detail.getByTitle("Copy password (clears in 30s)");
  const toggle = detail.getByRole("button", { name: /^(Reveal|Hide)$/ });
  const where = async () => {
    const [c, t] = [await copy.boundingBox(), await toggle.boundingBox()];
    return { copy: [c.x, c.y, c.width], toggle: [t.x, t.y, t.width] };
  };
  for (const [host, password] of Object.entries(hosts)) {
    await rowFor(host).click();
    await detail.locator(".pw-detail-host").filter({ hasText: host }).waitFor();
    await detail.getByRole("button", { name: "Reveal" }).waitFor();
    const masked = await where();
    await toggle.click();
    await until(async () => (await detail.getByTestId("pw-detail-password").textContent()) === password, `${host} revealed`);
    assert.deepEqual(await where(), masked, `${host}: revealed`);
    await detail.getByRole("button", { name: "Hide" }).click();
    await detail.getByRole("button", { name: "Reveal" }).waitFor();
    assert.deepEqual(await where(), masked, `${host}: hidden again`);
  }
});
