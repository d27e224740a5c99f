import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, statSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startHarness } from "./harness.mjs";

// Downloads played on a headless tab view through the harness's engine events, into the
// desktop's download folder as the harness's own user-dirs file names it.
let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.stop();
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
