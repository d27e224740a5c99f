// Whole process, in Chromium over the test harness (the real backend) and the local
// stand-in, with 100 projects in 10 workspaces, one of them a board of 500 cards:
// - the projects view: from the click on "Projects" in the home rail to the frame after the
//   one that first shows all 100 rows (target: within 1 s);
// - the 500-card board: from the click on its row in the projects view to the frame after
//   the one that first shows every card (target: within 300 ms);
// - dragging a card across columns with the pointer: the main thread's work in each frame
//   from the press to the release, from the engine's trace (target: every frame under
//   16 ms), beside the gaps between animation frames the page itself saw; then the drop,
//   from the release to the card shown in its new column (the move and the board read again),
//   and the longest frame of main-thread work in it, apart from the drag's frames.
// Prints medians of RUNS (default 10) runs.
import { startServer, startHarness, startBrowser, signInAccount } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 10);
const sorted = (xs) => [...xs].sort((x, y) => x - y);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;

async function value(harness, name, args = {}) {
  const r = await harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
}

// Waits, in the page, from a click on `clickSel` (the element whose text has `clickText`)
// until `countSel` matches `count` elements, then one more frame: the time it took.
const clickToPainted = (page, clickSel, clickText, countSel, count) =>
  page.evaluate(
    ({ clickSel, clickText, countSel, count }) =>
      new Promise((resolve, reject) => {
        const el = [...document.querySelectorAll(clickSel)].find((r) => r.textContent.includes(clickText));
        if (!el) return reject(new Error(`nothing to click: ${clickSel}`));
        const t0 = performance.now();
        const frame = () => {
          if (document.querySelectorAll(countSel).length === count) requestAnimationFrame(() => resolve(performance.now() - t0));
          else if (performance.now() - t0 > 20000) reject(new Error(`${countSel} never reached ${count}`));
          else requestAnimationFrame(frame);
        };
        el.click();
        requestAnimationFrame(frame);
      }),
    { clickSel, clickText, countSel, count },
  );

// Per frame of the renderer's main thread between two marks, the work it did in that frame:
// the top-level tasks from the one that begins the frame (BeginMainThreadFrame, an instant
// event) up to the one that begins the next. A frame is every beginning the page was given,
// drawn or not, so a stretch of frames with little to draw is not summed into one.
function frameWork(trace, fromMark, toMark) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const names = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  // The page's renderer: the one whose main thread ran our marks.
  const mark = events.find((e) => e.name === fromMark && e.ph !== "M");
  const main = names.find((n) => !mark || (n.pid === mark.pid && n.tid === mark.tid)) ?? names[0];
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const markTs = (name) => events.find((e) => e.name === name && e.pid === main.pid)?.ts;
  const from = markTs(fromMark);
  const to = markTs(toMark);
  // Tasks nest (the scheduler's inside the thread's): only the outermost count.
  const tasks = [];
  for (const t of onMain.filter((e) => e.ph === "X" && (e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask") && e.ts >= from && e.ts <= to).sort((a, b) => a.ts - b.ts || b.dur - a.dur)) {
    const outer = tasks.at(-1);
    if (!outer || t.ts >= outer.ts + outer.dur) tasks.push(t);
  }
  const begins = onMain.filter((e) => e.name === "BeginMainThreadFrame").map((e) => e.ts);
  const beginsFrame = (t) => begins.some((b) => b >= t.ts && b <= t.ts + t.dur);
  const out = [];
  let busy = 0;
  for (const [i, t] of tasks.entries()) {
    if (i > 0 && beginsFrame(t)) {
      out.push(busy / 1000);
      busy = 0;
    }
    busy += t.dur;
  }
  if (tasks.length) out.push(busy / 1000);
  return out;
}

const server = await startServer();
const harness = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const browser = await startBrowser(harness);
try {
  await signInAccount(harness, server, "owner@bench-projects.test");
  const tags = [];
  for (const [name, colour] of [["Urgent", "#DC2626"], ["Client", "#2563EB"], ["Later", "#16A34A"]]) tags.push((await value(harness, "create_tag", { name, colour })).id);
  const today = new Date();
  const day = (n) => Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate() + n, 17).getTime() / 1000);

  // 10 workspaces of 10 projects, each with a few tasks; the first project of the first
  // workspace is the big board.
  let bigId = null;
  for (let w = 0; w < 10; w++) {
    const ws = (await value(harness, "create_workspace", { input: { name: `Workspace ${String(w).padStart(2, "0")}` } })).id;
    for (let p = 0; p < 10; p++) {
      const project = await value(harness, "create_project", {
        input: { workspaceId: ws, name: w === 0 && p === 0 ? "Big board" : `Project ${w}-${p}`, billingType: p % 2 ? "hourly" : "fixed_fee", feeAmount: 1200 + p, budgetAmount: p % 3 ? 5000 : null },
      });
      const board = await value(harness, "list_board", { projectId: project.id });
      const statuses = [...board.statuses].sort((a, b) => a.sortOrder - b.sortOrder);
      const big = w === 0 && p === 0;
      if (big) bigId = project.id;
      const count = big ? 500 : 5;
      for (let i = 0; i < count; i++) {
        // Most in To do, some in progress, a few done; a mix of priorities, estimates, due days and tags.
        const status = statuses[i % 10 < 6 ? 0 : i % 10 < 9 ? 1 : 2];
        await value(harness, "create_entry", {
          input: {
            type: "task",
            title: `${big ? "Card" : `Task ${w}-${p}`} ${String(i).padStart(3, "0")}`,
            workspaceId: ws,
            projectId: project.id,
            statusId: status.id,
            priority: i % 7 === 0 ? 2 : i % 5 === 0 ? 0 : 1,
            estimateMinutes: i % 3 === 0 ? 30 + (i % 4) * 15 : null,
            dueUnix: i % 4 === 0 ? day((i % 20) - 5) : null,
            tagIds: i % 6 === 0 ? [tags[i % 3]] : [],
          },
        });
      }
    }
  }
  const bigBoard = await value(harness, "list_board", { projectId: bigId });
  if (bigBoard.cards.length !== 500) throw new Error(`the big board has ${bigBoard.cards.length} cards`);
  const columns = [...bigBoard.statuses].sort((a, b) => a.sortOrder - b.sortOrder).map((s) => s.name);

  const page = browser.page;
  await page.setViewportSize({ width: 1600, height: 1000 });
  const openHome = async () => {
    await page.goto("about:blank");
    await page.goto(harness.url + "/");
    await page.locator('[data-rail="projects"]').waitFor({ timeout: 30000 });
  };

  // The projects view of 100 projects.
  const views = [];
  for (let i = 0; i < runs + 1; i++) {
    await openHome();
    const t = await clickToPainted(page, '[data-rail="projects"]', "", "tr.pv-row", 100);
    if (i > 0) views.push(t);
  }
  console.log(`projects view of 100 projects in 10 workspaces, click to loaded: median ${ms(median(views))} (target 1000 ms)`);

  // The 500-card board, opened from its row.
  const boards = [];
  for (let i = 0; i < runs + 1; i++) {
    await openHome();
    await page.locator('[data-rail="projects"]').click();
    await page.locator('tr.pv-row[data-project="Big board"]').waitFor({ timeout: 30000 });
    const t = await clickToPainted(page, 'tr.pv-row[data-project="Big board"]', "Big board", "[data-testid=project-page] [data-card]", 500);
    if (i > 0) boards.push(t);
  }
  console.log(`500-card board, click to painted: median ${ms(median(boards))} (target 300 ms)`);

  // Drags across columns, back and forth between the first two, on the open board.
  const work = [];
  const gaps = [];
  const drops = [];
  const dropWorst = [];
  const column = (name) => page.locator(`[data-testid=project-page] [data-column="${name}"]`);
  for (let i = 0; i < runs; i++) {
    const [fromName, toName] = i % 2 ? [columns[1], columns[0]] : [columns[0], columns[1]];
    const card = column(fromName).locator("[data-card]").nth(3);
    const title = await card.getAttribute("data-card");
    await card.scrollIntoViewIfNeeded();
    const a = await card.boundingBox();
    const b = await column(toName).boundingBox();
    const x0 = a.x + a.width / 2;
    const y0 = a.y + a.height / 2;
    const x1 = b.x + b.width / 2;
    const y1 = b.y + 120;
    await page.mouse.move(x0, y0);
    await page.evaluate(() => {
      window.__gaps = [];
      window.__dragging = true;
      let last = null;
      const tick = (t) => {
        if (last !== null) window.__gaps.push(t - last);
        last = t;
        if (window.__dragging) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await browser.browser.startTracing(page, { categories: ["devtools.timeline", "toplevel", "blink.user_timing", "disabled-by-default-devtools.timeline.frame"] });
    await page.evaluate(() => performance.mark("drag-start"));
    await page.mouse.down();
    // A hand's pace: one move about every 8 ms, 60 moves across.
    for (let s = 1; s <= 60; s++) {
      await page.mouse.move(x0 + ((x1 - x0) * s) / 60, y0 + ((y1 - y0) * s) / 60);
      await page.waitForTimeout(8);
    }
    await page.evaluate(() => {
      performance.mark("drag-end");
      window.__dragging = false;
    });
    // The drop: from the pointer's release to the frame after the card shows in its new column.
    const dropped = page.evaluate(
      ({ toName, title }) =>
        new Promise((resolve, reject) => {
          window.addEventListener(
            "pointerup",
            () => {
              performance.mark("drop-start");
              const t0 = performance.now();
              const frame = () => {
                if (document.querySelector(`[data-testid=project-page] [data-column="${toName}"] [data-card="${title}"]`))
                  requestAnimationFrame(() => {
                    performance.mark("drop-end");
                    resolve(performance.now() - t0);
                  });
                else if (performance.now() - t0 > 15000) reject(new Error("the card never landed"));
                else requestAnimationFrame(frame);
              };
              requestAnimationFrame(frame);
            },
            { capture: true, once: true },
          );
        }),
      { toName, title },
    );
    await page.waitForTimeout(20);
    await page.mouse.up();
    drops.push(await dropped);
    const trace = await browser.browser.stopTracing();
    gaps.push(...(await page.evaluate(() => window.__gaps)));
    work.push(...frameWork(trace, "drag-start", "drag-end"));
    dropWorst.push(Math.max(...frameWork(trace, "drop-start", "drop-end")));
    await column(toName).locator(`[data-card="${title}"]`).waitFor({ timeout: 15000 });
  }
  console.log(
    `500-card board, drag across columns: ${work.length} frames, main-thread work median ${ms(median(work))}, 95th ${ms(pct(work, 0.95))}, worst ${ms(Math.max(...work))} (target under 16 ms); ` +
      `frame gaps median ${ms(median(gaps))}, worst ${ms(Math.max(...gaps))}`,
  );
  console.log(
    `500-card board, drop to the card shown in its new column: median ${ms(median(drops))}, worst ${ms(Math.max(...drops))}; ` +
      `its longest frame of main-thread work median ${ms(median(dropWorst))}, worst ${ms(Math.max(...dropWorst))}`,
  );
} finally {
  await browser.close();
  await harness.stop();
  await server.stop();
}
