import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, statSync, existsSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, startBrowser, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Downloads played on a headless tab view through the harness's engine events, into the
// desktop's download folder as the harness's own user-dirs file names it.
const world = openWorld("program");
let harness;

before(async () => {
  ({ harness } = await world.ready);
});

const engine = (view, event, args) => harness.engine(view, event, args);

// The harness reads its XDG_CONFIG_HOME (a folder of its data folder) on every download.
function desktopDownloads(folder) {
  const config = join(harness.dataDir, "config");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${folder}"\n`);
}

test("a download makes the missing folder and lands; a folder that cannot be made is told of", async () => {
  const built = await engine("", "build", {
    windowLabel: "main", windowId: "w-dl", workspaceId: "w-dl", tabId: "tab-dl", url: "https://files.example/",
  });
  assert.equal(built.ok, true, built.error);
  const view = built.value;

  const folder = join(harness.dataDir, "home", "Downloads");
  desktopDownloads(folder);
  const started = await engine(view, "download", {
    url: "https://files.example/report.pdf", name: "report.pdf", total: 4, gesture: true,
  });
  assert.equal(started.ok, true, started.error);
  assert.equal(started.value.state, "running");
  assert.equal(started.value.destination, join(folder, "report.pdf"));
  assert.equal((await engine(view, "download-data", { bytes: 4 })).value.received, 4);
  assert.equal((await engine(view, "download-finish")).value.state, "finished");
  assert.equal(statSync(join(folder, "report.pdf")).size, 4);

  // Tests may run as root, whom no mode bit stops: a file stands where the folder's parent would.
  writeFileSync(join(harness.dataDir, "blocked"), "x");
  desktopDownloads(join(harness.dataDir, "blocked", "Downloads"));
  const refused = await engine(view, "download", { url: "https://files.example/q.pdf", name: "q.pdf" });
  assert.equal(refused.value.state, "cancelled");
  assert.equal(existsSync(join(harness.dataDir, "blocked", "Downloads")), false);

  desktopDownloads(folder);
  await engine(view, "download", { url: "https://files.example/s.csv", name: "s.csv", total: 10 });
  assert.equal((await engine(view, "download-fail", { reason: "Network error" })).value.state, "failed");

  assert.deepEqual(await harness.alerts(), [
    {
      title: "Download failed",
      body: `q.pdf: the download folder ${join(harness.dataDir, "blocked", "Downloads")} cannot be created (Not a directory)`,
    },
    { title: "Download failed", body: "s.csv: Network error" },
  ]);
});

// The panels as their windows: a download row tells its folder and offers "Show in folder"
// beside "Open"; Escape closes the downloads, history and extensions panels.
test("panels close on Escape and a download row shows where its file is", async () => {
  const ws = "5b0c7a52-8f1e-4c3a-9d2b-6e4f1a7c3d90";
  const label = (prefix) => prefix + ws.replace(/-/g, "_");
  const built = await engine("", "build", {
    windowLabel: "main", windowId: ws, workspaceId: ws, tabId: "tab-panels", url: "https://files.example/",
  });
  assert.equal(built.ok, true, built.error);
  const folder = join(harness.dataDir, "home", "Panels");
  desktopDownloads(folder);
  await engine(built.value, "download", { url: "https://127.0.0.1/report.zip", name: "report.zip", total: 12, gesture: true });
  await engine(built.value, "download-data", { bytes: 12 });
  assert.equal((await engine(built.value, "download-finish")).value.state, "finished");

  const open = async (command) => {
    const r = await harness.invoke(command, { workspaceId: ws });
    assert.equal(r.ok, true, JSON.stringify(r));
  };
  const exists = async (window) => (await harness.invoke("plugin:window|is_visible", { label: window })).ok === true;
  for (const [command, view, prefix] of [
    ["open_downloads", "downloads", "dl_"],
    ["open_history", "history", "hist_"],
    ["open_extensions_panel", "extensions", "extmgr_"],
  ]) {
    await open(command);
    await until(() => exists(label(prefix)), `the ${view} window`);
    const b = await startBrowser(harness);
    try {
      const { page } = b;
      const missing = [];
      page.on("response", (r) => { if (r.status() === 404) missing.push(r.url()); });
      // The page speaks as the panel's own view, so its window is the one that closes.
      await page.addInitScript((as) => { window.__ZV_HARNESS_AS__ = as; }, label(prefix));
      await page.goto(`${harness.url}/index.html?view=${view}&ws=${ws}`);
      if (view === "downloads") {
        const row = page.getByTestId("download-row");
        await row.waitFor();
        assert.equal(await row.getByTestId("download-folder").innerText(), folder);
        assert.equal(await row.getByTestId("download-folder").getAttribute("title"), join(folder, "report.zip"));
        assert.match(await row.innerText(), /12 B · 127\.0\.0\.1/);
        await row.hover();
        const open = row.getByRole("button", { name: "Open" });
        const reveal = row.getByRole("button", { name: "Show in folder" });
        await reveal.waitFor({ state: "visible" });
        const [a, r] = [await open.boundingBox(), await reveal.boundingBox()];
        assert.ok(Math.abs(a.y - r.y) < 4 && r.x > a.x, "Show in folder sits beside Open");
        await page.screenshot({ path: join(screenshotDir, "downloads-row-folder.png") });
        await reveal.click();
        assert.equal(await page.getByText("File moved or deleted").count(), 0);
      } else {
        await page.locator("main, [data-testid]").first().waitFor();
      }
      // A confirmation open inside the panel takes Escape first.
      if (view === "downloads") {
        const dialog = page.locator('[role="dialog"], [role="alertdialog"]');
        await page.getByRole("button", { name: "Clear all" }).click();
        await dialog.waitFor();
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal(await exists(label(prefix)), true, "Escape closed only the dialog");
        assert.equal(await page.getByTestId("download-row").count(), 1);
      }
      await page.keyboard.press("Escape");
      await until(async () => !(await exists(label(prefix))), `Escape closes the ${view} window`);
      // A site the engine has no icon for answers 404 on the icon route and shows its letter.
      let iconMisses = missing.filter((u) => new URL(u).pathname === "/favicon/site").length;
      const errors = b.errors.filter((e) => !(/status of 404/.test(e) && iconMisses-- > 0));
      assert.deepEqual(errors, [], `${view}: ${missing.join(" ")}`);
    } finally {
      await b.close();
    }
  }
});
