// At rest nothing on screen keeps moving: once what ends has ended, no animation runs on
// home, nor in a workspace's chrome over a page that has loaded.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { startBrowser, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const home = openWorld("one", {
  prepare: async (h) => {
    const made = await h.invoke("create_workspace", { input: { name: "Design", colour: "#1D9E75", homepageUrl: "https://static.example/" } });
    assert.equal(made.ok, true, made.error);
    ws = made.value.id;
  },
});
let ws;

before(async () => {
  await home.ready;
});

// The animations running once every one that ends by itself has ended, by what they move.
function running(page) {
  return page.evaluate(async () => {
    const ends = (a) => a.effect?.getComputedTiming().iterations !== Infinity;
    await Promise.all(document.getAnimations().filter(ends).map((a) => a.finished.catch(() => {})));
    return document
      .getAnimations()
      .filter((a) => a.playState === "running")
      .map((a) => {
        const el = a.effect?.target;
        return `${a.animationName ?? a.transitionProperty ?? "animation"} on ${el?.getAttribute?.("class") ?? el?.tagName ?? "?"}`;
      });
  });
}

// Waits until nothing runs; an animation that never stops keeps it waiting until the
// harness's patience ends and fails with what still runs.
async function expectStill(page, where) {
  let last = [];
  try {
    await until(async () => {
      last = await running(page);
      return last.length === 0;
    }, `nothing moving ${where}`);
  } catch {
    assert.deepEqual(last, [], `still running ${where}`);
  }
}

test("home at rest runs no animation", async () => {
  const { page } = home.b;
  await page.getByTestId("workspace-card").first().waitFor();
  await expectStill(page, "on home");
});

test("a workspace's toolbar and rail over a loaded page run no animation, nor does home beside them", async () => {
  const { harness } = home;
  assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
  await until(async () => (await harness.invoke("list_open_workspaces")).value?.includes(ws), "the workspace to open");
  const chrome = await startBrowser(harness);
  try {
    await chrome.page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await chrome.page.getByTestId("workspace-toolbar").waitFor();
    await until(async () => [].concat((await harness.invoke("get_tabs", { workspaceId: ws })).value ?? []).length > 0, "the workspace's first tab");
    await expectStill(chrome.page, "in the toolbar");
    const rail = await chrome.context.newPage();
    await rail.goto(`${harness.url}/index.html?view=stickies&ws=${ws}`);
    await rail.locator("#root *").first().waitFor();
    await expectStill(rail, "in the rail");
    await expectStill(home.b.page, "on home with a workspace open");
  } finally {
    await chrome.close();
  }
});
