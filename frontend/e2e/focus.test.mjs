import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBrowser, screenshotDir, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Where the keyboard goes in the workspace window, hints over menus, and what a tab shows
// when its page cannot be loaded: through the real backend, with the harness playing the
// engine of the tabs' headless views.
const home = openWorld("one", {
  prepare: async (h) => {
    const made = await h.invoke("create_workspace", { input: { name: "Focus", colour: "#534AB7", searchEngine: "duckduckgo" } });
    ws = made.value.id;
  },
});
let harness;
let ws;
let toolbar;

before(async () => {
  ({ harness } = await home.ready);
  assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
  toolbar = await home.startBrowser(harness);
  toolbar.missing = [];
  toolbar.context.on("response", (r) => r.status() === 404 && toolbar.missing.push(r.url()));
  await toolbar.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
  await toolbar.page.getByTestId("workspace-toolbar").waitFor();
});

const engine = async (view, event, args) => {
  const r = await harness.engine(view, event, args);
  assert.equal(r.ok, true, `${event} on ${view}: ${r.error}`);
  return r.value;
};
// Page errors, leaving out the 404s of tab favicons (served once the engine has one).
const pageErrors = (br) => br.errors.filter((e) => !/status of 404/.test(e)).concat(br.missing.filter((u) => !u.includes("/favicon/")));
const viewOf = (tabId) => "tabwv_" + tabId.replaceAll("-", "_");

async function tabs() {
  const r = await harness.invoke("get_tabs", { workspaceId: ws });
  assert.equal(r.ok, true, r.error);
  return r.value;
}
const activeTab = async () => (await tabs()).find((t) => t.isActive);

const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);

test("a new tab from the + button, Ctrl+T or a page's Ctrl+T takes the typing in its address field", async () => {
  const page = toolbar.page;
  const address = page.getByRole("textbox", { name: "Search or enter address" });
  const ways = [
    ["the + button", () => page.getByRole("button", { name: "New tab" }).click()],
    ["Ctrl+T in the toolbar", async () => {
      await page.locator("body").click({ position: { x: 900, y: 300 } });
      await page.keyboard.press("Control+t");
    }],
    // Ctrl+T pressed while the page has the keys: the page's view hands it to the window.
    ["Ctrl+T in the page", async () => {
      await page.locator("body").click({ position: { x: 900, y: 300 } });
      const handled = await engine(viewOf((await activeTab()).id), "key", { keyval: 0x74, ctrl: true });
      assert.equal(handled, true, "the page's Ctrl+T is the window's");
    }],
  ];
  for (const [how, open] of ways) {
    const before = (await tabs()).length;
    await address.fill("https://old.example/");
    await open();
    await until(async () => (await tabs()).length === before + 1, `a tab from ${how}`);
    await until(async () => (await focusedLabel(page)) === "Search or enter address", `the address field to take the focus after ${how}`);
    assert.equal(await address.inputValue(), "", `the new tab's empty address after ${how}`);
    await page.keyboard.type("typed after " + how);
    assert.equal(await address.inputValue(), "typed after " + how);
  }
  await page.keyboard.press("Escape");
  assert.deepEqual(pageErrors(toolbar), []);
});

test("Enter and Shift+Enter in the find bar step every time they are pressed", async () => {
  const page = toolbar.page;
  assert.equal((await harness.invoke("create_tab", { workspaceId: ws, url: "https://cats.example/" })).ok, true);
  const active = await until(async () => {
    const a = await activeTab();
    return a?.url === "https://cats.example/" ? a : null;
  }, "the cats page to be the active tab");
  const view = viewOf(active.id);
  const calls = () => engine(view, "find-calls");

  await page.locator("body").click({ position: { x: 900, y: 300 } });
  await page.keyboard.press("Control+f");
  const input = page.getByRole("textbox", { name: "Find on page" });
  await input.waitFor();
  assert.equal(await focusedLabel(page), "Find on page", "the find bar has the keys as soon as it shows");
  await page.keyboard.type("cat");
  await until(async () => (await calls()).includes("find:cat"), "the search for cat");
  await engine(view, "find-answer", { outcome: "found" });
  await engine(view, "find-answer", { outcome: "counted", count: 5 });
  const count = page.getByTestId("find-count");
  await count.getByText("1/5").waitFor();

  const steps = [["Enter", "next", "2/5"], ["Enter", "next", "3/5"], ["Enter", "next", "4/5"], ["Shift+Enter", "previous", "3/5"], ["Shift+Enter", "previous", "2/5"]];
  for (const [key, call, shown] of steps) {
    const asked = (await calls()).length;
    await page.keyboard.press(key);
    await until(async () => (await calls()).length === asked + 1, `${key} to step`);
    assert.equal((await calls()).at(-1), call);
    await engine(view, "find-answer", { outcome: "found" });
    await count.getByText(shown).waitFor();
    assert.equal(await focusedLabel(page), "Find on page", `the find bar keeps the keys after ${key}`);
  }
  await page.screenshot({ path: join(screenshotDir, "focus-find-light.png"), clip: { x: 0, y: 0, width: 1280, height: 140 } });
  await page.keyboard.press("Escape");
  await input.waitFor({ state: "detached" });
  assert.deepEqual(pageErrors(toolbar), []);
});

// The engine draws a hint where the pointer rests: with the menu open under the pointer,
// nothing outside the menu may still carry one.
const hintsOutside = (page, menu) => page.evaluate((sel) => Array.from(document.querySelectorAll("[title]"))
  .filter((e) => e.getAttribute("title") !== "" && !e.closest(sel))
  .map((e) => e.getAttribute("title")), menu);

test("no hint covers the open tab menu or workspace switcher; the hints come back after", async () => {
  const page = toolbar.page;
  const tab = page.getByRole("tab").first();
  const hint = await tab.getAttribute("title");
  assert.ok(hint, "the tab has its hint");
  await tab.hover();
  await tab.click({ button: "right" });
  await page.getByRole("menu", { name: "Tab menu" }).waitFor();
  assert.deepEqual(await hintsOutside(page, '[role="menu"]'), []);
  await page.screenshot({ path: join(screenshotDir, "focus-tab-menu-no-hint-light.png") });
  await page.keyboard.press("Escape");
  await page.mouse.click(1200, 700);
  await page.getByRole("menu", { name: "Tab menu" }).waitFor({ state: "detached" });
  await until(async () => (await tab.getAttribute("title")) === hint, "the tab's hint back");

  const switcher = page.getByRole("button", { name: /^Switch workspace/ });
  await switcher.hover();
  await switcher.click();
  await page.getByRole("menu", { name: "Switch workspace" }).waitFor();
  assert.deepEqual(await hintsOutside(page, '[role="menu"]'), []);
  await page.mouse.click(1200, 700);
  await page.getByRole("menu", { name: "Switch workspace" }).waitFor({ state: "detached" });
  await until(async () => (await page.getByRole("button", { name: "New tab" }).getAttribute("title")) === "New tab", "the hints back");
  assert.deepEqual(pageErrors(toolbar), []);
});

test("a search goes to the workspace's engine; when it cannot be loaded the tab shows the program's page and keeps its address", async () => {
  const page = toolbar.page;
  // Typed into a new tab's address field: the tab becomes the search's.
  assert.equal((await harness.invoke("create_tab", { workspaceId: ws, url: "zorvane://newtab" })).ok, true);
  await until(async () => (await activeTab())?.url === "zorvane://newtab", "the new tab page to be active");
  const address = page.getByRole("textbox", { name: "Search or enter address" });
  await address.fill("cats and dogs");
  await address.press("Enter");
  const search = "https://duckduckgo.com/?q=cats+and+dogs";
  const tab = await until(async () => {
    const a = await activeTab();
    return a?.url === search ? a : null;
  }, "the workspace's engine to be asked");
  const view = viewOf(tab.id);
  await engine(view, "hold-loads", { hold: true });
  const loads = () => engine(view, "loads");
  // The engine fails it, and twice more when the tab health tries again; meanwhile the
  // engine falls back to the address it had, which is no navigation.
  for (let attempt = 0; attempt < 3; attempt++) {
    const asked = (await loads()).length;
    await engine(view, "load-failed", { webError: 13, error: "Error resolving \u201cduckduckgo.com\u201d: Name or service not known" });
    if (attempt === 2) break;
    await engine(view, "uri", { url: "zorvane-app://localhost/index.html?view=newtab" });
    await until(async () => (await loads()).length === asked + 1, `retry ${attempt + 1}`, patience);
  }
  const shown = await until(() => engine(view, "shown-page"), "the failed load's page");
  assert.equal(shown.url, search);
  assert.match(shown.html, /This page can’t be reached/);
  assert.match(shown.html, /<p class="host">duckduckgo\.com<\/p>/);
  assert.match(shown.html, /The server’s address could not be found\./);
  assert.match(shown.html, />Try again</);

  // The address field and the tab keep the search.
  await until(async () => (await address.inputValue()) === search, "the address field to keep the search");
  const after = (await tabs()).find((t) => t.id === tab.id);
  assert.equal(after.url, search);

  // The page, light and dark, as a tab shows it.
  for (const colorScheme of ["light", "dark"]) {
    const br = await startBrowser(harness, { colorScheme });
    try {
      await br.page.setContent(shown.html);
      await br.page.getByRole("button", { name: "Try again" }).waitFor();
      const ground = await br.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(ground, colorScheme === "dark" ? "rgb(18, 17, 40)" : "rgb(246, 247, 251)");
      await br.page.screenshot({ path: join(screenshotDir, `focus-load-failed-${colorScheme}.png`) });
    } finally {
      await br.close();
    }
  }
  await engine(view, "hold-loads", { hold: false });
  assert.deepEqual(pageErrors(toolbar), []);
});
