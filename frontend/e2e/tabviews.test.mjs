import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBrowser, screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// A tab's page playing sound marks its workspace's card, through the real backend: the
// harness raises the engine's audio events on a headless tab view.
const home = openWorld("one");
let harness;
let b;

before(async () => {
  await home.ready;
  // Home shows once an account is signed in.
  ({ harness, b } = home);
});

const engine = (view, event, args) => harness.engine(view, event, args);

const card = (name) =>
  b.page.getByTestId("workspace-card").filter({ has: b.page.getByRole("heading", { name, exact: true }) });

test("a card shows the speaker while a tab of its workspace plays sound", async () => {
  const created = await harness.invoke("create_workspace", { input: { name: "Music", colour: "#1D9E75" } });
  assert.equal(created.ok, true, created.error);
  const id = created.value.id;
  await card("Music").waitFor();
  const built = await engine("", "build", {
    windowLabel: "main", windowId: id, workspaceId: id, tabId: "tab-music", url: "https://radio.example/",
  });
  assert.equal(built.ok, true, built.error);
  const speaker = card("Music").getByRole("img", { name: "Playing audio" });
  assert.equal(await speaker.count(), 0);

  assert.equal((await engine(built.value, "audio", { playing: true })).ok, true);
  await speaker.waitFor();
  assert.equal(await speaker.getAttribute("title"), "Playing audio");
  assert.deepEqual((await harness.invoke("audio_state")).value, [id]);
  await b.page.screenshot({ path: join(screenshotDir, "home-audio-light.png") });
  const dark = await startBrowser(harness, { colorScheme: "dark" });
  try {
    await dark.page.goto(harness.url + "/");
    await dark.page.getByRole("img", { name: "Playing audio" }).waitFor({ timeout: patience });
    await dark.page.screenshot({ path: join(screenshotDir, "home-audio-dark.png") });
  } finally {
    await dark.close();
  }

  assert.equal((await engine(built.value, "audio", { playing: false })).ok, true);
  await speaker.waitFor({ state: "detached" });
  assert.deepEqual(b.errors, []);
});
