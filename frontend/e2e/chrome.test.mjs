import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { screenshotDir, shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The workspace window's chrome through the real backend: the toolbar and torn pages are
// loaded as their views load them, and every tab change is checked with get_tabs.
const home = openWorld("one", {
  prepare: async (h) => {
    const a = await h.invoke("create_workspace", { input: { name: "Design", colour: "#1D9E75" } });
    const c = await h.invoke("create_workspace", { input: { name: "Sales", colour: "#D85A30" } });
    ws = a.value.id;
    other = c.value.id;
  },
});
let harness;
let b;
let ws;
let other;
let toolbar;

const availableList = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge", "available.ts"), "utf8");
async function commandExists(name) {
  const r = await harness.invoke(name, {});
  const inBackend = !(r.ok === false && r.error === `Command ${name} not found`);
  return inBackend && availableList.includes(`"${name}"`);
}

const card = (name) => b.page.getByTestId("workspace-card").filter({ has: b.page.getByRole("heading", { name, exact: true }) });

async function tabs() {
  const r = await harness.invoke("get_tabs", { workspaceId: ws });
  assert.equal(r.ok, true, r.error);
  return r.value;
}

const stripTabs = () => toolbar.page.getByRole("tab");

// Page errors, leaving out the 404s of tab favicons: the program serves a tab's favicon only
// once the engine has one, and the strip shows a plain icon until then. Any other missing
// file still fails the test.
function pageErrors(br) {
  return br.errors.filter((e) => !/status of 404/.test(e)).concat(br.missing.filter((u) => !u.includes("/favicon/")));
}

async function browser(opts) {
  const br = await home.startBrowser(harness, opts);
  br.missing = [];
  br.context.on("response", (r) => r.status() === 404 && br.missing.push(r.url()));
  return br;
}

// Fires a backend event into the page as the backend would send it.
const fire = (page, name, payload) => page.evaluate(([n, p]) => window.__ZV__.emit(n, p), [name, payload]);

before(async () => {
  ({ harness, b } = await home.ready);
});

test("a workspace opens from its card and Close all closes it", async () => {
  await card("Design").click();
  await until(async () => (await harness.invoke("list_open_workspaces")).value?.includes(ws), "the workspace to open");
  const closeAll = b.page.getByRole("button", { name: /Close all/ });
  await closeAll.waitFor();
  assert.match(await closeAll.innerText(), /1/);
  await closeAll.click();
  await until(async () => (await harness.invoke("list_open_workspaces")).value?.length === 0, "the workspace to close");
  assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
});

test("the toolbar opens, switches, closes and reopens tabs", async () => {
  toolbar = await browser();
  await toolbar.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
  await toolbar.page.getByTestId("workspace-toolbar").waitFor();
  const start = (await tabs()).length;
  await until(async () => (await stripTabs().count()) === start, "the strip to show the tabs");

  await toolbar.page.getByRole("button", { name: "New tab" }).click();
  await until(async () => (await tabs()).length === start + 1, "a tab from the button");
  await toolbar.page.locator("body").click({ position: { x: 600, y: 300 } });
  await toolbar.page.keyboard.press("Control+t");
  await until(async () => (await tabs()).length === start + 2, "a tab from Ctrl+T");
  await until(async () => (await stripTabs().count()) === start + 2, "the strip to follow");

  // Click the first tab, then Ctrl+Tab moves to the second.
  const first = (await tabs())[0].id;
  await stripTabs().nth(0).click();
  await until(async () => (await tabs()).find((t) => t.isActive)?.id === first, "the first tab to be active");
  // Ctrl+Tab moves on from the tab the toolbar shows as active: wait until it shows the first.
  await until(async () => (await stripTabs().nth(0).getAttribute("aria-selected")) === "true", "the strip to mark the first tab");
  await toolbar.page.keyboard.press("Control+Tab");
  const second = (await tabs())[1].id;
  await until(async () => (await tabs()).find((t) => t.isActive)?.id === second, "Ctrl+Tab to switch");

  // Close a web page's tab and bring it back (only web pages are remembered).
  assert.equal((await harness.invoke("create_tab", { workspaceId: ws, url: "https://docs.example/page" })).ok, true);
  const count = (await tabs()).length;
  await until(async () => (await stripTabs().count()) === count, "the strip to show the web tab");
  const web = (await tabs()).findIndex((t) => t.url === "https://docs.example/page");
  await stripTabs().nth(web).hover();
  await stripTabs().nth(web).getByRole("button", { name: "Close tab" }).click();
  await until(async () => (await tabs()).length === count - 1, "the tab to close");
  await toolbar.page.keyboard.press("Control+Shift+T");
  await until(async () => (await tabs()).some((t) => t.url === "https://docs.example/page"), "Ctrl+Shift+T to reopen");
  assert.deepEqual(pageErrors(toolbar), []);
});

test("the tab menu pins a tab and sends one to another workspace", async () => {
  const list = await tabs();
  const last = list[list.length - 1];
  await stripTabs().nth(list.length - 1).click({ button: "right" });
  const menu = toolbar.page.getByRole("menu", { name: "Tab menu" });
  await menu.waitFor();
  await toolbar.page.screenshot({ path: join(screenshotDir, "chrome-menu-light.png") });
  await menu.getByRole("menuitem", { name: "Pin Tab" }).click();
  await until(async () => (await tabs())[0].id === last.id && (await tabs())[0].isPinned, "the pinned tab to come first");

  const before = (await tabs()).length;
  const target = (await tabs())[before - 1];
  // The menu is opened on the tab the strip shows last, once the strip has drawn the pin.
  await until(async () => (await stripTabs().nth(before - 1).getAttribute("data-tab-id")) === target.id, "the strip to follow the pin");
  await stripTabs().nth(before - 1).click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Send Tab to another Workspace" }).click();
  await menu.getByRole("menuitem", { name: "Sales" }).waitFor();
  await toolbar.page.screenshot({ path: join(screenshotDir, "chrome-menu-send-light.png") });
  await menu.getByRole("menuitem", { name: "Sales" }).click();
  await until(async () => (await tabs()).length === before - 1, "the sent tab to leave");
  const there = await harness.invoke("get_tabs", { workspaceId: other });
  assert.ok(there.value.some((t) => t.url === target.url), "the tab arrives in the other workspace");
  assert.deepEqual(pageErrors(toolbar), []);
});

test("dragging a tab reorders the strip", async () => {
  let list = await tabs();
  while (list.filter((t) => !t.isPinned).length < 3) {
    await harness.invoke("create_tab", { workspaceId: ws });
    list = await tabs();
  }
  await until(async () => (await stripTabs().count()) === list.length, "the strip to follow");
  const unpinned = list.filter((t) => !t.isPinned);
  const from = list.indexOf(unpinned[unpinned.length - 1]);
  const onto = list.indexOf(unpinned[0]);
  const a = await stripTabs().nth(from).boundingBox();
  const t = await stripTabs().nth(onto).boundingBox();
  await toolbar.page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await toolbar.page.mouse.down();
  await toolbar.page.mouse.move(a.x + a.width / 2 - 20, a.y + a.height / 2, { steps: 4 });
  await toolbar.page.mouse.move(t.x + 4, t.y + t.height / 2, { steps: 8 });
  await toolbar.page.mouse.up();
  const moved = unpinned[unpinned.length - 1].id;
  await until(async () => (await tabs()).findIndex((x) => x.id === moved) === onto, "the dragged tab to take the first unpinned place");
  assert.deepEqual(pageErrors(toolbar), []);
});

async function expandStates() {
  const dump = (await harness.invoke("debug_dump")).value;
  const label = "ws_" + ws.replace(/-/g, "_");
  return [...dump.matchAll(new RegExp(`toolbar expand ${label}: expanded=(true|false)`, "g"))].map((m) => m[1]);
}

test("permission requests queue in a card and keep the toolbar expanded", async () => {
  const page = toolbar.page;
  const before = (await expandStates()).length;
  for (const [id, kind] of [[1, "camera"], [2, "microphone"], [3, "notifications"]]) {
    await fire(page, `permission-request-${ws}`, { id, origin: "https://meet.example:8443", kind });
  }
  const card = page.getByRole("alertdialog");
  await card.getByText("meet.example:8443 wants to use your camera").waitFor();
  await page.screenshot({ path: join(screenshotDir, "chrome-permission-light.png") });
  // Clicking outside the card does nothing.
  await page.mouse.click(20, 400);
  await card.getByText("use your camera").waitFor();
  await card.getByRole("button", { name: "Allow" }).click();
  await card.getByText("wants to use your microphone").waitFor();
  await card.getByRole("button", { name: "Block" }).click();
  await card.getByText("wants to show notifications").waitFor();
  await card.getByRole("button", { name: "Allow" }).click();
  await card.waitFor({ state: "detached" });
  // Bad shapes are ignored.
  await fire(page, `permission-request-${ws}`, { id: 1.5, origin: "https://x", kind: "camera" });
  await fire(page, `permission-request-${ws}`, "nonsense");
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  // Expanded once for the three prompts, collapsed after the last.
  await until(async () => (await expandStates()).length >= before + 2, "the toolbar to collapse");
  assert.deepEqual((await expandStates()).slice(before), ["true", "false"]);
  assert.deepEqual(pageErrors(toolbar), []);
});

test("the find bar opens with Ctrl+F, shows the shown tab's counts and closes with Escape", async (t) => {
  if (!(await commandExists("find_start"))) {
    t.skip("find_start is not registered yet: the find bar stays hidden");
    return;
  }
  const page = toolbar.page;
  await page.locator("body").click({ position: { x: 600, y: 300 } });
  await page.keyboard.press("Control+f");
  const input = page.getByRole("textbox", { name: "Find on page" });
  await input.waitFor();
  await input.fill("cat");
  const active = (await tabs()).find((x) => x.isActive);
  await fire(page, "find-state", { tabId: "someone-else", count: 9, active: 1 });
  await fire(page, "find-state", { tabId: active.id, count: 5, active: 2 });
  await page.getByTestId("find-count").getByText("2/5").waitFor();
  await page.screenshot({ path: join(screenshotDir, "chrome-find-light.png") });
  await input.press("Escape");
  await input.waitFor({ state: "detached" });
});

test("the address field shows url-changed, holds it while editing, and new-tab pages show empty", async () => {
  const page = toolbar.page;
  const address = page.getByRole("textbox", { name: "Search or enter address" });
  await fire(page, `url-changed-${ws}`, "https://docs.example/a");
  await until(async () => (await address.inputValue()) === "https://docs.example/a", "the address");
  await address.focus();
  await address.fill("typing");
  await fire(page, `url-changed-${ws}`, "https://docs.example/b");
  assert.equal(await address.inputValue(), "typing");
  await page.locator("body").click({ position: { x: 600, y: 300 } });
  await until(async () => (await address.inputValue()) === "https://docs.example/b", "the held address");
  await fire(page, `url-changed-${ws}`, "zorvane://newtab");
  await until(async () => (await address.inputValue()) === "", "an empty address for the new-tab page");
  await fire(page, `url-changed-${ws}`, 42);
  assert.equal(await address.inputValue(), "");
});

test("a program page typed on the new tab page opens in that tab; one typed on a web page opens a tab of its own", async () => {
  const page = toolbar.page;
  const address = page.getByRole("textbox", { name: "Search or enter address" });
  await page.locator("body").click({ position: { x: 600, y: 300 } });
  // The new tab is one the window did not have: an earlier new tab page may still be in front
  // when the first reading is taken.
  const had = new Set((await tabs()).map((t) => t.id));
  await page.keyboard.press("Control+t");
  const fresh = await until(async () => (await tabs()).find((t) => !had.has(t.id) && t.isActive && t.url === "zorvane://newtab"), "a new tab");
  const before = await tabs();
  const count = before.length;
  await until(async () => (await stripTabs().count()) === count, "the strip to show the new tab");
  // Typed once the toolbar shows the new tab in front, as a person sees it.
  const at = before.findIndex((t) => t.id === fresh.id);
  await until(async () => (await stripTabs().nth(at).getAttribute("aria-selected")) === "true", "the strip to mark the new tab");
  await address.fill("zorvane://invoices");
  await address.press("Enter");
  const shown = await until(async () => (await tabs()).find((t) => t.isActive && t.url === "zorvane://invoices"), "Invoices in the new tab");
  const after = await tabs();
  assert.equal(after.length, count);
  assert.equal(after.some((t) => t.id === fresh.id), false);
  // At the new tab's place.
  assert.equal(after.findIndex((t) => t.id === shown.id), before.findIndex((t) => t.id === fresh.id));

  // From a web page, the program page opens beside it, and a page open already is shown.
  assert.equal((await harness.invoke("create_tab", { workspaceId: ws, url: "https://docs.example/typed" })).ok, true);
  await until(async () => (await stripTabs().count()) === count + 1, "the strip to show the web tab");
  await address.fill("zorvane://files");
  await address.press("Enter");
  await until(async () => (await tabs()).find((t) => t.isActive)?.url === "zorvane://files", "Files in a tab of its own");
  assert.equal((await tabs()).length, count + 2);
  assert.ok((await tabs()).some((t) => t.url === "https://docs.example/typed"));
  await page.keyboard.press("Control+t");
  await until(async () => (await tabs()).find((t) => t.isActive)?.url === "zorvane://newtab", "another new tab");
  await address.fill("zorvane://invoices");
  await address.press("Enter");
  await until(async () => (await tabs()).find((t) => t.isActive)?.id === shown.id, "the Invoices tab shown again");
  // The web page in front again, for what follows.
  const web = (await tabs()).findIndex((t) => t.url === "https://docs.example/typed");
  await stripTabs().nth(web).click();
  await until(async () => (await tabs())[web].isActive, "the web tab in front");
  assert.deepEqual(pageErrors(toolbar), []);
});

test("the zoom button shows NN% and resets the zoom", async (t) => {
  const page = toolbar.page;
  const zoomButton = page.getByRole("button", { name: "110%" });
  if (!(await commandExists("zoom_active_tab"))) {
    await fire(page, `zoom-changed-${ws}`, 1.1);
    assert.equal(await zoomButton.count(), 0, "hidden while zoom_active_tab is missing");
    t.skip("zoom_active_tab is not registered yet: the reset is not checked");
    return;
  }
  // The shown page zoomed in by the program itself, as Ctrl+Plus does: a made-up event
  // could be overtaken by the toolbar's own reading of the page it shows.
  const shown = (await tabs()).find((x) => x.isActive);
  const zoomOf = async () => (await harness.invoke("get_url_zoom", { workspaceId: ws, url: shown.url })).value;
  assert.equal((await harness.invoke("zoom_active_tab", { workspaceId: ws, action: "in" })).ok, true);
  assert.equal(await zoomOf(), 1.1);
  await zoomButton.waitFor();
  assert.equal(await zoomButton.getAttribute("title"), "Reset zoom to 100%");
  await zoomButton.click();
  await until(async () => (await zoomOf()) === 1, "the page's zoom back at 100%");
  await zoomButton.waitFor({ state: "detached" });
});

test("a torn window's toolbar docks its tab back", async (t) => {
  if (!(await commandExists("tear_out_tab")) || !(await commandExists("move_tab"))) {
    t.skip("tear_out_tab or move_tab is not registered yet");
    return;
  }
  // Built-in pages never leave their window: tear off a web page.
  assert.equal((await harness.invoke("create_tab", { workspaceId: ws, url: "https://torn.example/page" })).ok, true);
  const tab = (await tabs()).find((x) => x.url.startsWith("https://torn.example/"));
  assert.ok(tab, "the web tab to tear off");
  const torn = await harness.invoke("tear_out_tab", { workspaceId: ws, tabId: tab.id });
  assert.equal(torn.ok, true, torn.error);
  const wins = (await harness.invoke("list_torn_windows", { workspaceId: ws })).value;
  const win = wins[0].id;
  const page = await toolbar.context.newPage();
  await page.goto(`${harness.url}/index.html?view=torn&ws=${ws}&win=${win}&url=${encodeURIComponent(tab.url)}`);
  await page.getByTestId("torn-toolbar").waitFor();
  await page.screenshot({ path: join(screenshotDir, "chrome-torn-light.png") });
  await page.getByRole("button", { name: "Dock to main" }).click();
  await until(async () => (await tabs()).some((x) => x.id === tab.id), "the tab back in the workspace window");
  await page.close();
});

test("a torn window's toolbar shows its name, prompt row and window functions", async () => {
  for (const scheme of ["light", "dark"]) {
    const br = await browser({ colorScheme: scheme });
    try {
      const page = br.page;
      await page.setViewportSize({ width: 1000, height: 300 });
      await page.goto(`${harness.url}/index.html?view=torn&ws=${ws}&win=torn_e2e&url=${encodeURIComponent("https://docs.example/a")}`);
      await page.getByTestId("torn-toolbar").waitFor();
      await page.getByText("Design", { exact: true }).waitFor();
      assert.equal(await page.getByRole("textbox", { name: "Search or enter address" }).inputValue(), "https://docs.example/a");
      const fns = await page.evaluate(() => ["__zorvaneRefresh", "__zorvaneLoading", "__zorvaneTabHealth", "__zorvaneShortcut"].map((n) => typeof window[n]));
      assert.deepEqual(fns, ["function", "function", "function", "function"]);
      // Arguments of the wrong shape are ignored.
      await page.evaluate(() => {
        window.__zorvaneLoading(5, "yes");
        window.__zorvaneTabHealth(null, false);
        window.__zorvaneShortcut({ action: "new-tab" });
        window.__zorvaneShortcut("dance");
      });
      await fire(page, "permission-request-torn_e2e", { id: 5, origin: "https://meet.example", kind: "camera" });
      const row = page.getByRole("alert").filter({ hasText: "meet.example wants to use your camera" });
      await row.waitFor();
      const height = await page.locator(".chrome").evaluate((el) => Math.round(el.getBoundingClientRect().height));
      assert.equal(height, 118);
      await page.screenshot({ path: join(screenshotDir, `chrome-torn-prompt-${scheme}.png`), clip: { x: 0, y: 0, width: 1000, height: 130 } });
      await row.getByRole("button", { name: "Block" }).click();
      await row.waitFor({ state: "detached" });
      assert.equal(await page.locator(".chrome").evaluate((el) => Math.round(el.getBoundingClientRect().height)), 88);
      assert.deepEqual(pageErrors(br), []);
    } finally {
      await br.close();
    }
  }
});

test("tab favicons come from the engine through the program, not from any outside service", async () => {
  const web = (await tabs()).find((t) => t.url.startsWith("http"));
  assert.ok(web, "a web tab");
  const label = "tabwv_" + web.id.replace(/-/g, "_");
  assert.equal((await harness.engine(label, "favicon", { png: "PNG-BYTES" })).ok, true);
  const served = await toolbar.page.evaluate(async (id) => {
    const res = await fetch(`/favicon/${id}`);
    return { status: res.status, type: res.headers.get("content-type"), body: await res.text() };
  }, web.id);
  assert.deepEqual(served, { status: 200, type: "image/png", body: "PNG-BYTES" });
  // Bytes that are no picture leave the globe in the cell; a picture takes its place.
  const globe = toolbar.page.locator(`[data-tab-id="${web.id}"] [data-icon="globe"]`);
  await globe.waitFor();
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");
  await toolbar.page.route(`**/favicon/${web.id}?*`, (route) => route.fulfill({ status: 200, contentType: "image/png", body: png }));
  assert.equal((await harness.engine(label, "favicon", { png: "PNG-BYTES-2" })).ok, true);
  const cell = toolbar.page.locator(`[data-tab-id="${web.id}"] .tab-favicon`);
  // The cell takes its image once it is in view, after it is drawn.
  await until(async () => new RegExp(`/favicon/${web.id}`).test((await cell.getAttribute("style")) ?? ""), "the cell to show the served favicon");
  assert.equal(await globe.count(), 0);
  await toolbar.page.unroute(`**/favicon/${web.id}?*`);
  assert.equal((await toolbar.page.evaluate(async () => (await fetch("/favicon/not-a-tab")).status)), 404);

  // No outside picture loads in the toolbar; the rail may show a workspace's logo.
  const outsideImage = (page) =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const img = new Image();
          const done = (how) => {
            document.removeEventListener("securitypolicyviolation", onViolation);
            resolve(how);
          };
          const onViolation = (e) => e.blockedURI.includes("logo.invalid") && done(`refused by ${e.effectiveDirective}`);
          document.addEventListener("securitypolicyviolation", onViolation);
          img.onerror = () => setTimeout(() => done("asked for"), 200);
          img.src = "https://logo.invalid/x.png";
        }),
    );
  // Pages of their own: the refusal is a console error, which the shared toolbar must not show.
  const surfaces = [
    ["toolbar", "workspace-toolbar", "refused by img-src"],
    ["stickies", "workspace-rail", "asked for"],
  ];
  for (const [view, testId, expected] of surfaces) {
    const page = await toolbar.context.newPage();
    try {
      await page.goto(`${harness.url}/index.html?view=${view}&ws=${ws}`);
      await page.getByTestId(testId).waitFor();
      assert.equal(await outsideImage(page), expected, view);
    } finally {
      await page.close();
    }
  }
});

test("the toolbar in light and dark", async () => {
  await toolbar.page.screenshot({ path: join(screenshotDir, "chrome-toolbar-light.png"), clip: { x: 0, y: 0, width: 1280, height: 140 } });
  const dark = await browser({ colorScheme: "dark" });
  try {
    await dark.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await dark.page.getByRole("tab").first().waitFor();
    await dark.page.getByRole("tab").first().click({ button: "right" });
    await dark.page.getByRole("menu", { name: "Tab menu" }).waitFor();
    await dark.page.screenshot({ path: join(screenshotDir, "chrome-menu-dark.png") });
    await dark.page.keyboard.press("Escape");
    await dark.page.mouse.click(1200, 700);
    await fire(dark.page, `permission-request-${ws}`, { id: 77, origin: "file:///tmp/page.html", kind: "location" });
    await dark.page.getByRole("alertdialog").getByText("file:///tmp/page.html wants to know your location").waitFor();
    await dark.page.screenshot({ path: join(screenshotDir, "chrome-permission-dark.png") });
    const rail = await dark.context.newPage();
    await rail.goto(`${harness.url}/index.html?view=stickies&ws=${ws}`);
    await rail.getByTestId("workspace-rail").waitFor();
    await rail.screenshot({ path: join(screenshotDir, "chrome-rail-dark.png"), clip: { x: 0, y: 0, width: 300, height: 400 } });
    assert.deepEqual(pageErrors(dark), []);
  } finally {
    await dark.close();
  }
});

test("a home card shows LIVE and its panel for a capture in the workspace", async () => {
  const page = b.page;
  await page.bringToFront();
  const since = Date.now() - (2 * 60 + 5) * 60000;
  await fire(page, "media-capture-changed", [{ tabId: "cam-tab", group: ws, workspaceId: ws, cam: true, mic: true, since }, { bad: 1 }]);
  const designCard = card("Design");
  await designCard.getByRole("button", { name: "LIVE" }).waitFor();
  const panel = designCard.getByRole("alert");
  await panel.getByText("Camera & mic are live").waitFor();
  await panel.getByText("Recording this workspace · 2h 5m").waitFor();
  await page.screenshot({ path: join(screenshotDir, "home-live-light.png") });
  await panel.getByRole("button", { name: "Dismiss" }).click();
  await panel.waitFor({ state: "detached" });
  assert.equal(await designCard.getByRole("button", { name: "LIVE" }).count(), 1, "the pill stays");
  // A new capture brings the panel back.
  await fire(page, "media-capture-changed", [{ tabId: "cam-tab", group: ws, workspaceId: ws, cam: true, mic: true, since }, { tabId: "mic-tab", group: ws, workspaceId: ws, cam: false, mic: true, since: Date.now() }]);
  await designCard.getByRole("alert").waitFor();
  await fire(page, "media-capture-changed", []);
  await designCard.getByRole("button", { name: "LIVE" }).waitFor({ state: "detached" });
});

test("the switcher puts another workspace in this window's place", async () => {
  const page = toolbar.page;
  const button = page.getByRole("button", { name: /^Switch workspace/ });
  assert.equal(await button.getAttribute("title"), "Switch workspace");
  await button.click();
  const menu = page.getByRole("menu", { name: "Switch workspace" });
  // The engine draws a hint over the menu's first row when the pointer rests on the button.
  assert.equal(await button.getAttribute("title"), null, "no hint while the menu is open");
  await menu.getByRole("menuitem", { name: "Sales" }).click();
  await until(async () => {
    const open = (await harness.invoke("list_open_workspaces")).value ?? [];
    return open.includes(other) && !open.includes(ws);
  }, "Sales to open in place of Design");
  await menu.waitFor({ state: "detached" });
  assert.deepEqual(pageErrors(toolbar), []);
});

test("the window menu goes home and closes the other workspaces, keeping this one", async () => {
  for (const id of [ws, other])
    if (!(await harness.invoke("list_open_workspaces")).value?.includes(id)) assert.equal((await harness.invoke("open_workspace", { id })).ok, true);
  const page = toolbar.page;
  await page.getByRole("button", { name: /^Switch workspace/ }).click();
  const menu = page.getByRole("menu", { name: "Switch workspace" });
  await menu.getByRole("menuitem", { name: "Close other workspaces" }).waitFor();
  assert.equal(await menu.getByRole("menuitem", { name: "Home" }).count(), 1);
  await shootBothSchemes(page, "chrome-window-menu");
  await menu.getByRole("menuitem", { name: "Close other workspaces" }).click();
  await until(async () => JSON.stringify((await harness.invoke("list_open_workspaces")).value) === JSON.stringify([ws]), "only Design to stay open");
  await menu.waitFor({ state: "detached" });
  assert.deepEqual(pageErrors(toolbar), []);
});

// Pictures, light and dark: the notices over the address field, the torn window's rows with
// their marks and prompt, and the home card's LIVE pill and mail badge.
test("notices, torn rows and home marks in light and dark", async (t) => {
  if (!(await harness.invoke("list_open_workspaces")).value?.includes(ws)) assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
  assert.equal((await harness.invoke("create_tab", { workspaceId: ws, url: "https://news.example/today" })).ok, true);
  const shown = (await tabs()).find((x) => x.url.startsWith("https://news.example/"));
  assert.ok(shown, "the web tab");
  if (!shown.isActive) assert.equal((await harness.invoke("switch_tab", { workspaceId: ws, tabId: shown.id })).ok, true);
  // Unread mail as the webmail counters would report it.
  const mailCounts = async (page) =>
    page.route("**/invoke", async (route) => {
      const body = route.request().postDataJSON();
      if (body?.name === "mail_unread_workspaces") return route.fulfill({ json: { ok: true, value: { [ws]: 7 } } });
      if (body?.name === "mail_unread_tabs") return route.fulfill({ json: { ok: true, value: { [shown.id]: 128 } } });
      return route.fallback();
    });
  // A browser in `scheme` showing a toolbar page (`query`) with the mail counts and the tab.
  const stripBrowser = async (scheme, query, testId) => {
    const br = await browser({ colorScheme: scheme });
    try {
      await mailCounts(br.page);
      await br.page.setViewportSize({ width: 1000, height: 300 });
      await br.page.goto(`${harness.url}/index.html?${query}`);
      await br.page.getByTestId(testId).waitFor();
      await br.page.locator(`[data-tab-id="${shown.id}"]`).waitFor();
      return br;
    } catch (e) {
      await br.close();
      throw e;
    }
  };
  for (const scheme of ["light", "dark"]) {
    const br = await stripBrowser(scheme, `view=toolbar&ws=${ws}`, "workspace-toolbar");
    try {
      const page = br.page;
      const shot = (name) => page.screenshot({ path: join(screenshotDir, `chrome-${name}-${scheme}.png`), clip: { x: 0, y: 0, width: 1000, height: 140 } });
      const cover = page.locator(".address-cover");
      await fire(page, `tab-health-${ws}`, { tabId: shown.id, responsive: false });
      await cover.getByText("This page has stopped responding. You can wait, or reload it.").waitFor();
      await shot("notice-unresponsive");
      await cover.getByRole("button", { name: "Dismiss" }).click();
      await fire(page, "tab-stall-waiting", { tabId: shown.id, url: shown.url });
      await cover.getByText("No answer yet - retrying automatically.", { exact: false }).waitFor();
      await shot("notice-waiting");
      await fire(page, "tab-stalled", { tabId: shown.id, url: shown.url });
      await cover.getByText("didn’t answer, and retrying didn’t help.", { exact: false }).waitFor();
      await shot("notice-stalled");
      // The notice's report carries the stalls this workspace's window was told of.
      await fire(page, "stall-telemetry", { workspaceId: ws, origin: "https://news.example", path: "/today", fuse: 7, recoveredMs: null, extCount: 0, extNames: [], renderCrashes: 0 });
      await fire(page, "stall-telemetry", { workspaceId: other, origin: "https://elsewhere.example", path: "/", fuse: 7, recoveredMs: null, extCount: 0, extNames: [], renderCrashes: 0 });
      await cover.getByRole("button", { name: "Report this problem" }).click();
      const report = page.getByTestId("problem-report-dialog");
      await report.waitFor();
      await page.setViewportSize({ width: 1000, height: 700 });
      assert.equal(await report.getByLabel("What happened?").inputValue(), "news.example doesn't load. ");
      await report.getByText("https://news.example/today - stalled 7 s, did not recover; 0 extensions; 0 renderer crashes").waitFor();
      assert.equal(await report.getByText("elsewhere.example", { exact: false }).count(), 0);
      await page.screenshot({ path: join(screenshotDir, `chrome-problem-report-${scheme}.png`) });
      await report.getByRole("button", { name: "Cancel" }).click();
      await report.waitFor({ state: "detached" });
      await page.setViewportSize({ width: 1000, height: 300 });
      await cover.getByRole("button", { name: "Dismiss" }).click();
      await page.bringToFront();
      if (await page.evaluate(() => document.hasFocus())) {
        await fire(page, "workspace-autorepaired", { workspaceId: ws, name: "Design" });
        // In the address form: the toolbar view is no taller than its rows.
        await cover.getByText("Repaired Design's browser storage", { exact: true }).waitFor();
        await shot("notice-repaired");
        await cover.getByRole("button", { name: "Dismiss" }).click();
        await cover.waitFor({ state: "detached" });
      }
      assert.deepEqual(pageErrors(br), []);

      const home = await br.context.newPage();
      await mailCounts(home);
      await home.goto(harness.url + "/");
      const designCard = home.getByTestId("workspace-card").filter({ has: home.getByRole("heading", { name: "Design", exact: true }) });
      await designCard.waitFor();
      // Fired until the fresh page's listener is in place.
      const live = designCard.getByRole("button", { name: "LIVE" });
      await until(async () => {
        await fire(home, "media-capture-changed", [{ tabId: shown.id, group: ws, workspaceId: ws, cam: true, mic: false, since: Date.now() - 7 * 60000 }]);
        return (await live.count()) === 1;
      }, "the LIVE pill");
      await designCard.getByText("7", { exact: true }).waitFor();
      await home.screenshot({ path: join(screenshotDir, `home-marks-${scheme}.png`) });
      await fire(home, "media-capture-changed", []);
      await home.close();
    } finally {
      await br.close();
    }
  }

  if (!(await commandExists("tear_out_tab")) || !(await commandExists("move_tab"))) {
    t.skip("tear_out_tab or move_tab is not registered yet: no torn rows");
    return;
  }
  const torn = await harness.invoke("tear_out_tab", { workspaceId: ws, tabId: shown.id });
  assert.equal(torn.ok, true, torn.error);
  const win = (await harness.invoke("list_torn_windows", { workspaceId: ws })).value.at(-1).id;
  for (const scheme of ["light", "dark"]) {
    const br = await stripBrowser(scheme, `view=torn&ws=${ws}&win=${win}&url=${encodeURIComponent(shown.url)}`, "torn-toolbar");
    try {
      const page = br.page;
      await page.evaluate((id) => window.__zorvaneLoading(id, true), shown.id);
      await page.screenshot({ path: join(screenshotDir, `chrome-torn-loading-${scheme}.png`), clip: { x: 0, y: 0, width: 1000, height: 130 } });
      await page.evaluate((id) => { window.__zorvaneLoading(id, false); window.__zorvaneTabHealth(id, false); }, shown.id);
      await fire(page, `permission-request-${win}`, { id: 90, origin: "https://news.example", kind: "notifications" });
      await page.getByRole("alert").filter({ hasText: "news.example wants to show notifications" }).waitFor();
      await page.screenshot({ path: join(screenshotDir, `chrome-torn-rows-${scheme}.png`), clip: { x: 0, y: 0, width: 1000, height: 130 } });
      // Windows the page tried to open show over a torn window's address as they do in the workspace's.
      const cover = page.locator(".address-cover");
      await cover.getByRole("button", { name: "Dismiss" }).click();
      await fire(page, "tab-popup-blocked", { tabId: shown.id, host: "news.example", url: "https://news.example/offer", count: 3 });
      await cover.getByText("tried to open 3 windows on its own.", { exact: false }).waitFor();
      await cover.getByRole("button", { name: "Open it" }).waitFor();
      await page.screenshot({ path: join(screenshotDir, `chrome-torn-popup-blocked-${scheme}.png`), clip: { x: 0, y: 0, width: 1000, height: 130 } });
      await cover.getByRole("button", { name: "Dismiss" }).click();
      assert.deepEqual(pageErrors(br), []);
    } finally {
      await br.close();
    }
  }
  assert.equal((await harness.invoke("move_tab", { workspaceId: ws, tabId: shown.id, fromWindow: win })).ok, true);
});
