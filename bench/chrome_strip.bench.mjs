// The workspace toolbar's tab strip in Chromium: how long a "tabs-changed" event of 200
// tabs takes to reach the screen, for a fresh list and for one changed title, and that a
// changed title touches only its own tab. Runs against the built front end (frontend/dist)
// with a stand-in bridge, so only the strip's own work is measured.
// Usage: node bench/chrome_strip.bench.mjs   (after `npm run build` in frontend/)
// ZV_STRIP_DIST=<folder> measures another build of the front end (e.g. an unchanged one).
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { join, dirname, extname } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
const dist = process.env.ZV_STRIP_DIST || join(here, "..", "frontend", "dist");
const require = createRequire(join(here, "..", "frontend", "package.json"));
const { chromium } = require("playwright-core");

const RUNS = 10;
const LIMITS = { oneTitle: 4, fresh: 16 };
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

if (!existsSync(join(dist, "index.html"))) {
  console.error("frontend/dist is missing: build the front end first");
  process.exit(2);
}
// A 1-pixel PNG stands in for the engine favicons the program serves.
const favicon = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (path.startsWith("/favicon/")) {
    res.writeHead(200, { "Content-Type": "image/png" }).end(favicon);
    return;
  }
  const file = join(dist, path === "/" ? "index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1600, height: 400 } });
// A bridge that answers nothing and lets the page raise events itself.
await page.addInitScript(() => {
  const listeners = new Map();
  window.__ZV__ = {
    invoke: () => Promise.reject("no backend in this benchmark"),
    listen(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return () => listeners.get(name).delete(cb);
    },
    emit(name, payload) {
      for (const cb of listeners.get(name) ?? []) cb({ event: name, payload });
    },
  };
});
await page.goto(`${origin}/index.html?view=toolbar&ws=W`);
await page.getByTestId("workspace-toolbar").waitFor();

// Raises the event and resolves with the milliseconds until the DOM shows `done`, and the
// tab cells that changed on the way.
const measure = (payload, done) =>
  page.evaluate(
    ([payload, done]) =>
      new Promise((resolve) => {
        const touched = new Set();
        const test = new Function("return " + done);
        const mo = new MutationObserver((records) => {
          for (const r of records) {
            const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
            touched.add(el?.closest?.("[data-tab-id]")?.getAttribute("data-tab-id") ?? `(outside a tab: ${el?.nodeName}.${el?.className} ${r.type} ${r.attributeName ?? ""})`);
          }
          if (test()) {
            const ms = performance.now() - t0;
            mo.disconnect();
            resolve({ ms, touched: [...touched] });
          }
        });
        mo.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        const t0 = performance.now();
        window.__ZV__.emit("tabs-changed-W", payload);
      }),
    [payload, done],
  );

const list = (prefix, n, title = (i) => `Tab ${i}`) =>
  Array.from({ length: n }, (_, i) => ({ id: `${prefix}-${i}`, url: `https://site${i}.example/`, title: title(i), isActive: i === 0 }));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The strip at rest before each change: the tabs in view take their favicons with the first
// frames after they are drawn, which belongs to drawing the list before, not to this one.
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));
const fresh = [];
for (let r = 0; r < RUNS; r++) {
  await settle();
  const prefix = `f${r}`;
  const { ms } = await measure({ tabs: list(prefix, 200) }, `document.querySelectorAll('[data-tab-id^="${prefix}-"]').length === 200`);
  fresh.push(ms);
}

const base = list("s", 200);
await measure({ tabs: base }, `document.querySelectorAll('[data-tab-id^="s-"]').length === 200`);
await settle();
const one = [];
let outside = [];
for (let r = 0; r < RUNS; r++) {
  const title = `Renamed ${r}`;
  const changed = base.map((t, i) => (i === 100 ? { ...t, title } : t));
  const { ms, touched } = await measure({ tabs: changed }, `document.querySelector('[data-tab-id="s-100"]').textContent.includes(${JSON.stringify(title)})`);
  one.push(ms);
  // Only other tabs count: the address field is drawn again with the window, untouched.
  outside = outside.concat(touched.filter((id) => id !== "s-100" && !id.startsWith("(outside a tab")));
}

await browser.close();
server.close();

const report = [
  ["tabs-changed, 200 fresh tabs, to the screen", median(fresh), LIMITS.fresh],
  ["tabs-changed, 200 tabs with one title changed, to the screen", median(one), LIMITS.oneTitle],
];
let failed = false;
for (const [name, ms, limit] of report) {
  const ok = ms <= limit;
  failed ||= !ok;
  console.log(`${name}: median ${ms.toFixed(2)} ms of ${RUNS} (limit ${limit} ms) ${ok ? "ok" : "OVER"}`);
}
console.log(`other tabs touched by a one-title change: ${outside.length === 0 ? "none" : outside.join(", ")}`);
if (outside.length) failed = true;
process.exit(failed ? 1 : 0);
