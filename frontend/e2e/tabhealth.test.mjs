import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// A workspace whose profile was left in use by a run that ended badly is repaired before
// its first tab view, and the main window says so for a while.
const home = openWorld("one");
let harness;
let b;

before(async () => {
  ({ harness, b } = await home.ready);
});

const engine = (view, event, args) => harness.engine(view, event, args);

// The folder that holds the workspace profiles, found by a profile already made.
function profilesFolder(dir, id) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (!statSync(path).isDirectory()) continue;
    if (name === id) return dir;
    const found = profilesFolder(path, id);
    if (found) return found;
  }
  return null;
}

async function build(id, tabId) {
  const built = await engine("", "build", {
    windowLabel: "main", windowId: id, workspaceId: id, tabId, url: "https://site.example/",
  });
  assert.equal(built.ok, true, built.error);
  return built.value;
}

test("the main window tells of a repaired profile for seven seconds", async () => {
  const first = await harness.invoke("create_workspace", { input: { name: "First", colour: "#1D9E75" } });
  assert.equal(first.ok, true, first.error);
  await build(first.value.id, "tab-first");
  const folder = profilesFolder(harness.dataDir, first.value.id);
  assert.ok(folder, "the first workspace's profile exists");

  const made = await harness.invoke("create_workspace", { input: { name: "Music", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  mkdirSync(join(folder, made.value.id), { recursive: true });
  writeFileSync(join(folder, made.value.id, "session.open"), "open");
  await build(made.value.id, "tab-music");

  const notice = b.page.getByText("Repaired Music's browser storage", { exact: true });
  await notice.waitFor({ timeout: patience });
  await b.page.screenshot({ path: join(screenshotDir, "repaired-notice-light.png") });
  await notice.waitFor({ state: "detached", timeout: patience });

  // A profile flagged as damaged, in the dark theme.
  const dark = await startBrowser(harness, { colorScheme: "dark" });
  try {
    await dark.page.goto(harness.url + "/");
    await dark.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
    const other = await harness.invoke("create_workspace", { input: { name: "Night", colour: "#1D9E75" } });
    assert.equal(other.ok, true, other.error);
    mkdirSync(join(folder, other.value.id), { recursive: true });
    writeFileSync(join(folder, other.value.id, "repair.pending"), "1");
    await build(other.value.id, "tab-night");
    const darkNotice = dark.page.getByText("Repaired Night's browser storage", { exact: true });
    await darkNotice.waitFor({ timeout: patience });
    await dark.page.screenshot({ path: join(screenshotDir, "repaired-notice-dark.png") });
  } finally {
    await dark.close();
  }
  assert.deepEqual(b.errors, []);
});
