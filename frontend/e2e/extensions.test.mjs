import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, existsSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { startSignedInHome, startBrowser, screenshotDir } from "./harness.mjs";

// Extensions through the real backend on an engine that runs none (as the desktop's): the
// panel with its notice, the toolbar's pins and install card, and the settings section.
let home;
let harness;
let ws;
let other;
const KEY = Buffer.from("a fixed public key for the test").toString("base64");
// The id a folder with that manifest key gets: SHA-256 of the key's bytes, 16 bytes as a-p.
const ID = [...createHash("sha256").update(Buffer.from(KEY, "base64")).digest().subarray(0, 16)]
  .map((b) => String.fromCharCode(97 + (b >> 4)) + String.fromCharCode(97 + (b & 15))).join("");

function install(workspaceId, folder, manifest) {
  const dir = join(harness.dataDir, "workspaces", workspaceId, "extensions", folder);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "manifest.json"), JSON.stringify(manifest));
  return dir;
}

async function until(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

before(async () => {
  home = await startSignedInHome({
    prepare: async (h) => {
      ws = (await h.invoke("create_workspace", { input: { name: "Design", colour: "#1D9E75" } })).value.id;
      other = (await h.invoke("create_workspace", { input: { name: "Sales", colour: "#D85A30" } })).value.id;
    },
  });
  ({ harness } = home);
  install(ws, "store_clipper", { name: "Clipper <b>", version: "1.2", key: KEY, action: { default_popup: "popup.html" } });
  install(ws, "store_plain", { name: "Plain", version: "0.1" });
  const pinned = await harness.invoke("set_extension_pinned", { workspaceId: ws, extensionId: ID, pinned: true });
  assert.equal(pinned.ok, true, pinned.error);
});

after(async () => {
  await home?.stop();
});

for (const scheme of ["light", "dark"]) {
  test(`the panel lists the workspace's extensions and says they do not run (${scheme})`, async () => {
    const br = await startBrowser(harness, { colorScheme: scheme });
    try {
      await br.page.goto(`${harness.url}/index.html?view=extensions&ws=${ws}`);
      const panel = br.page.getByTestId("extensions-panel");
      await panel.getByTestId("extension-row").nth(1).waitFor();
      await panel.getByTestId("extensions-notice").waitFor();
      assert.equal(await panel.getByText("Not running").count(), 2);
      assert.equal(await panel.getByRole("switch").first().isDisabled(), true);
      // Names are text, never markup.
      await panel.getByText("Clipper <b>").waitFor();
      await br.page.screenshot({ path: join(screenshotDir, `extensions-panel-${scheme}.png`) });
      await panel.getByRole("button", { name: "Unpin" }).click();
      await panel.getByRole("button", { name: "Pin" }).nth(1).waitFor();
      const pins = await harness.invoke("list_extensions", { workspaceId: ws });
      assert.equal(pins.value.filter((r) => r.pinned).length, 0);
      await harness.invoke("set_extension_pinned", { workspaceId: ws, extensionId: ID, pinned: true });
      assert.deepEqual(br.errors, []);
    } finally {
      await br.close();
    }
  });
}

test("the toolbar shows the pins, and the install card answers through the toolbar", async () => {
  const br = await startBrowser(harness);
  try {
    await br.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    const pin = br.page.getByTestId("toolbar-extension");
    await pin.waitFor();
    assert.equal(await pin.getAttribute("aria-label"), "Clipper <b>");
    await br.page.getByRole("button", { name: "Manage extensions" }).waitFor();
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-confirm-${ws}`, {
      id: 41, workspaceId: ws, storeId: ID, name: "Notes", version: "2.0",
      permissions: ["storage", "https://*/*"], source: "chrome", running: false,
    }]);
    const card = br.page.getByTestId("install-card");
    await card.getByText("Add Notes 2.0 to this Workspace?").waitFor();
    await card.getByTestId("install-card-notice").waitFor();
    await br.page.screenshot({ path: join(screenshotDir, "extensions-install-card-light.png") });
    await card.getByRole("button", { name: "Block" }).click();
    await card.waitFor({ state: "detached" });
    // A withdrawn card goes too.
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-confirm-${ws}`, {
      id: 42, workspaceId: ws, storeId: ID, name: "Later", version: "", permissions: [], source: "chrome", running: false,
    }]);
    await card.getByText("Add Later to this Workspace?").waitFor();
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-withdrawn-${ws}`, { id: 42 }]);
    await card.waitFor({ state: "detached" });
  } finally {
    await br.close();
  }
});

test("a torn window's toolbar shows the install card of its own tabs", async () => {
  const br = await startBrowser(harness);
  try {
    const win = "torn_e2e-ext";
    await br.page.goto(`${harness.url}/index.html?view=torn&ws=${ws}&win=${win}&url=${encodeURIComponent("https://store.example/detail")}`);
    await br.page.getByTestId("torn-toolbar").waitFor();
    const card = br.page.getByTestId("install-card");
    // A card for the workspace window's tabs is not this window's.
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-confirm-${ws}`, {
      id: 50, workspaceId: ws, storeId: ID, name: "Elsewhere", version: "", permissions: [], source: "chrome", running: false,
    }]);
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-confirm-${win}`, {
      id: 51, workspaceId: ws, storeId: ID, name: "Torn Notes", version: "1.0", permissions: ["storage"], source: "chrome", running: false,
    }]);
    await card.getByText("Add Torn Notes 1.0 to this Workspace?").waitFor();
    assert.equal(await card.count(), 1);
    await card.getByTestId("install-card-notice").waitFor();
    await br.page.screenshot({ path: join(screenshotDir, "extensions-torn-install-card-light.png") });
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-withdrawn-${win}`, { id: 51 }]);
    await card.waitFor({ state: "detached" });
    assert.deepEqual(br.errors, []);
  } finally {
    await br.close();
  }
});

test("Settings lists every workspace's extensions, removes one while its workspace is closed, and copies", async () => {
  const page = home.b.page;
  await page.getByRole("button", { name: "Account" }).click({ timeout: 15000 });
  await page.getByRole("menuitem", { name: "Settings" }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByRole("button", { name: "Extensions" }).click();
  const section = dialog.getByTestId("settings-extensions");
  await section.getByText("Extensions in your Workspaces").waitFor();
  await section.getByText("Plain").waitFor();
  await page.screenshot({ path: join(screenshotDir, "extensions-settings-light.png") });

  await section.getByRole("button", { name: "Add to..." }).first().click();
  const copy = section.getByTestId("extension-copy");
  await copy.getByRole("checkbox").first().check();
  await copy.getByRole("button", { name: "Copy to 1" }).click();
  await section.getByText("added to 1").waitFor();
  await until(async () => (await harness.invoke("list_all_extensions")).value.filter((e) => e.workspaceId === other).length === 1, "the copy");

  const plainDir = join(harness.dataDir, "workspaces", ws, "extensions", "store_plain");
  await section.getByRole("button", { name: "Remove from Design" }).last().click();
  await section.getByRole("button", { name: "Remove", exact: true }).click();
  await until(async () => !existsSync(plainDir), "the folder to go");
  await page.keyboard.press("Escape");
});
