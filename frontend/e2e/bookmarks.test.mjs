import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, screenshotDir, until } from "./harness.mjs";
import { openWorld, testWorld } from "./world.mjs";

// The bookmark manager, the toolbar's bar and menus, the import dialog, the rail's pinned
// sites and the new-tab page, over a harness workspace.
const world = openWorld("program");
let harness;
let ws;
let other;

const MARKUP = `<img src=x onerror="window.__owned=1"> Tags & <b>bold</b>`;

const value = async (name, args) => {
  const r = await harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
};
const tree = () => value("list_bookmark_tree", { workspaceId: ws });
const nodeTitled = async (title) => (await tree()).find((n) => n.title === title);
// Icons the engine has none of answer 404 (the letter's cue); nothing else may fail.
const realErrors = (b) => b.errors.filter((e) => !/status of 404/.test(e));

// A Chrome profile the import reads: 12 web bookmarks in 2 folders, and two skipped items.
function writeChromeProfile(dataDir = harness.dataDir) {
  const root = join(dataDir, "config", "google-chrome");
  mkdirSync(join(root, "Default"), { recursive: true });
  writeFileSync(join(root, "Local State"), JSON.stringify({ profile: { info_cache: { Default: { name: "Work" } } } }));
  const url = (name, u) => ({ type: "url", name, url: u });
  const bookmarks = {
    roots: {
      bookmark_bar: {
        type: "folder",
        children: [
          url("Tracker", "https://tracker.example/"),
          url("Wiki", "https://wiki.example/"),
          url("Calendar", "https://calendar.example/"),
          url("Settings", "chrome://settings"),
          { type: "folder", name: "News", children: [url("Daily", "https://daily.example/"), url("Weekly", "https://weekly.example/"), url("Monthly", "https://monthly.example/")] },
          url("Mail", "https://mail.example/"),
        ],
      },
      other: {
        type: "folder",
        children: [
          { type: "folder", name: "Recipes", children: [url("Soup", "https://soup.example/"), url("Bread", "https://bread.example/"), url("Cake", "https://cake.example/")] },
          url("Shop", "https://shop.example/"),
          url("Files", "ftp://files.example/"),
          url("Maps", "https://maps.example/"),
        ],
      },
    },
  };
  writeFileSync(join(root, "Default", "Bookmarks"), JSON.stringify(bookmarks));
}

before(async () => {
  ({ harness } = await world.ready);
  ws = (await value("create_workspace", { input: { name: "Research", colour: "#1D9E75" } })).id;
  other = (await value("create_workspace", { input: { name: "Sales", colour: "#D85A30" } })).id;
  await value("open_workspace", { id: ws });
  for (const [url, title] of [
    ["https://alpha.example/", "Alpha"],
    ["https://beta.example/", "Beta"],
    ["https://gamma.example/", MARKUP],
  ]) assert.equal(await value("toggle_bookmark", { workspaceId: ws, url, title }), true);
  writeChromeProfile();
});

test("bookmark manager: new folder, drag into it, own subfolder refused, delete, search, import", async () => {
  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      const { page } = b;
      await page.goto(`${harness.url}/index.html?view=bookmarks&ws=${ws}`);
      await page.getByTestId("bookmark-manager").waitFor();
      // A page's name is text, never markup.
      await page.getByText(MARKUP, { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      await page.screenshot({ path: join(screenshotDir, `bookmarks-manager-${scheme}.png`) });
      if (scheme === "dark") {
        await page.getByTitle("Import bookmarks from Chrome or Edge").click();
        await page.getByTestId("import-bookmarks").getByText("Google Chrome · Default").waitFor();
        await page.screenshot({ path: join(screenshotDir, `bookmarks-import-${scheme}.png`) });
        assert.deepEqual(realErrors(b), []);
        continue;
      }

      // A new folder goes straight into renaming.
      await page.getByTitle("New folder in Bookmarks bar").click();
      const name = page.getByLabel("Name", { exact: true });
      await name.waitFor();
      assert.equal(await name.inputValue(), "New folder");
      await name.fill("Reading");
      await name.press("Enter");
      await until(async () => (await nodeTitled("Reading"))?.kind === "folder", "the folder renamed");
      const reading = await nodeTitled("Reading");
      const row = (id) => page.locator(`[data-node-id="${id}"]`);
      await row(reading.id).waitFor();

      // Alpha dragged onto the folder's middle goes into it.
      const alpha = await nodeTitled("Alpha");
      const drag = async (fromId, toId) => {
        const a = await row(fromId).boundingBox();
        const t = await row(toId).boundingBox();
        // Pressed on the grip, clear of the row's buttons.
        await page.mouse.move(a.x + 13, a.y + a.height / 2);
        await page.mouse.down();
        await page.mouse.move(a.x + 13, a.y + a.height / 2 + 10, { steps: 3 });
        await page.mouse.move(t.x + 60, t.y + t.height / 2, { steps: 6 });
        await page.getByText("release over the bar to pin it", { exact: false }).waitFor();
        await page.mouse.up();
        await page.getByText("Drag to reorder · move items between the bar and folders").waitFor();
      };
      await drag(alpha.id, reading.id);
      await until(async () => (await nodeTitled("Alpha"))?.parentId === reading.id, "Alpha in the folder");

      // A folder never goes into its own subfolder.
      const inner = await value("create_bookmark_folder", { workspaceId: ws, parentId: reading.id, title: "Inner" });
      await row(reading.id).getByRole("button", { name: "Expand" }).click();
      await row(inner.id).waitFor();
      await page.screenshot({ path: join(screenshotDir, "bookmarks-manager-open-light.png") });
      await drag(reading.id, inner.id);
      // One more change afterwards: its event comes after any move the drop had sent.
      await value("rename_bookmark", { workspaceId: ws, id: alpha.id, title: "Alpha" });
      assert.equal((await nodeTitled("Reading")).parentId, "bar");
      assert.equal((await nodeTitled("Inner")).parentId, reading.id);

      // Deleting a folder asks first and takes its contents.
      await row(reading.id).hover();
      await row(reading.id).getByRole("button", { name: "Delete" }).click();
      const confirm = page.getByRole("alertdialog");
      await confirm.getByText("“Reading” and everything inside it will be permanently deleted.").waitFor();
      await confirm.getByRole("button", { name: "Delete" }).click();
      await until(async () => !(await tree()).some((n) => ["Reading", "Inner", "Alpha"].includes(n.title)), "the folder and its contents gone");
      await row(reading.id).waitFor({ state: "detached" });

      // Search lists bookmarks only.
      await page.getByPlaceholder("Search bookmarks").fill("Inner");
      await page.getByText("No bookmarks match “Inner”.").waitFor();
      await page.getByPlaceholder("Search bookmarks").fill("BETA.example");
      await until(async () => (await page.getByTestId("bmm-bookmark-row").count()) === 1, "one match");
      await page.getByPlaceholder("Search bookmarks").fill("");

      // Import into a workspace that has bookmarks: bar items on the bar, the rest in a dated folder.
      await page.getByTitle("Import bookmarks from Chrome or Edge").click();
      const dialog = page.getByTestId("import-bookmarks");
      await dialog.getByText("We detected these browsers on this computer").waitFor();
      await dialog.getByText("Only bookmarks are read - never passwords, history, or open tabs.", { exact: false }).waitFor();
      await dialog.getByRole("button", { name: /Work/ }).click();
      await dialog.getByText("Imported 12 bookmarks in 3 folders.").waitFor();
      await page.screenshot({ path: join(screenshotDir, "bookmarks-imported-light.png") });
      await dialog.getByRole("button", { name: "Done" }).click();
      await page.getByText("Imported from Chrome · Work", { exact: false }).waitFor();
      assert.deepEqual(realErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

test("toolbar: the bar on the new-tab page, folder menu, overflow, Bookmarks menu, Ctrl+D", async () => {
  for (const scheme of ["light", "dark"]) {
    await value("create_tab", { workspaceId: ws, url: "zorvane://newtab" });
    await until(async () => (await value("get_tabs", { workspaceId: ws })).some((t) => t.isActive && t.url === "zorvane://newtab"), "the new-tab page active");
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      const { page } = b;
      await page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
      await page.getByTestId("workspace-toolbar").waitFor();
      const news = page.getByTestId("bm-folder").filter({ hasText: "News" });
      await news.waitFor();
      await news.click();
      const menu = page.getByTestId("bookmark-folder-menu");
      await menu.getByText("Weekly").waitFor();
      await page.screenshot({ path: join(screenshotDir, `bookmarks-bar-menu-${scheme}.png`), clip: { x: 0, y: 0, width: 1280, height: 260 } });
      await page.locator(".chrome-menu-layer").click({ position: { x: 1200, y: 600 } });
      await menu.waitFor({ state: "detached" });

      // A narrow window hides the tail behind "»", its tooltip counting the hidden items.
      await page.setViewportSize({ width: 560, height: 400 });
      const more = page.locator(".bm-more");
      await more.waitFor();
      assert.match(await more.getAttribute("title"), /^\d+ more bookmarks?$/);
      await more.click();
      await menu.waitFor();
      await page.screenshot({ path: join(screenshotDir, `bookmarks-overflow-${scheme}.png`), clip: { x: 0, y: 0, width: 560, height: 400 } });
      if (scheme === "dark") {
        await page.locator(".chrome-menu-layer").click({ position: { x: 500, y: 380 } });
        assert.deepEqual(realErrors(b), []);
        continue;
      }
      // A wider window fits everything: the overflow and its menu go.
      await page.setViewportSize({ width: 1280, height: 800 });
      await more.waitFor({ state: "detached" });
      await menu.waitFor({ state: "detached" });

      // The Bookmarks menu renames (blank keeps the old title) and opens.
      await page.locator('[aria-haspopup="menu"]', { hasText: "Bookmarks" }).click();
      const bm = page.getByTestId("bookmarks-menu");
      const beta = bm.getByTestId("bookmarks-menu-entry").filter({ hasText: "Beta" });
      await beta.hover();
      await beta.getByRole("button", { name: "Rename" }).click();
      await bm.getByLabel("Bookmark name").fill("Beta notes");
      await bm.getByLabel("Bookmark name").press("Enter");
      await until(async () => (await value("list_bookmarks", { workspaceId: ws })).some((e) => e.title === "Beta notes"), "the rename");
      await bm.getByText("Beta notes").click();
      // Over the new-tab page the address opens in its place.
      await until(async () => (await value("get_tabs", { workspaceId: ws })).some((t) => t.isActive && t.url === "https://beta.example/"), "the bookmark opened in the tab");
      await bm.waitFor({ state: "detached" });

      // Ctrl+D removes the shown page's bookmark; again adds it back.
      await page.getByTitle("Remove bookmark").waitFor();
      await page.keyboard.press("Control+d");
      await until(async () => (await value("is_bookmarked", { workspaceId: ws, url: "https://beta.example/" })) === false, "the star cleared");
      await page.keyboard.press("Control+d");
      await until(async () => (await value("is_bookmarked", { workspaceId: ws, url: "https://beta.example/" })) === true, "the star set");
      await page.getByTitle("Remove bookmark").waitFor();
      assert.deepEqual(realErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

test("rail: add, drag, edit with a scheme-less address, send, delete", async () => {
  await value("add_sticky", { workspaceId: ws, name: "Docs", url: "https://docs.example/", icon: null });
  await value("add_sticky", { workspaceId: ws, name: MARKUP, url: "https://markup.example/", icon: null });
  await value("add_sticky", { workspaceId: ws, name: "Chat", url: "https://chat.example/", icon: null });
  const list = () => value("list_stickies", { workspaceId: ws });
  await value("create_tab", { workspaceId: ws, url: "https://pin.example/start" });
  await until(async () => (await value("get_tabs", { workspaceId: ws })).some((t) => t.isActive && t.url === "https://pin.example/start"), "the page to pin active");
  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      const { page } = b;
      await page.goto(`${harness.url}/index.html?view=stickies&ws=${ws}`);
      const tiles = page.getByTestId("rail-sticky");
      await until(async () => (await tiles.count()) === (await list()).length, "the tiles");
      if (scheme === "dark") {
        await page.screenshot({ path: join(screenshotDir, `rail-stickies-${scheme}.png`), clip: { x: 0, y: 0, width: 300, height: 420 } });
        await tiles.first().click({ button: "right" });
        await page.getByTestId("sticky-menu").waitFor();
        await page.screenshot({ path: join(screenshotDir, `rail-sticky-menu-${scheme}.png`), clip: { x: 0, y: 0, width: 300, height: 420 } });
        assert.deepEqual(realErrors(b), []);
        continue;
      }
      // "Add a Sticky" pins the active tab's page under a name made from it.
      const before = (await list()).length;
      await page.getByRole("button", { name: "Add a Sticky" }).click();
      await until(async () => (await list()).length === before + 1, "the added sticky");
      const added = (await list()).at(-1);
      assert.equal(added.url, "https://pin.example/start");
      await until(async () => (await tiles.count()) === before + 1, "its tile");
      await page.screenshot({ path: join(screenshotDir, `rail-stickies-${scheme}.png`), clip: { x: 0, y: 0, width: 300, height: 420 } });

      // The first tile dragged below the last goes to the end.
      const ids = (await list()).map((s) => s.id);
      const first = await tiles.first().boundingBox();
      const last = await tiles.last().boundingBox();
      await page.mouse.move(first.x + 17, first.y + 17);
      await page.mouse.down();
      await page.mouse.move(first.x + 17, first.y + 30, { steps: 3 });
      await page.mouse.move(last.x + 17, last.y + last.height + 4, { steps: 6 });
      await page.getByTestId("rail-drop-bar").waitFor();
      await page.mouse.up();
      await until(async () => JSON.stringify((await list()).map((s) => s.id)) === JSON.stringify([...ids.slice(1), ids[0]]), "the new order");

      // Edit: an address typed without a scheme is stored with https.
      await page.getByRole("button", { name: "Docs", exact: true }).click({ button: "right" });
      const menu = page.getByTestId("sticky-menu");
      await menu.getByRole("menuitem", { name: "Edit" }).click();
      const editor = page.getByTestId("sticky-editor");
      await editor.getByLabel("URL").fill("docs.example.org/start");
      await editor.getByRole("button", { name: "Save" }).click();
      await until(async () => (await list()).some((s) => s.url === "https://docs.example.org/start"), "the edited address");
      await editor.waitFor({ state: "detached" });

      // Send to the other workspace, then delete another.
      // Tiles are picked by id: the rail redraws after each change, so "the first" may
      // still be the one just moved away.
      const tile = (id) => page.locator(`[data-sticky-id="${id}"]`);
      const sentId = (await list())[0].id;
      await tile(sentId).click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Send to workspace" }).click();
      await menu.getByRole("menuitem", { name: "Sales" }).click();
      await until(async () => (await value("list_stickies", { workspaceId: other })).some((s) => s.id === sentId), "the sticky in Sales");
      await tile(sentId).waitFor({ state: "detached" });
      const gone = (await list())[0].id;
      await tile(gone).click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Delete" }).click();
      await until(async () => !(await list()).some((s) => s.id === gone), "the deleted sticky");
      assert.deepEqual(realErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

test("new-tab page: stickies, bookmarks, one recent tile per host, the private notice", async () => {
  const built = await harness.engine("", "build", {
    windowLabel: "main", windowId: ws, workspaceId: ws, tabId: "tab-newtab", url: "https://start.example/",
  });
  assert.equal(built.ok, true, built.error);
  for (const [url, title] of [["https://news.example/a", "News A"], ["https://news.example/b", "News B"], ["https://blog.example/", "Blog"]]) {
    await harness.engine(built.value, "uri", { url });
    await harness.engine(built.value, "title", { title });
  }
  await until(async () => (await value("list_history", { workspaceId: ws })).length >= 3, "history rows");
  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      const { page } = b;
      await page.goto(`${harness.url}/index.html?view=newtab&ws=${ws}`);
      await page.getByRole("heading", { name: "Research" }).waitFor();
      const recent = page.getByTestId("newtab-recent");
      await recent.getByText("News B").waitFor();
      assert.equal(await recent.getByText("News A").count(), 0);
      await page.getByTestId("newtab-stickies").getByText("Docs").waitFor();
      await page.getByTestId("newtab-bookmarks").getByText(MARKUP, { exact: true }).waitFor();
      await page.screenshot({ path: join(screenshotDir, `newtab-${scheme}.png`) });

      await page.goto(`${harness.url}/index.html?view=newtab&ws=${ws}&private=1`);
      await page.getByText("You're browsing privately").waitFor();
      await page.getByTestId("newtab-stickies").waitFor();
      assert.equal(await page.getByTestId("newtab-recent").count(), 0);
      await page.screenshot({ path: join(screenshotDir, `newtab-private-${scheme}.png`) });
      assert.deepEqual(realErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

test("new workspace: a chosen profile is imported into the workspace made", async (t) => {
  const home = await testWorld(t, "one", { prepare: (h) => writeChromeProfile(h.dataDir) });
  const { page } = home.b;
  await page.getByRole("button", { name: "Add Workspace" }).click();
  const dialog = page.getByRole("dialog", { name: "New workspace" });
  await dialog.getByLabel("Name").fill("Imported");
  await dialog.getByRole("button", { name: "Import bookmarks from a browser" }).click();
  const picker = page.getByTestId("import-bookmarks");
  await picker.getByRole("button", { name: /Work/ }).click();
  await picker.waitFor({ state: "detached" });
  await dialog.getByText("Import from Chrome · Work").waitFor();
  await page.screenshot({ path: join(screenshotDir, "new-workspace-bookmarks-light.png") });
  // Nothing is imported before the workspace exists.
  assert.equal((await home.harness.invoke("list_workspaces")).value.length, 0);
  await dialog.getByRole("button", { name: "Create workspace" }).click();
  await dialog.waitFor({ state: "detached" });
  const made = (await home.harness.invoke("list_workspaces")).value.find((w) => w.name === "Imported");
  const nodes = (await home.harness.invoke("list_bookmark_tree", { workspaceId: made.id })).value;
  assert.equal(nodes.filter((n) => n.kind === "bookmark").length, 12);
  assert.deepEqual(nodes.filter((n) => n.kind === "folder").map((n) => n.title).sort(), ["News", "Recipes"]);
  assert.deepEqual(realErrors(home.b), []);
});

// Escape closes the toolbar's bookmark dropdowns, as its other menus close: one left open
// would spend the next click on closing it. In the rename box it only ends the rename.
test("toolbar: Escape closes the Bookmarks menu and a bar folder's menu", async () => {
  await value("create_tab", { workspaceId: ws, url: "zorvane://newtab" });
  await until(async () => (await value("get_tabs", { workspaceId: ws })).some((t) => t.isActive && t.url === "zorvane://newtab"), "the new-tab page active");
  const b = await startBrowser(harness);
  try {
    const { page } = b;
    await page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await page.getByTestId("workspace-toolbar").waitFor();
    const button = page.locator('[aria-haspopup="menu"]', { hasText: "Bookmarks" });
    const bm = page.getByTestId("bookmarks-menu");
    await button.click();
    await bm.waitFor();
    await page.keyboard.press("Escape");
    await bm.waitFor({ state: "detached" });

    await button.click();
    const entry = bm.getByTestId("bookmarks-menu-entry").first();
    await entry.hover();
    await entry.getByRole("button", { name: "Rename" }).click();
    await bm.getByLabel("Bookmark name").press("Escape");
    await bm.getByLabel("Bookmark name").waitFor({ state: "detached" });
    assert.equal(await bm.isVisible(), true, "the menu stays after the rename's Escape");
    await page.keyboard.press("Escape");
    await bm.waitFor({ state: "detached" });

    await page.getByTestId("bm-folder").filter({ hasText: "News" }).click();
    const menu = page.getByTestId("bookmark-folder-menu");
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.deepEqual(realErrors(b), []);
  } finally {
    await b.close();
  }
});
