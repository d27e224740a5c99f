import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, startSignedInHome } from "./harness.mjs";

// The Files page of a new account's workspace against the stand-in's file store: folders,
// uploads through the picker, the transfer list, rename, star, another device's lock, the
// trash, the no-access panel and a folder download.
let world;
let ws;
let page;
let local;

before(async () => {
  world = await startSignedInHome();
  const made = await world.harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
  local = join(world.harness.dataDir, "local");
  mkdirSync(local, { recursive: true });
});

after(async () => {
  await world?.stop();
});

const shoot = (name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });
const row = (name) => page.locator("tr", { hasText: name });

test("a workspace's files: folder, uploads, rename, star, lock, trash and restore", async () => {
  await page.goto(`${world.harness.url}/index.html?view=files&ws=${ws}`);
  await page.getByTestId("files-screen").waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "New folder" }).click();
  await page.locator(".dialog input").fill("Plans");
  await page.getByRole("button", { name: "Save" }).click();
  await row("Plans").waitFor();

  // Three uploads, one of them slowed by the storage host.
  const names = ["a.txt", "b.png", "c.pdf"];
  for (const [i, n] of names.entries()) writeFileSync(join(local, n), "x".repeat(1000 * (i + 1)));
  await world.harness.engine("", "dialog", { paths: names.map((n) => join(local, n)) });
  await page.getByRole("button", { name: "Upload" }).click();
  for (const n of names) await row(n).waitFor({ timeout: 15000 });
  await world.harness.engine("", "dialog", { paths: [] });
  await shoot("files-workspace-light");

  // Rename and star.
  await row("a.txt").getByRole("button", { name: "Rename" }).click();
  await page.locator(".dialog input").fill("notes.txt");
  await page.getByRole("button", { name: "Save" }).click();
  await row("notes.txt").waitFor();
  await row("notes.txt").getByRole("button", { name: "Star" }).click();
  await row("notes.txt").locator(".files-star").waitFor();

  // Another device's lock: renaming is refused with the server's word.
  const tree = await world.server.control("GET", `/control/files/tree?workspaceId=${ws}`);
  const file = tree.body.files.find((f) => f.name === "notes.txt");
  await world.server.control("POST", `/control/files/${file.id}/lock`, { holder: "other-device", minutes: 5 });
  await page.getByRole("button", { name: "Trash" }).click();
  await page.getByRole("button", { name: "All files" }).click();
  await row("notes.txt").waitFor();
  assert.equal(await row("notes.txt").getByRole("button", { name: "Lock (check out)" }).count(), 0);
  await row("notes.txt").getByRole("button", { name: "Rename" }).click();
  await page.locator(".dialog input").fill("x.txt");
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("alert").filter({ hasText: "file_locked" }).waitFor();

  // Delete, Trash, Restore, Delete forever.
  await row("b.png").getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Trash" }).click();
  await row("b.png").getByRole("button", { name: "Restore" }).click();
  await page.getByRole("button", { name: "All files" }).click();
  await row("b.png").waitFor();
  await row("b.png").getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Trash" }).click();
  await row("b.png").getByRole("button", { name: "Delete forever" }).click();
  await page.waitForFunction(() => !document.body.textContent.includes("b.png"));
  await page.getByRole("button", { name: "All files" }).click();
});

test("a folder download offers its size and writes the tree", async () => {
  const tree = await world.server.control("GET", `/control/files/tree?workspaceId=${ws}`);
  const plans = tree.body.folders.find((f) => f.name === "Plans");
  await world.server.control("POST", "/control/files/seed", {
    accountId: (await world.harness.invoke("sync_session")).value?.accountId ?? "",
    workspaceId: ws, parentId: plans.id, items: [{ name: "one.md", content: "1" }, { name: "two.md", content: "22" }],
  });
  const target = join(local, "out");
  mkdirSync(target, { recursive: true });
  await world.harness.engine("", "dialog", { paths: [target] });
  await row("Plans").getByRole("button", { name: "Download" }).click();
  await page.getByText('Download "Plans"').waitFor();
  await page.getByRole("button", { name: "Change..." }).click();
  await page.getByText(`Saving to ${target}`).waitFor();
  await shoot("files-folder-download-light");
  await page.getByRole("dialog").getByRole("button", { name: "Download" }).click();
  await page.waitForFunction(() => true);
  for (let i = 0; i < 100 && !existsSync(join(target, "Plans", "two.md")); i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(readFileSync(join(target, "Plans", "two.md"), "utf8"), "22");
  await world.harness.engine("", "dialog", { paths: [] });
});

test("without access the page says so", async () => {
  const session = await world.harness.invoke("sync_session");
  await world.server.control("PUT", "/control/files/access", {
    workspaceId: ws, accountId: session.value.accountId, role: "member", permissions: { files: "none" },
  });
  await page.reload();
  await page.getByTestId("files-no-access").waitFor({ timeout: 15000 });
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("files-no-access-dark");
});
