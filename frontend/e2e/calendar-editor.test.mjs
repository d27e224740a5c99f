// The entry editor opened from the week grid keeps to the other half of the window: the
// entry being edited stays in sight beside it, whichever day of the week it is on.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, settled, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("one");
let page, ws;

before(async () => {
  await world.ready;
  const made = await world.harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
  await page.setViewportSize({ width: 1600, height: 900 });
});

test("the editor leaves the entry it edits in sight, on every day of the week", async () => {
  await page.goto(`${world.harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByRole("group", { name: "View" }).getByRole("button", { name: "week", exact: true }).click();
  const grid = page.getByTestId("week-view");
  await grid.waitFor({ timeout: patience });
  // An hour-long event at nine on each day the grid shows.
  const days = await grid.locator(".cal-column").evaluateAll((cols) => cols.map((c) => c.dataset.day));
  assert.equal(days.length, 7);
  for (const [i, day] of days.entries()) {
    const [y, m, d] = day.split("-").map(Number);
    const start = Math.floor(new Date(y, m - 1, d, 9) / 1000);
    const r = await world.harness.invoke("create_entry", { input: { type: "event", title: `Visit ${i}`, workspaceId: ws, plannedDate: day, startUnix: start, endUnix: start + 3600 } });
    assert.equal(r.ok, true, r.error);
  }
  await grid.locator(".cal-block").nth(6).waitFor({ timeout: patience });
  for (let i = 0; i < 7; i++) {
    const block = grid.locator(`.cal-block[data-entry="Visit ${i}"]`);
    await block.click();
    const editor = page.getByTestId("entry-editor");
    await editor.waitFor();
    assert.equal(await editor.getByLabel("Title", { exact: true }).inputValue(), `Visit ${i}`);
    await settled(page);
    const b = await block.boundingBox();
    const e = await editor.boundingBox();
    const x = b.x + b.width / 2;
    const y = b.y + b.height / 2;
    const under = x >= e.x && x <= e.x + e.width && y >= e.y && y <= e.y + e.height;
    if (i === 3) await page.screenshot({ path: join(screenshotDir, "calendar-editor-beside-light.png") });
    assert.equal(under, false, `Visit ${i} at ${Math.round(x)},${Math.round(y)} lies under the editor ${JSON.stringify(e)}`);
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
  }
  // A new draft, which is about no entry on the screen, opens in the middle.
  await page.getByRole("button", { name: "New", exact: true }).click();
  const fresh = await page.getByTestId("entry-editor").boundingBox();
  assert.ok(Math.abs(fresh.x + fresh.width / 2 - 800) <= 2, JSON.stringify(fresh));
  await page.keyboard.press("Escape");
});
