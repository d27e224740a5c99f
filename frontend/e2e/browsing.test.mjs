import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, screenshotDir, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The history and downloads panels over visits and downloads played on a headless tab view.
const world = openWorld("program");
let harness;
let ws;
let view;

const engine = (v, event, args) => harness.engine(v, event, args);

before(async () => {
  ({ harness } = await world.ready);
  const made = await harness.invoke("create_workspace", { input: { name: "Research", colour: "#1D9E75" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
  const built = await engine("", "build", {
    windowLabel: "main", windowId: ws, workspaceId: ws, tabId: "tab-browsing", url: "https://start.example/",
  });
  assert.equal(built.ok, true, built.error);
  view = built.value;
  // Visits as the page reports them: an address, then its title.
  for (const [url, title] of [
    ["https://docs.example/q3-numbers", "Quarterly report"],
    ["https://news.example/today", "Morning news"],
    ["https://www.mail.example.co.uk/inbox", ""],
  ]) {
    await engine(view, "uri", { url });
    if (title) await engine(view, "title", { title });
  }
  await until(async () => (await harness.invoke("list_history", { workspaceId: ws })).value?.length >= 3, "history rows");
});

test("history panel: search by address, remove under a search, open in a tab, clear all", async () => {
  const b = await startBrowser(harness);
  try {
    const { page } = b;
    await page.goto(`${harness.url}/index.html?view=history&ws=${ws}`);
    const rows = page.getByTestId("history-row");
    await until(async () => (await rows.count()) >= 3, "the rows");
    await page.getByText("Today").first().waitFor();
    await page.getByText("Quarterly report").waitFor();
    // A page that reported no title keeps its host as title; its site drops the "www.".
    await page.getByText("www.mail.example.co.uk", { exact: true }).waitFor();
    await page.getByText("mail.example.co.uk", { exact: true }).waitFor();
    await page.screenshot({ path: join(screenshotDir, "history-light.png") });

    const before = (await harness.invoke("list_history", { workspaceId: ws })).value.length;
    // Only the address holds "q3-num".
    await page.getByPlaceholder("Search history").fill("q3-NUM");
    await until(async () => (await rows.count()) === 1, "one match");
    await page.getByPlaceholder("Search history").fill("news");
    await until(async () => (await rows.count()) === 1, "the news row");
    await rows.first().hover();
    await page.getByRole("button", { name: "Remove from history" }).click();
    await page.getByText("No matches.").waitFor();
    assert.equal(await page.getByPlaceholder("Search history").inputValue(), "news");
    await until(async () => (await harness.invoke("list_history", { workspaceId: ws })).value.length === before - 1, "the removal");

    await page.getByPlaceholder("Search history").fill("");
    await page.getByText("Quarterly report").click();
    await until(async () => {
      const tabs = (await harness.invoke("get_tabs", { workspaceId: ws })).value ?? [];
      return tabs.some((t) => t.url === "https://docs.example/q3-numbers");
    }, "a tab on the entry");

    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByText("Clear all history?").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Clear all" }).click();
    await page.getByText("No history yet.").waitFor();
    assert.deepEqual((await harness.invoke("list_history", { workspaceId: ws })).value, []);
    // The engine keeps no icons here: each icon's 404 is the letter's cue, nothing else failed.
    assert.deepEqual(b.errors.filter((e) => !/status of 404/.test(e)), []);
  } finally {
    await b.close();
  }
});

test("suggestions: arrows, Enter and Escape in the toolbar's address bar", async () => {
  await engine(view, "uri", { url: "https://docs.example/q3-numbers" });
  await engine(view, "title", { title: "Quarterly report" });
  await engine(view, "uri", { url: "https://docs.example/q4-plan" });
  await engine(view, "title", { title: "Next quarter" });
  const b = await startBrowser(harness);
  try {
    const { page } = b;
    await page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await page.getByTestId("workspace-toolbar").waitFor();
    const field = page.getByLabel("Search or enter address");
    await field.click();
    await field.fill("quarter");
    const options = page.getByRole("option");
    await until(async () => (await options.count()) === 2, "two suggestions");
    await page.screenshot({ path: join(screenshotDir, "suggestions-light.png") });
    await field.press("Escape");
    await until(async () => (await options.count()) === 0, "the list to close");

    await field.fill("q3-num");
    await until(async () => (await options.count()) === 1, "one suggestion");
    await field.press("ArrowDown");
    assert.equal(await options.first().getAttribute("aria-selected"), "true");
    await field.press("ArrowUp");
    assert.equal(await options.first().getAttribute("aria-selected"), "false");
    await field.press("ArrowDown");
    await field.press("Enter");
    await until(async () => {
      const tabs = (await harness.invoke("get_tabs", { workspaceId: ws })).value ?? [];
      return tabs.some((t) => t.isActive && t.url === "https://docs.example/q3-numbers");
    }, "the active tab on the picked address");
    assert.deepEqual(b.errors.filter((e) => !/status of 404/.test(e)), []);
  } finally {
    await b.close();
  }
});

test("downloads panel: a running download without a size, a failure and a file gone", async () => {
  const folder = join(harness.dataDir, "home", "Downloads");
  mkdirSync(join(harness.dataDir, "config"), { recursive: true });
  writeFileSync(join(harness.dataDir, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${folder}"\n`);
  await engine(view, "download", { url: "https://files.example/gone.pdf", name: "gone.pdf", total: 4 });
  await engine(view, "download-data", { bytes: 4 });
  await engine(view, "download-finish");
  await engine(view, "download", { url: "https://files.example/broken.csv", name: "broken.csv", total: 10 });
  await engine(view, "download-fail", { reason: "Network error" });
  await engine(view, "download", { url: "https://www.files.example/big.iso", name: "big.iso", total: -1 });
  await engine(view, "download-data", { bytes: 1572864 });
  rmSync(join(folder, "gone.pdf"), { force: true });

  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      const { page } = b;
      await page.goto(`${harness.url}/index.html?view=downloads&ws=${ws}`);
      const rows = page.getByTestId("download-row");
      await until(async () => (await rows.count()) === 3, "three rows");
      const running = page.locator('[data-testid="download-row"][data-state="in_progress"]');
      await until(async () => (await running.innerText()).includes("1.5 MB · files.example"), "the running row");
      const bar = running.locator(".download-bar > span");
      assert.equal(await bar.evaluate((el) => el.style.width), "40%");
      await page.locator('[data-state="interrupted"]').getByText("Failed").waitFor();
      assert.equal(await page.locator('[data-state="interrupted"]').getByRole("button", { name: "Open" }).count(), 0);
      await page.screenshot({ path: join(screenshotDir, `downloads-${scheme}.png`) });
      if (scheme === "light") {
        await page.getByRole("button", { name: "Open" }).click();
        await page.getByText("File moved or deleted").waitFor();
      }
      assert.deepEqual(b.errors, []);
    } finally {
      await b.close();
    }
  }
});
