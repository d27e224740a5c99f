// Whole process, in Chromium over the test harness (the real backend): the calendar's month
// view over 5,000 entries (4,800 single ones spread over a year, 200 weekly series, tags on
// half, as in bench_calendar's listing), from the click on the home rail's Calendar to the
// frame after the one that first shows every chip of the month (target: within 400 ms).
// Prints the median of RUNS (default 10) runs, and of them the longest command's trip
// through the harness's HTTP face (which the program's own bridge doesn't take).
import { startServer, startHarness, startBrowser, signInAccount } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 10);
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const pad = (n) => String(n).padStart(2, "0");
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

const server = await startServer();
const harness = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const browser = await startBrowser(harness);
try {
  await signInAccount(harness, server, "month@bench-calendar.test");
  const ws = (await harness.invoke("create_workspace", { input: { name: "Busy" } })).value.id;
  const now = new Date();
  const first = new Date(now.getFullYear(), now.getMonth() - 6, 1);
  const inputs = [];
  for (let i = 0; i < 4800; i++) {
    const day = new Date(first.getFullYear(), first.getMonth(), first.getDate() + (i % 365));
    const timed = i % 3 === 0;
    const start = Math.floor(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 8 + (i % 9)) / 1000);
    inputs.push({
      type: timed ? "event" : "task",
      title: `Entry ${i}`,
      workspaceId: i % 2 ? ws : null,
      plannedDate: dayKey(day),
      ...(timed ? { startUnix: start, endUnix: start + 1800 } : {}),
      tagIds: i % 2 ? ["bench-tag"] : [],
    });
  }
  for (let i = 0; i < 200; i++) {
    const start = Math.floor(new Date(first.getFullYear(), first.getMonth(), first.getDate() + i, 7 + (i % 12)) / 1000);
    inputs.push({ type: "event", title: `Series ${i}`, workspaceId: i % 2 ? ws : null, startUnix: start, endUnix: start + 1800, recurrenceRule: "FREQ=WEEKLY", tagIds: i % 2 ? ["bench-tag"] : [] });
  }
  // One after another: a few milliseconds each, where calls sent together queue up far longer.
  for (const input of inputs) {
    const r = await harness.invoke("create_entry", { input });
    if (!r.ok) throw new Error(`create_entry: ${r.error}`);
  }

  const page = browser.page;
  const paints = [];
  const trips = [];
  let chips = 0;
  for (let i = 0; i < runs + 1; i++) {
    // A fresh page each run, on the month view (the stored view mode), from the home rail.
    await page.goto("about:blank");
    await page.goto(harness.url + "/");
    await page.evaluate(() => localStorage.setItem("zorvane.calendar.view", "month"));
    await page.locator('[data-rail="calendar"]').waitFor({ timeout: 30000 });
    const t = await page.evaluate(
      (want) =>
        new Promise((resolve, reject) => {
          const t0 = performance.now();
          let last = -1;
          let still = 0;
          const frame = () => {
            const n = document.querySelectorAll("[data-testid=month-view] .cal-chip").length;
            // The first run learns the month's chip count (stable for half a second);
            // later runs stop at the frame after the one that shows all of them.
            const trip = () => Math.max(0, ...performance.getEntriesByType("resource").filter((r) => r.name.endsWith("/invoke") && r.startTime >= t0).map((r) => r.responseEnd - r.startTime));
            if (want > 0 ? n >= want : n > 0 && n === last && ++still > 30) requestAnimationFrame(() => resolve({ ms: performance.now() - t0, n, trip: trip() }));
            else if (performance.now() - t0 > 30000) reject(new Error("the month never painted"));
            else {
              if (n !== last) still = 0;
              last = n;
              requestAnimationFrame(frame);
            }
          };
          document.querySelector('[data-rail="calendar"]').click();
          requestAnimationFrame(frame);
        }),
      chips,
    );
    if (i === 0) chips = t.n;
    else {
      paints.push(t.ms);
      trips.push(t.trip);
    }
  }
  console.log(`calendar month over 5,000 entries (${chips} chips), click to painted: median ${median(paints).toFixed(1)} ms (target 400 ms), of which the longest command's trip through the harness ${median(trips).toFixed(1)} ms`);
} finally {
  await browser.close();
  await harness.stop();
  await server.stop();
}
