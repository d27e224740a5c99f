// Whole process, in Chromium over the test harness (the real backend): the timesheet over a
// year of time (26,000 entries over 300 categories, a note on a quarter, as in
// bench_timetrack_work's listing). The year is picked as a custom range; the figure is from
// the moment the year's reply has fully arrived to the frame after the one that first shows
// its rows (target: within 300 ms; the list is windowed). Also printed: the reply's own trip
// through the harness's HTTP face (which the program's bridge doesn't take), the click to
// rows time, and the page's JavaScript heap with the year shown. Medians of RUNS (default 5).
import { startServer, startHarness, startBrowser, signInAccount } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 5);
const ENTRIES = Number(process.env.ENTRIES ?? 26_000);
const CATEGORIES = 300;
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const pad = (n) => String(n).padStart(2, "0");
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

const server = await startServer();
const harness = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const browser = await startBrowser(harness);
try {
  await signInAccount(harness, server, "year@bench-timesheet.test");
  const made = await harness.invoke("create_workspace", { input: { name: "Studio" } });
  if (!made.ok) throw new Error(`create_workspace: ${made.error}`);
  const ws = made.value.id;
  const cats = [];
  for (let i = 0; i < CATEGORIES; i++) {
    const r = await harness.invoke("create_category", { workspaceId: ws, name: `Category ${i}`, chargeable: i % 3 !== 0, global: false });
    if (!r.ok) throw new Error(`create_category: ${r.error}`);
    cats.push(r.value.id);
  }
  // The year ending yesterday, spread evenly.
  const now = new Date();
  const to = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const from = new Date(to.getFullYear() - 1, to.getMonth(), to.getDate());
  const start = Math.floor(from.getTime() / 1000);
  const span = Math.floor(to.getTime() / 1000) - start - 7200;
  const seeded = performance.now();
  // One after another: calls sent together only queue up behind the program's locks.
  for (let i = 0; i < ENTRIES; i++) {
    const r = await harness.invoke("add_time_entry", {
      workspaceId: ws,
      categoryId: cats[i % CATEGORIES],
      startedAtUnix: start + Math.floor((i * span) / ENTRIES),
      durationSeconds: 300 + ((i * 37) % 900),
      note: i % 4 === 0 ? `Worked on item ${i}` : null,
    });
    if (!r.ok) throw new Error(`add_time_entry: ${r.error}`);
  }
  const seedSeconds = (performance.now() - seeded) / 1000;

  const page = browser.page;
  // The year's reply, timed as its body has fully arrived (before the screen parses it).
  await page.addInitScript(() => {
    const plain = window.fetch.bind(window);
    window.__zvYear = null;
    window.fetch = async (input, init) => {
      const body = typeof init?.body === "string" ? init.body : "";
      if (!body.includes('"list_time_entries"')) return plain(input, init);
      const args = JSON.parse(body).args ?? {};
      const sent = performance.now();
      const r = await plain(input, init);
      const text = await r.text();
      if (args.endUnix - args.startUnix > 300 * 86400) window.__zvYear = { sent, arrived: performance.now(), bytes: text.length };
      return new Response(text, { status: r.status, statusText: r.statusText, headers: r.headers });
    };
  });

  const paints = [];
  const trips = [];
  const totals = [];
  const heaps = [];
  let rowsDrawn = 0;
  let bytes = 0;
  for (let i = 0; i < runs + 1; i++) {
    await page.goto("about:blank");
    await page.goto(`${harness.url}/index.html?view=timesheet&ws=${ws}`);
    await page.getByTestId("ts-billing").waitFor({ timeout: 30000 });
    await page.getByTestId("ts-period").selectOption("custom");
    await page.getByLabel("From").fill(dayKey(from));
    await page.evaluate(() => (window.__zvYear = null));
    const clicked = await page.evaluate(() => performance.now());
    await page.getByLabel("To").fill(dayKey(to));
    const t = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const t0 = performance.now();
          const frame = () => {
            const year = window.__zvYear;
            const box = document.querySelector(".ts-entries");
            const rows = document.querySelectorAll("tr[data-entry]").length;
            // The year's rows are in once the table stands as tall as a year (drawn or not).
            if (year && box && rows > 0 && box.scrollHeight > 100_000)
              requestAnimationFrame(() => resolve({ painted: performance.now(), year, rows, heap: performance.memory?.usedJSHeapSize ?? 0 }));
            else if (performance.now() - t0 > 60000) reject(new Error("the year never painted"));
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
    );
    if (i === 0) continue;
    paints.push(t.painted - t.year.arrived);
    trips.push(t.year.arrived - t.year.sent);
    totals.push(t.painted - clicked);
    heaps.push(t.heap);
    rowsDrawn = t.rows;
    bytes = t.year.bytes;
  }
  console.log(`timesheet: ${ENTRIES} entries over ${CATEGORIES} categories seeded in ${seedSeconds.toFixed(0)} s`);
  console.log(
    `timesheet over a year, reply to first rows painted: median ${median(paints).toFixed(1)} ms (target 300 ms; ${rowsDrawn} rows drawn); ` +
      `the reply's trip through the harness ${median(trips).toFixed(1)} ms (${(bytes / 1048576).toFixed(1)} MB); range picked to rows ${median(totals).toFixed(1)} ms; ` +
      `page JS heap ${(median(heaps) / 1048576).toFixed(1)} MB`,
  );
} finally {
  await browser.close();
  await harness.stop();
  await server.stop();
}
