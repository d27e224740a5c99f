// Whole process, in Chromium over the test harness (the real backend) and the local
// stand-in:
// - one workspace's contacts page with 10,000 contacts: from navigation to the frame that
//   first shows cards (target: under 500 ms);
// - a search keystroke on that page: from the input event to the frame after the list
//   changed (target: under 50 ms);
// - the pipeline board with 500 deals: from navigation to the frame that shows all 500
//   cards (target: under 300 ms);
// - a CSV import of 10,000 rows from the contacts page into an empty workspace: its whole
//   time (target: under 60 s), and the backend's resident memory and the page's heap after
//   10,000 rows against after 1,000 (target: within 10 %).
// Prints medians of RUNS (default 5) runs.
import { readdirSync, readFileSync } from "node:fs";
import { startServer, startHarness, startBrowser, signInAccount } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 5);
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

async function value(harness, name, args = {}) {
  const r = await harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
}

const server = await startServer();
const harness = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const browser = await startBrowser(harness);
try {
  await signInAccount(harness, server, "owner@bench-contacts.test");
  const ws = (await value(harness, "create_workspace", { input: { name: "Ten thousand" } })).id;
  const tags = ['["Billing"]', null, '["Decision maker","Technical"]', null, null];
  // One at a time: the harness answers calls in turn, and parallel ones only queue.
  for (let n = 0; n < 10_000; n++)
    await value(harness, "contact_save", {
      input: { workspaceId: ws, firstName: "Person", lastName: `${(n * 7919) % 10_000}`, email: `p${n}@bench.test`, company: `Company ${n % 300}`, tags: tags[n % 5] },
    });
  for (let i = 0; i < 500; i++)
    await value(harness, "deal_save", {
      input: { workspaceId: ws, title: `Deal ${i}`, stage: ["lead", "contacted", "proposal", "won", "lost"][i % 5], valueMinor: 100000 + i, currency: i % 2 ? "USD" : "EUR", nextStep: "Call", nextStepDate: "2026-06-01" },
    });

  const page = browser.page;
  const paints = [];
  const keys = [];
  for (let i = 0; i < runs + 1; i++) {
    await page.goto("about:blank");
    await page.goto(`${harness.url}/index.html?view=contacts&ws=${ws}`);
    const t = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const frame = () => (document.querySelector("[data-contact]") ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(frame));
          frame();
        }),
    );
    await page.getByText("10000 people", { exact: false }).waitFor({ timeout: 30000 });
    const k = await page.evaluate(
      (q) =>
        new Promise((resolve) => {
          const input = document.querySelector('input[placeholder="Search people"]');
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
          const before = document.querySelectorAll("[data-contact]").length;
          const t0 = performance.now();
          set.call(input, q);
          input.dispatchEvent(new Event("input", { bubbles: true }));
          const frame = () =>
            document.querySelectorAll("[data-contact]").length !== before ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(frame);
          frame();
        }),
      `company ${100 + i}`,
    );
    if (i > 0) {
      paints.push(t);
      keys.push(k);
    }
  }
  console.log(`contacts page, 10,000 contacts, navigation to first cards: median ${ms(median(paints))} (target 500 ms)`);
  console.log(`contacts page, search keystroke: median ${ms(median(keys))} (target 50 ms)`);

  const boards = [];
  for (let i = 0; i < runs + 1; i++) {
    await page.goto("about:blank");
    await page.goto(`${harness.url}/index.html?view=pipeline&ws=${ws}`);
    const t = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const frame = () => (document.querySelectorAll("[data-deal]").length === 500 ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(frame));
          frame();
        }),
    );
    if (i > 0) boards.push(t);
  }
  console.log(`pipeline board, 500 deals, navigation to all cards: median ${ms(median(boards))} (target 300 ms)`);

  // The import: the harness's resident memory from /proc, the page's heap from the engine.
  const pid = readdirSync("/proc").find((p) => /^\d+$/.test(p) && (() => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, "utf8").includes(harness.dataDir);
    } catch {
      return false;
    }
  })());
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize / 1048576;
  };
  const target = (await value(harness, "create_workspace", { input: { name: "Imported" } })).id;
  const lines = ["First name,Last name,Email,Company,Phone"];
  for (let n = 0; n < 10_000; n++) lines.push(`Row,${n},row${n}@import.test,Company ${n % 300},+44 20 7946 ${String(n).padStart(4, "0")}`);
  await page.goto(`${harness.url}/index.html?view=contacts&ws=${target}`);
  await page.getByText("No contacts yet").waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: "Import CSV" }).click();
  await page.getByTestId("contacts-import").locator('input[type="file"]').setInputFiles({ name: "big.csv", mimeType: "text/csv", buffer: Buffer.from(lines.join("\r\n")) });
  const started = Date.now();
  await page.getByRole("button", { name: "Import 10000 contacts" }).click();
  let at1k = null;
  for (;;) {
    const text = (await page.getByTestId("contacts-import").textContent()) ?? "";
    const m = /Importing… (\d+)\/10000/.exec(text);
    if (!at1k && m && Number(m[1]) >= 1000) at1k = { rss: rss(), heap: await heap() };
    if (/Imported 10000 contacts/.test(text)) break;
    if (Date.now() - started > 600_000) throw new Error("the import never finished");
    await new Promise((r) => setTimeout(r, 200));
  }
  const took = (Date.now() - started) / 1000;
  const at10k = { rss: rss(), heap: await heap() };
  console.log(`CSV import of 10,000 rows: ${took.toFixed(1)} s (target 60 s)`);
  if (at1k)
    console.log(
      `  backend resident ${at1k.rss.toFixed(0)} MB after 1,000, ${at10k.rss.toFixed(0)} MB after 10,000 (+${(((at10k.rss - at1k.rss) / at1k.rss) * 100).toFixed(1)} %); ` +
        `page heap ${at1k.heap.toFixed(1)} MB, ${at10k.heap.toFixed(1)} MB (+${(((at10k.heap - at1k.heap) / at1k.heap) * 100).toFixed(1)} %) (target within 10 %)`,
    );
} finally {
  await browser.close();
  await harness.stop();
  await server.stop();
}
