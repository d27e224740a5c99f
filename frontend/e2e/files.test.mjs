import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The Files page of a new account's workspace against the stand-in's file store: folders,
// uploads through the pickers and by dropping, the transfer list and its cancel, dragging
// into a folder, the context menu (rename, lock, delete, copy), another device's lock, the
// trash, the image preview, folder downloads and the no-access panel.
const world = openWorld("one");
let ws;
let page;
let local;
let account;

before(async () => {
  await world.ready;
  const made = await world.harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
  local = join(world.harness.dataDir, "local");
  mkdirSync(local, { recursive: true });
  account = (await world.harness.invoke("sync_session")).value?.accountId ?? "";
});

const shoot = (name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });
const exact = (name) => new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const row = (name) => page.locator("tr.files-row").filter({ has: page.locator(".files-name", { hasText: exact(name) }) });
const menuItem = (label) => page.getByRole("menuitem", { name: label, exact: true });
const tree = async (workspaceId = ws) => (await world.server.control("GET", `/control/files/tree?workspaceId=${workspaceId}`)).body;
const settings = (s) => world.server.control("PUT", "/control/files/settings", s);
const dialogAnswer = (paths) => world.harness.engine("", "dialog", { paths });
const prompt = async (name, action) => {
  await page.getByPlaceholder("e.g. Client Deliverables").fill(name);
  await page.getByTestId("files-prompt").getByRole("button", { name: action }).click();
};
const localFile = (name, bytes) => {
  const p = join(local, name);
  writeFileSync(p, bytes);
  return p;
};
// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

test("a new user opens Files from the home rail, then the workspace's Files tab", async () => {
  // All workspaces: each workspace's root is a folder of the first level.
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Files", exact: true }).click();
  await page.getByTestId("files-screen").waitFor({ timeout: patience });
  await page.getByText("All workspaces").waitFor();
  await row("Acme").waitFor({ timeout: patience });
  await shoot("files-all-workspaces-light");
  await row("Acme").dblclick();
  await page.getByText("This folder is empty — drop files here, or use Upload.").waitFor({ timeout: patience });

  // The open workspace's toolbar has a Files button, which opens the page in a tab.
  const opened = await world.harness.invoke("open_workspace", { id: ws });
  assert.equal(opened.ok, true, opened.error);
  await page.goto(`${world.harness.url}/index.html?view=toolbar&ws=${ws}`);
  await page.getByTestId("workspace-toolbar").waitFor({ timeout: patience });
  await page.getByRole("button", { name: "Files", exact: true }).click();
  await until(
    async () => ((await world.harness.invoke("get_tabs", { workspaceId: ws })).value ?? []).some((t) => t.url === "zorvane://files"),
    "the Files tab",
  );
});

test("new folder and uploads through the picker, one slowed, and a cancelled batch", async () => {
  await page.goto(`${world.harness.url}/index.html?view=files&ws=${ws}`);
  await page.getByTestId("files-screen").waitFor({ timeout: patience });
  await page.getByText("This folder is empty — drop files here, or use Upload.").waitFor();
  await page.getByRole("button", { name: "New folder" }).click();
  await prompt("Plans", "Create folder");
  await row("Plans").waitFor();

  // Three uploads; the storage host is slowed so the big one shows its progress.
  // Big enough that the socket buffers hold only part of it, so the progress is the host's.
  const paths = [localFile("a.txt", "a".repeat(1000)), localFile("pic.png", PNG), localFile("big.bin", Buffer.alloc(30_000_000, 7))];
  await settings({ bytesPerSecond: 8_000_000 });
  await dialogAnswer(paths);
  await page.getByRole("button", { name: "Upload" }).click();
  await menuItem("Files…").click();
  const transfers = page.locator(".files-transfers");
  await transfers.getByText(/^[3-6]\d%$/).waitFor({ timeout: patience });
  await shoot("files-uploading-light");
  for (const n of ["a.txt", "pic.png", "big.bin"]) await row(n).waitFor({ timeout: patience });
  await transfers.waitFor({ state: "detached", timeout: patience });

  // Five uploads; cancelling the second starts none of the rest.
  const five = [1, 2, 3, 4, 5].map((i) => localFile(`batch${i}.bin`, Buffer.alloc(20_000_000, i)));
  await dialogAnswer(five);
  await page.getByRole("button", { name: "Upload" }).click();
  await menuItem("Files…").click();
  const second = transfers.getByTestId("files-transfer").filter({ hasText: "batch2.bin" });
  await second.waitFor({ timeout: patience });
  await second.getByRole("button", { name: "Cancel upload" }).click();
  await second.waitFor({ state: "detached" });
  await settings({ bytesPerSecond: 0 });
  await row("batch1.bin").waitFor({ timeout: patience });
  const names = (await tree()).files.filter((f) => !f.pending).map((f) => f.name);
  assert.ok(names.includes("batch1.bin"));
  for (const n of ["batch2.bin", "batch3.bin", "batch4.bin", "batch5.bin"]) assert.ok(!names.includes(n), n);
  assert.equal(await page.getByRole("alert").count(), 0, "a cancel shows no error");
  await dialogAnswer([]);
});

test("a picked folder and a dropped folder keep their structure", async () => {
  mkdirSync(join(local, "Project", "src", "deep"), { recursive: true });
  writeFileSync(join(local, "Project", "readme.md"), "hi");
  writeFileSync(join(local, "Project", "src", "deep", "main.c"), "int main;");
  await dialogAnswer([join(local, "Project")]);
  await page.getByRole("button", { name: "Upload" }).click();
  await menuItem("Folder…").click();
  await row("Project").waitFor({ timeout: patience });
  await until(async () => (await tree()).files.some((f) => f.name === "main.c" && !f.pending), "main.c");
  const t = await tree();
  const folder = (name) => t.folders.find((f) => f.name === name);
  assert.equal(folder("deep").parentId, folder("src").id);
  assert.equal(folder("src").parentId, folder("Project").id);
  assert.equal(t.files.find((f) => f.name === "main.c").folderId, folder("deep").id);

  mkdirSync(join(local, "Dropped", "inner"), { recursive: true });
  writeFileSync(join(local, "Dropped", "inner", "note.txt"), "n");
  const loose = localFile("loose.txt", "l");
  const r = await world.harness.engine("main", "file-drop", { paths: [join(local, "Dropped"), loose] });
  assert.equal(r.ok, true, JSON.stringify(r));
  await row("Dropped").waitFor({ timeout: patience });
  await row("loose.txt").waitFor({ timeout: patience });
  await until(async () => (await tree()).files.some((f) => f.name === "note.txt" && !f.pending), "note.txt");
  await dialogAnswer([]);
});

test("drag into a folder, rename, star, lock, and another device's lock", async () => {
  // Dragging a file onto a folder row moves it there.
  const from = await row("a.txt").boundingBox();
  const to = await row("Plans").boundingBox();
  await page.mouse.move(from.x + 60, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 70, from.y + from.height / 2 + 5, { steps: 3 });
  await page.getByText("Move 1 item").waitFor();
  await page.mouse.move(to.x + 80, to.y + to.height / 2, { steps: 8 });
  await shoot("files-dragging-light");
  await page.mouse.up();
  await row("a.txt").waitFor({ state: "detached" });
  const plans = (await tree()).folders.find((f) => f.name === "Plans");
  assert.equal((await tree()).files.find((f) => f.name === "a.txt").folderId, plans.id);

  // Rename through the row's menu, star, and lock.
  const more = row("pic.png").getByRole("button", { name: "More" });
  await more.click();
  // No hint of the page shows over the open menu, and it comes back when the menu goes.
  await menuItem("Open").waitFor();
  await until(async () => (await more.getAttribute("title")) === "", "the row's hint put aside");
  assert.equal(await menuItem("Open").getAttribute("title"), null);
  await menuItem("Rename").click();
  await prompt("photo.png", "Rename");
  await row("photo.png").waitFor();
  await until(async () => (await row("photo.png").getByRole("button", { name: "More" }).getAttribute("title")) === "More", "the hint back");
  await row("photo.png").hover();
  await row("photo.png").getByRole("button", { name: "Star" }).click();
  await row("photo.png").getByRole("button", { name: "Unstar" }).waitFor();
  await row("photo.png").click({ button: "right" });
  await menuItem("Lock (check out)").click();
  await row("photo.png").locator('[title="Checked out by you"]').waitFor();

  // The image preview in the selection card.
  await row("photo.png").click();
  const preview = page.getByTestId("files-selection").locator("img.files-preview");
  await preview.waitFor({ timeout: patience });
  await page.waitForFunction(() => document.querySelector("img.files-preview")?.naturalWidth === 1);

  // Another device's lock: no lock entry, and none of the changes the lock refuses.
  const big = (await tree()).files.find((f) => f.name === "big.bin");
  await world.server.control("POST", `/control/files/${big.id}/lock`, { holder: "other-device", minutes: 5 });
  await page.getByRole("button", { name: "Starred" }).click();
  await page.getByRole("button", { name: "All files" }).click();
  await row("big.bin").locator('[title="Locked on another device"]').waitFor();
  await row("big.bin").click({ button: "right" });
  await menuItem("Copy to another workspace…").waitFor();
  for (const label of ["Lock (check out)", "Unlock", "Replace…", "Rename", "Delete"]) assert.equal(await menuItem(label).count(), 0, label);
  await page.locator("body").dispatchEvent("mousedown");
  await page.getByRole("menu").waitFor({ state: "detached" });
  await shoot("files-workspace-light");
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("files-workspace-dark");
  await page.emulateMedia({ colorScheme: "light" });
});

test("delete, Trash, Restore and Delete forever", async () => {
  await page.reload();
  await row("batch1.bin").waitFor({ timeout: patience });
  await row("batch1.bin").click({ button: "right" });
  await menuItem("Delete").click();
  await page.getByText('Delete "batch1.bin"?').waitFor();
  await page.getByTestId("files-confirm").getByRole("button", { name: "Delete" }).click();
  await row("batch1.bin").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Trash" }).click();
  await row("batch1.bin").getByRole("button", { name: "Restore" }).click();
  await row("batch1.bin").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "All files" }).click();
  await row("batch1.bin").click();
  await page.keyboard.press("Delete");
  await page.getByText("Delete 1 item?").waitFor();
  await page.getByTestId("files-confirm").getByRole("button", { name: "Delete" }).click();
  await row("batch1.bin").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Trash" }).click();
  await row("batch1.bin").getByRole("button", { name: "Delete forever" }).click();
  await page.getByText(`Permanently delete "batch1.bin"? This can't be undone.`).waitFor();
  await page.getByTestId("files-confirm").getByRole("button", { name: "Delete forever" }).click();
  await row("batch1.bin").waitFor({ state: "detached" });
  assert.ok(!(await tree()).files.some((f) => f.name === "batch1.bin"));
  await page.getByRole("button", { name: "All files" }).click();
  await row("Plans").waitFor();
});

test("folder downloads: the large offer, a whole tree, and a partial one", async () => {
  const root = (await tree()).folders.find((f) => f.root);
  const seed = (parentId, items) => world.server.control("POST", "/control/files/seed", { accountId: account, workspaceId: ws, parentId, items });
  const [bigFolder, four] = (await seed(root.id, [{ name: "Big", folder: true }, { name: "Four", folder: true }])).body.items;
  await seed(bigFolder.id, [{ name: "video.mp4", size: 60 * 1024 * 1024 }]);
  await seed(four.id, ["one.md", "two.md", "three.md", "four.md"].map((name) => ({ name, content: name })));
  await page.reload();

  // Over 50 MiB: the large-download title.
  await row("Big").click({ button: "right" });
  await menuItem("Download").click();
  await page.getByText("This is a large download").waitFor({ timeout: patience });
  await page.getByText("1 file, about 60 MB in total, saved as a folder with its structure intact.").waitFor();
  await shoot("files-large-download-light");
  await page.getByTestId("files-offer").getByRole("button", { name: "Cancel" }).click();

  // One of four fails on the storage host: the summary names it.
  const target = join(local, "out");
  mkdirSync(target, { recursive: true });
  await row("Four").click();
  await page.locator(".files-add").getByRole("button", { name: "Download" }).click();
  await page.getByText('Download "Four"').waitFor({ timeout: patience });
  await dialogAnswer([target]);
  await page.getByRole("button", { name: "Change..." }).click();
  await page.getByTestId("files-offer").getByText(target).waitFor();
  await world.server.control("POST", "/control/faults", { route: "GET /blob/{token}", status: 500, times: 1 });
  await page.getByTestId("files-offer").getByRole("button", { name: "Download" }).click();
  await page.getByRole("alert").filter({ hasText: /^Downloaded 3 of 4 files\. Couldn't fetch: [a-z]+\.md\.$/ }).waitFor({ timeout: patience });
  const written = ["one.md", "two.md", "three.md", "four.md"].filter((n) => existsSync(join(target, "Four", n)));
  assert.equal(written.length, 3);
  for (const n of written) assert.equal(readFileSync(join(target, "Four", n), "utf8"), n);
  await shoot("files-partial-download-light");
  await dialogAnswer([]);
});

test("copy a file to another workspace's folder", async () => {
  const other = await world.harness.invoke("create_workspace", { input: { name: "Beta", colour: "#1a8248" } });
  assert.equal(other.ok, true, other.error);
  const beta = other.value.id;
  const root = await world.harness.invoke("cfm_ensure_root", { workspaceId: beta, name: "Beta" });
  assert.equal(root.ok, true, root.error);
  await world.harness.invoke("cfm_create_folder", { workspaceId: beta, parentId: root.value.folder.id, name: "Inbox" });
  await page.reload();
  await row("loose.txt").click({ button: "right" });
  await menuItem("Copy to another workspace…").click();
  const dialog = page.getByTestId("files-copy");
  await dialog.getByText("Copy 1 file to another workspace").waitFor();
  await dialog.getByText("Pick a destination workspace").waitFor();
  await dialog.getByRole("button", { name: /Beta/ }).click();
  await dialog.getByText("Open a folder to copy into").waitFor();
  await dialog.locator(".files-copy-list").getByRole("button", { name: /Beta/ }).click();
  await dialog.getByRole("button", { name: /Inbox/ }).click();
  await dialog.getByText('Into Beta / "Inbox"').waitFor();
  await shoot("files-copy-light");
  await dialog.getByRole("button", { name: "Copy here" }).click();
  await dialog.waitFor({ state: "detached", timeout: patience });
  const betaTree = await tree(beta);
  const inbox = betaTree.folders.find((f) => f.name === "Inbox");
  assert.ok(betaTree.files.some((f) => f.name === "loose.txt" && f.folderId === inbox.id), JSON.stringify(betaTree));
});

test("the grid view, and without access the page says so", async () => {
  await page.getByRole("button", { name: "Grid view" }).click();
  await page.locator(".files-tile").first().waitFor();
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("files-grid-dark");
  await page.emulateMedia({ colorScheme: "light" });
  await page.getByRole("button", { name: "List view" }).click();

  const session = await world.harness.invoke("sync_session");
  await world.server.control("PUT", "/control/files/access", {
    workspaceId: ws, accountId: session.value.accountId, role: "member", permissions: { files: "none" },
  });
  await page.reload();
  await page.getByTestId("files-no-access").waitFor({ timeout: patience });
  await page.getByText("Sorry, you don't have access").waitFor();
  await shoot("files-no-access-light");
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("files-no-access-dark");
});

test("Settings › Account: a cropped photo is kept and sent, and removed again", async () => {
  await page.goto(`${world.harness.url}/`);
  await page.getByRole("button", { name: "Account" }).click({ timeout: patience });
  await page.getByRole("menuitem", { name: "Settings" }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByRole("button", { name: "Change…" }).waitFor();
  await dialog.getByTestId("account-photo-input").setInputFiles({ name: "me.png", mimeType: "image/png", buffer: PNG });
  const crop = page.getByTestId("account-photo-crop");
  await crop.getByText("Crop your photo").waitFor();
  await shoot("account-photo-crop-light");
  await crop.getByRole("button", { name: "Use photo" }).click();
  await dialog.getByAltText("Your photo").waitFor();
  const sent = async () => (await world.server.control("GET", "/control/requests?route=POST%20/v1/me/avatar")).body;
  await until(async () => (await sent()).count === 1, "the photo sent");
  const body = JSON.parse((await sent()).requests[0].body);
  assert.match(body.avatar, /^data:image\/jpeg;base64,/);
  const kept = await world.harness.invoke("account_pref_get", { key: "avatar" });
  assert.equal(kept.value, body.avatar);
  await dialog.getByRole("button", { name: "Remove" }).click();
  await until(async () => (await sent()).count === 2, "the removal sent");
  assert.equal(JSON.parse((await sent()).requests[1].body).avatar, null);
});
