import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, existsSync, readdirSync } from "node:fs";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { createServer } from "node:http";
import { join } from "node:path";
import { startBrowser, screenshotDir, settled, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Extensions through the real backend on an engine that runs none (as the desktop's): the
// panel with its notice, the toolbar's pins and install card, and the settings section.
let harness;
let ws;
let other;
const KEY = Buffer.from("a fixed public key for the test").toString("base64");
// The id a folder with that manifest key gets: SHA-256 of the key's bytes, 16 bytes as a-p.
const ID = [...createHash("sha256").update(Buffer.from(KEY, "base64")).digest().subarray(0, 16)]
  .map((b) => String.fromCharCode(97 + (b >> 4)) + String.fromCharCode(97 + (b & 15))).join("");

// A signed store package made here: a stored ZIP of `files` inside a CRX3 whose RSA proof
// and signed id are those of a key drawn for the test.
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function storedZip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const n = Buffer.from(name);
    const data = Buffer.from(text);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(33, 12);
    local.writeUInt32LE(crc, 14); local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(n.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
    central.writeUInt16LE(33, 14); central.writeUInt32LE(crc, 16); central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24); central.writeUInt16LE(n.length, 28); central.writeUInt32LE(offset, 42);
    locals.push(local, n, data);
    centrals.push(central, n);
    offset += local.length + n.length + data.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(centrals.length / 2, 8); end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(cd.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}
const varint = (n) => { const out = []; while (n > 127) { out.push((n & 127) | 128); n = Math.floor(n / 128); } out.push(n); return Buffer.from(out); };
const field = (tag, bytes) => Buffer.concat([varint(tag * 8 + 2), varint(bytes.length), bytes]);
const idOf = (der) => [...createHash("sha256").update(der).digest().subarray(0, 16)]
  .map((b) => String.fromCharCode(97 + (b >> 4)) + String.fromCharCode(97 + (b & 15))).join("");
function signedPackage(files) {
  const { publicKey, privateKey } = generateKeyPairSync("rsa", { modulusLength: 2048 });
  const der = publicKey.export({ type: "spki", format: "der" });
  const id = idOf(der);
  const zip = storedZip(files);
  const signedData = field(1, createHash("sha256").update(der).digest().subarray(0, 16));
  const len = Buffer.alloc(4);
  len.writeUInt32LE(signedData.length);
  const signature = sign("sha256", Buffer.concat([Buffer.from("CRX3 SignedData\0"), len, signedData, zip]), privateKey);
  const header = Buffer.concat([field(2, Buffer.concat([field(1, der), field(2, signature)])), field(10000, signedData)]);
  const head = Buffer.alloc(12);
  head.write("Cr24", 0); head.writeUInt32LE(3, 4); head.writeUInt32LE(header.length, 8);
  return { id, bytes: Buffer.concat([head, header, zip]) };
}

// The store's stand-in on loopback: its package endpoint answers with the one package.
const notes = signedPackage({ "manifest.json": JSON.stringify({ name: "Notes", version: "2.0", permissions: ["storage"] }) });
let store;
// The Add-ons store's stand-in, on an origin of its own; it keeps who asked for packages.
const edgy = signedPackage({ "manifest.json": JSON.stringify({ name: "Edgy", version: "1.4", permissions: ["tabs"] }) });
let addons;
const addonsAsked = [];

function install(workspaceId, folder, manifest) {
  const dir = join(harness.dataDir, "workspaces", workspaceId, "extensions", folder);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "manifest.json"), JSON.stringify(manifest));
  return dir;
}

async function startStores() {
  store = createServer((req, res) => {
    if (req.url.startsWith("/service/update2/crx") && req.url.includes(`id%3D${notes.id}`)) {
      res.writeHead(200, { "Content-Type": "application/x-chrome-extension" });
      res.end(notes.bytes);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => store.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${store.address().port}`;
  process.env.ZORVANE_EXTENSION_STORE_ORIGIN = origin;
  process.env.ZORVANE_EXTENSION_UPDATE_ORIGIN = origin;
  addons = createServer((req, res) => {
    if (req.url.startsWith("/extensionwebstorebase/v1/crx") && req.url.includes(`id%3D${edgy.id}`)) {
      addonsAsked.push(req.headers["user-agent"]);
      res.writeHead(200, { "Content-Type": "application/x-chrome-extension" });
      res.end(edgy.bytes);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => addons.listen(0, "127.0.0.1", r));
  process.env.ZORVANE_ADDONS_STORE_ORIGIN = `http://127.0.0.1:${addons.address().port}`;
  process.env.ZORVANE_ADDONS_UPDATE_ORIGIN = process.env.ZORVANE_ADDONS_STORE_ORIGIN;
}

// The stores first: the harness takes their origins when it starts.
const home = openWorld("one", {
  first: startStores,
  prepare: async (h) => {
    ws = (await h.invoke("create_workspace", { input: { name: "Design", colour: "#1D9E75" } })).value.id;
    other = (await h.invoke("create_workspace", { input: { name: "Sales", colour: "#D85A30" } })).value.id;
  },
});

before(async () => {
  ({ harness } = await home.ready);
  install(ws, "store_clipper", { name: "Clipper <b>", version: "1.2", key: KEY, action: { default_popup: "popup.html" } });
  install(ws, "store_plain", { name: "Plain", version: "0.1" });
  const pinned = await harness.invoke("set_extension_pinned", { workspaceId: ws, extensionId: ID, pinned: true });
  assert.equal(pinned.ok, true, pinned.error);
});

after(async () => {
  store?.close();
  addons?.close();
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

test("a panel with nothing installed says at its top that this engine does not run extensions", async () => {
  const br = await startBrowser(harness);
  try {
    await br.page.goto(`${harness.url}/index.html?view=extensions&ws=${other}`);
    const panel = br.page.getByTestId("extensions-panel");
    const empty = panel.getByText("No extensions installed in this workspace yet.");
    await empty.waitFor();
    await panel.getByText("Open the Chrome Web Store and click “Add to Chrome” on any extension — it installs straight into this workspace.").waitFor();
    const notice = panel.getByTestId("extensions-notice");
    await notice.waitFor();
    assert.equal(await notice.textContent(), "This browser engine does not run extensions. Zorvane keeps them for this workspace, but they do not run here.");
    assert.ok((await notice.boundingBox()).y < (await empty.boundingBox()).y, "the notice comes first");
    await br.page.screenshot({ path: join(screenshotDir, "extensions-panel-empty-light.png") });
    await br.page.emulateMedia({ colorScheme: "dark" });
    await settled(br.page);
    await br.page.screenshot({ path: join(screenshotDir, "extensions-panel-empty-dark.png") });
    assert.deepEqual(br.errors, []);
  } finally {
    await br.close();
  }
});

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
    // Said before what the extension asks for, so it is read before the answer.
    assert.ok((await card.getByTestId("install-card-notice").boundingBox()).y < (await card.getByText("It asks to reach:").boundingBox()).y);
    await br.page.screenshot({ path: join(screenshotDir, "extensions-install-card-light.png") });
    await br.page.emulateMedia({ colorScheme: "dark" });
    await settled(br.page);
    await br.page.screenshot({ path: join(screenshotDir, "extensions-install-card-dark.png") });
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
    await br.page.emulateMedia({ colorScheme: "dark" });
    await settled(br.page);
    await br.page.screenshot({ path: join(screenshotDir, "extensions-torn-install-card-dark.png") });
    await br.page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [`extension-install-withdrawn-${win}`, { id: 51 }]);
    await card.waitFor({ state: "detached" });
    assert.deepEqual(br.errors, []);
  } finally {
    await br.close();
  }
});

test("Settings lists every workspace's extensions, removes one while its workspace is closed, and copies", async () => {
  const page = home.b.page;
  await page.getByRole("button", { name: "Account" }).click({ timeout: patience });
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

test("a store page's request after the user's press installs through the toolbar's Allow", async () => {
  const origin = process.env.ZORVANE_EXTENSION_STORE_ORIGIN;
  const opened = await harness.invoke("open_workspace", { id: ws });
  assert.equal(opened.ok, true, opened.error);
  const made = await harness.invoke("create_tab", { workspaceId: ws, url: `${origin}/detail/notes/${notes.id}` });
  assert.equal(made.ok, true, made.error);
  const tab = await until(async () => (await harness.invoke("get_tabs", { workspaceId: ws })).value
    ?.find((t) => t.url.startsWith(origin)), "the store tab");
  const label = "tabwv_" + tab.id.replace(/-/g, "_");
  const br = await startBrowser(harness);
  try {
    // The page is the workspace toolbar's own view, as the program shows it.
    await br.page.addInitScript((as) => { window.__ZV_HARNESS_AS__ = as; }, "toolbar_" + ws.replace(/-/g, "_"));
    // The open tab's site icon is asked for and has none yet; nothing else may be missing.
    const missing = [];
    br.page.on("response", (r) => { if (r.status() === 404) missing.push(r.url()); });
    await br.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await br.page.getByRole("button", { name: "Manage extensions" }).waitFor();
    const zext = JSON.stringify({ t: "zext", id: notes.id });
    // Without a press the request counts for nothing.
    await harness.engine(label, "message", { world: "isolated", text: zext });
    const card = br.page.getByTestId("install-card");
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await card.count(), 0);
    // After one: the card, and nothing unpacked before the answer.
    await harness.engine(label, "input", {});
    await harness.engine(label, "message", { world: "isolated", text: zext });
    await card.getByText("Add Notes 2.0 to this Workspace?").waitFor({ timeout: patience });
    await card.getByText("storage").waitFor();
    const folders = () => readdirSync(join(harness.dataDir, "workspaces", ws, "extensions")).filter((f) => f.startsWith("store_"));
    const before = folders().length;
    await br.page.waitForTimeout(400);  // the card's fade-in, for the picture only
    await br.page.screenshot({ path: join(screenshotDir, "extensions-store-card-light.png") });
    await card.getByRole("button", { name: "Allow" }).click();
    await card.waitFor({ state: "detached" });
    const row = await until(async () => (await harness.invoke("list_extensions", { workspaceId: ws })).value
      ?.find((r) => r.id === notes.id && r.pinned), "the pinned install");
    assert.equal(row.running, false);
    assert.equal(folders().length, before + 1);
    await br.page.getByRole("button", { name: "Notes" }).waitFor();
    assert.deepEqual(br.errors.filter((e) => !/status of 404/.test(e)), []);
    assert.deepEqual(missing.filter((u) => !u.includes("/favicon/")), []);
  } finally {
    await br.close();
    await harness.invoke("close_workspace", { workspaceId: ws });
  }
});

test("the Add-ons store's page asks its own package service, and the panel opens that store", async () => {
  const origin = process.env.ZORVANE_ADDONS_STORE_ORIGIN;
  const opened = await harness.invoke("open_workspace", { id: ws });
  assert.equal(opened.ok, true, opened.error);
  const br = await startBrowser(harness);
  try {
    const made = await harness.invoke("create_tab", { workspaceId: ws, url: `${origin}/addons/detail/edgy/${edgy.id}` });
    assert.equal(made.ok, true, made.error);
    const tab = await until(async () => (await harness.invoke("get_tabs", { workspaceId: ws })).value?.find((t) => t.url.startsWith(origin)), "the store tab");
    const label = "tabwv_" + tab.id.replace(/-/g, "_");
    await br.page.addInitScript((as) => { window.__ZV_HARNESS_AS__ = as; }, "toolbar_" + ws.replace(/-/g, "_"));
    await br.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await br.page.getByRole("button", { name: "Manage extensions" }).waitFor();
    await harness.engine(label, "input", {});
    await harness.engine(label, "message", { world: "isolated", text: JSON.stringify({ t: "zext", id: edgy.id }) });
    const card = br.page.getByTestId("install-card");
    await card.getByText("Add Edgy 1.4 to this Workspace?").waitFor({ timeout: patience });
    assert.equal(addonsAsked.length, 1, "the Add-ons store's own package service was asked");
    assert.match(addonsAsked[0], /Edg\/124\.0\.0\.0$/);
    await card.getByRole("button", { name: "Allow" }).click();
    await until(async () => (await harness.invoke("list_extensions", { workspaceId: ws })).value?.find((r) => r.id === edgy.id && r.pinned), "the pinned install");
  } finally {
    await br.close();
  }
  // The panel's second store button opens that store's start page in a tab and closes.
  const panelBrowser = await startBrowser(harness);
  try {
    await panelBrowser.page.goto(`${harness.url}/index.html?view=extensions&ws=${ws}`);
    await panelBrowser.page.getByRole("button", { name: "Explore the Add-ons Store" }).click();
    await until(async () => (await harness.invoke("get_tabs", { workspaceId: ws })).value?.some((t) => t.url === "https://microsoftedge.microsoft.com/addons/Microsoft-Edge-Extensions-Home"), "the store's start page");
    assert.deepEqual(panelBrowser.errors, []);
  } finally {
    await panelBrowser.close();
    await harness.invoke("close_workspace", { workspaceId: ws });
  }
});

test("links an extension page window opens go into the workspace's tabs, one tab per address", async () => {
  const opened = await harness.invoke("open_workspace", { id: ws });
  assert.equal(opened.ok, true, opened.error);
  try {
    const page = `chrome-extension://${ID}/app.html`;
    const made = await harness.invoke("open_extension_page_window", { workspaceId: ws, url: page });
    assert.equal(made.ok, true, made.error);
    const label = `extwin_${ws.replace(/-/g, "_")}_${createHash("sha256").update(page).digest("hex").slice(0, 20)}`;
    const link = "https://docs.example/shared";
    const tabsAt = async (url) => (await harness.invoke("get_tabs", { workspaceId: ws })).value.filter((t) => t.url === url).length;
    await until(async () => (await harness.engine(label, "page-new-window", { url: link, gesture: true })).ok, "the page window");
    await until(async () => (await tabsAt(link)) === 1, "the link's tab");
    // The same address again focuses that tab; a browser-internal one opens nothing.
    assert.equal((await harness.engine(label, "page-new-window", { url: link, gesture: true })).ok, true);
    assert.equal((await harness.engine(label, "page-new-window", { url: "chrome://settings", gesture: true })).ok, true);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await tabsAt(link), 1);
    assert.equal(await tabsAt("chrome://settings"), 0);
  } finally {
    await harness.invoke("close_workspace", { workspaceId: ws });
  }
});
