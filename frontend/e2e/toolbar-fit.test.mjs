import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBrowser, screenshotDir, settled, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The workspace toolbar at the widths people's screens have: every button whole and apart
// from its neighbours, the tool buttons that do not fit in "More" in their order, badges
// beside their labels, and the timer's pause button where it was whatever the Task.
const home = openWorld("one", {
  prepare: async (h) => {
    const made = await h.invoke("create_workspace", { input: { name: "Acme Client", colour: "#534AB7" } });
    assert.equal(made.ok, true, made.error);
    ws = made.value.id;
    for (const name of [LONG, SHORT]) {
      const c = await h.invoke("create_category", { workspaceId: ws, name, chargeable: true, global: false });
      assert.equal(c.ok, true, c.error);
    }
    // A task due an hour ago puts a count on Calendar.
    const due = await h.invoke("create_entry", { input: { type: "task", title: "Send the estimate", workspaceId: ws, dueUnix: Math.floor(Date.now() / 1000) - 3600 } });
    assert.equal(due.ok, true, due.error);
  },
});
let harness;
let ws;
const LONG = "Discovery workshops and stakeholder interviews";
const SHORT = "QA";
const WIDTHS = [1024, 1280, 1600, 1920];

before(async () => {
  ({ harness } = await home.ready);
  const opened = await harness.invoke("open_workspace", { id: ws });
  assert.equal(opened.ok, true, opened.error);
});

const overlap = (a, b) => a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5 && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5;

// What the navigation row shows: each control's box, where it is clipped, and the tool buttons.
function readRow(page) {
  return page.evaluate(() => {
    const row = document.querySelector(".chrome-nav-row");
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const controls = [...row.querySelectorAll("button, .address-form")].filter((e) => !(e.tagName === "BUTTON" && e.closest(".address-form")) && e.getClientRects().length > 0);
    const named = controls.map((e) => {
      const clip = e.closest(".tool-buttons");
      return { name: e.getAttribute("aria-label") || e.getAttribute("data-tool") || e.getAttribute("data-testid") || e.className || e.textContent.trim(), box: box(e), clip: clip ? box(clip) : null };
    });
    const tools = [...row.querySelectorAll(".tool-buttons > button[data-tool]")].map((e) => e.getAttribute("data-tool"));
    // The label's own text, and the badge, of the Calendar button.
    const cal = row.querySelector('.tool-buttons > [data-tool="calendar"]');
    let badge = null;
    if (cal) {
      const range = document.createRange();
      range.selectNodeContents(cal.firstChild);
      badge = { label: box(range), tag: box(cal.querySelector(".cal-tag")), button: box(cal) };
    }
    return { controls: named, tools, badge, width: window.innerWidth };
  });
}

// The tool buttons the row shows and the ones More holds, in order.
async function allTools(page, picture) {
  const { tools } = await readRow(page);
  if (!tools.includes("more")) return tools;
  await page.locator('.tool-buttons > [data-tool="more"]').click();
  const menu = page.getByRole("menu", { name: "More" });
  await menu.waitFor();
  await page.screenshot({ path: join(screenshotDir, picture) });
  const held = await menu.locator("[data-tool]").evaluateAll((l) => l.map((e) => e.getAttribute("data-tool")));
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  return [...tools.filter((t) => t !== "more"), ...held];
}

async function pickTask(page, name) {
  await page.getByTestId("task-picker").click();
  await page.getByRole("menu", { name: "Task" }).getByRole("menuitemradio", { name }).click();
  await until(async () => (await page.getByTestId("task-picker").innerText()) === name, `the picker to name ${name}`);
}

test("the toolbar's buttons fit at every width, the rest wait in More, and the pause button stays put", async () => {
  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      const { page } = b;
      await page.setViewportSize({ width: 1920, height: 320 });
      await page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
      await page.getByTestId("workspace-toolbar").waitFor();
      await page.locator('[data-tool="calendar"] .cal-tag').waitFor();
      await page.locator('[data-tool="contacts"]').waitFor();
      await until(async () => (await page.getByTestId("timer-state").innerText()) === "Recording", "the timer to record");
      const everyTool = (await readRow(page)).tools;
      assert.ok(!everyTool.includes("more") && everyTool.length >= 7, `every tool button shows at 1920: ${everyTool}`);

      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 420 });
        // The row has refitted once More shows exactly when some button is left out.
        await until(async () => {
          const r = await readRow(page);
          return r.width === width && r.controls.length > 0 ? r : null;
        }, `the row at ${width}`);
        await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
        const settledRow = await readRow(page);
        for (const c of settledRow.controls) {
          assert.ok(c.box.x >= -0.5 && c.box.x + c.box.width <= width + 0.5, `${c.name} is on screen at ${width}: ${JSON.stringify(c.box)}`);
          if (c.clip) assert.ok(c.box.x >= c.clip.x - 0.5 && c.box.x + c.box.width <= c.clip.x + c.clip.width + 0.5, `${c.name} is whole at ${width}`);
        }
        for (let i = 0; i < settledRow.controls.length; i++)
          for (let j = i + 1; j < settledRow.controls.length; j++) {
            const [p, q] = [settledRow.controls[i], settledRow.controls[j]];
            assert.ok(!overlap(p.box, q.box), `${p.name} and ${q.name} overlap at ${width}: ${JSON.stringify([p.box, q.box])}`);
          }
        if (settledRow.badge) {
          const { label, tag, button } = settledRow.badge;
          assert.ok(tag.x >= label.x + label.width - 0.5 && tag.x + tag.width <= button.x + button.width + 0.5, `Calendar's count sits beside its label at ${width}`);
        }
        assert.deepEqual(await allTools(page, `toolbar-fit-${width}-${scheme}-more.png`), everyTool, `the row and More hold every tool button in order at ${width}`);
        await settled(page);
        await page.screenshot({ path: join(screenshotDir, `toolbar-fit-${width}-${scheme}.png`), clip: { x: 0, y: 0, width, height: 100 } });
      }

      // The pause button keeps its box whatever the Task's name; the view is the window's
      // height while the picker is open.
      await page.setViewportSize({ width: 1280, height: 720 });
      const pause = page.getByTestId("timer-pause");
      await pause.waitFor();
      const before = await pause.boundingBox();
      await pickTask(page, LONG);
      assert.deepEqual(await pause.boundingBox(), before, "the long Task leaves the pause button where it was");
      await page.screenshot({ path: join(screenshotDir, `toolbar-fit-long-task-${scheme}.png`), clip: { x: 0, y: 0, width: 1280, height: 100 } });
      await pickTask(page, SHORT);
      assert.deepEqual(await pause.boundingBox(), before, "the short Task leaves the pause button where it was");
    } finally {
      await b.close();
    }
  }
});

// A notice over the address field with its three actions: at the narrowest width the row
// still ends on screen, and each action shows whole inside the field.
test("a tab notice with three actions keeps the row on screen at 1024 px", async () => {
  const b = await startBrowser(harness);
  try {
    const { page } = b;
    await page.setViewportSize({ width: 1024, height: 320 });
    await page.goto(`${harness.url}/index.html?view=toolbar&ws=${ws}`);
    await page.getByTestId("workspace-toolbar").waitFor();
    const tab = await until(async () => [].concat((await harness.invoke("get_tabs", { workspaceId: ws })).value ?? [])[0], "the workspace's first tab");
    await page.locator(`[data-tab-id="${tab.id}"]`).waitFor();
    await page.evaluate(([n, p]) => window.__ZV__.emit(n, p), ["tab-stalled", { tabId: tab.id, url: tab.url }]);
    const cover = page.locator(".address-cover");
    await cover.getByText("didn’t answer, and retrying didn’t help.", { exact: false }).waitFor();
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    const row = await readRow(page);
    for (const c of row.controls) assert.ok(c.box.x >= -0.5 && c.box.x + c.box.width <= 1024 + 0.5, `${c.name} is on screen: ${JSON.stringify(c.box)}`);
    const actions = await cover.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return [...el.querySelectorAll("button")].map((x) => ({ name: x.textContent.trim(), inside: x.getBoundingClientRect().left >= r.left - 0.5 && x.getBoundingClientRect().right <= r.right + 0.5 }));
    });
    assert.ok(actions.length >= 2, JSON.stringify(actions));
    for (const a of actions) assert.ok(a.inside, `${a.name} shows whole in the notice`);
    await page.screenshot({ path: join(screenshotDir, "toolbar-fit-1024-notice.png"), clip: { x: 0, y: 0, width: 1024, height: 100 } });
  } finally {
    await b.close();
  }
});

test("the calendar's filter row keeps every filter on screen at 1224 px", async () => {
  const b = await startBrowser(harness);
  try {
    const { page } = b;
    await page.setViewportSize({ width: 1224, height: 700 });
    await page.goto(`${harness.url}/#/calendar`);
    const filters = page.locator(".cal-filters");
    await filters.waitFor();
    await filters.getByRole("group", { name: "Calendars" }).waitFor();
    const out = await filters.evaluate((row) => {
      const r = row.getBoundingClientRect();
      return [...row.querySelectorAll("label, button, select, span")]
        .map((e) => ({ text: e.textContent.trim().slice(0, 30), b: e.getBoundingClientRect() }))
        .filter((x) => x.b.width > 0 && (x.b.right > r.right + 0.5 || x.b.right > window.innerWidth + 0.5))
        .map((x) => x.text);
    });
    assert.deepEqual(out, [], "nothing of the filter row runs past its edge");
    await page.screenshot({ path: join(screenshotDir, "calendar-filters-1224-light.png"), clip: { x: 0, y: 0, width: 1224, height: 200 } });
  } finally {
    await b.close();
  }
});
