// The chat screen in Chromium over the test harness (the real backend) and the local
// stand-in, with 500 conversations and one of them holding 2,000 messages:
// - first paint: from the click on the home rail's "Chat" entry to the frame that first
//   shows the 500 rows (target: under 400 ms); from the page's start too, which holds the
//   program's own start-up;
// - a keystroke in the composer with all 2,000 messages loaded: from the key's event to the
//   next frame (target: under 16 ms).
// Prints medians of RUNS (default 10) runs.
import { startServer, startHarness, startBrowser, signInAccount } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 10);
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

async function value(harness, name, args = {}) {
  const r = await harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
}

async function control(server, method, path, body) {
  const r = await server.control(method, path, body);
  if (r.status !== 200) throw new Error(`${path}: ${JSON.stringify(r.body)}`);
  return r.body;
}

// A few requests at a time, in order of the list.
async function inTurn(items, width, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length) await fn(items[next++]);
  }));
}

const server = await startServer();
const harness = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const browser = await startBrowser(harness);
try {
  const me = await signInAccount(harness, server, "ann@bench-chat.test");
  const ws = (await value(harness, "create_workspace", { input: { name: "Studio" } })).id;
  await value(harness, "sync_push");
  const team = await control(server, "POST", "/control/teams", {
    workspaceId: ws,
    owner: me.accountId,
    members: [{ email: "ben@bench-chat.test", name: "Ben", role: "member" }],
  });
  const ben = team.accounts["ben@bench-chat.test"];
  const groups = Array.from({ length: 499 }, (_, i) => i);
  let big = null;
  await inTurn(groups, 8, async (i) => {
    const c = await control(server, "POST", "/control/chat/conversations", { accountId: me.accountId, kind: "group", accountIds: [ben], title: `Group ${i + 1}` });
    if (i === 0) big = c.id;
  });
  const bodies = Array.from({ length: 2000 }, (_, i) => `Message ${i + 1}, of an ordinary length for a team's day-to-day talk`);
  await inTurn(bodies, 8, (body) => control(server, "POST", "/control/chat/messages", { accountId: ben, conversationId: big, body }));
  await value(harness, "chat_poll_now");
  const listed = (await value(harness, "chat_conversations")).conversations.length;
  if (listed < 500) throw new Error(`only ${listed} conversations`);
  const asks = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await value(harness, "chat_conversations");
    asks.push(performance.now() - t0);
  }
  console.log(`chat_conversations of ${listed}: median ${ms(median(asks))}`);

  const page = browser.page;
  // The first frame showing every row, stamped from within the page since its start.
  await page.addInitScript(() => {
    const frame = () => {
      if (document.querySelectorAll(".chat-row").length >= 500) window.__rowsPainted = performance.now();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const paints = [];
  const clicks = [];
  for (let i = 0; i < runs + 1; i++) {
    await page.goto("about:blank");
    await page.goto(harness.url + "/#/chat");
    await page.waitForFunction(() => typeof window.__rowsPainted === "number", null, { timeout: 30000 });
    if (i > 0) paints.push(await page.evaluate(() => window.__rowsPainted));
    await page.goto("about:blank");
    await page.goto(harness.url + "/");
    await page.locator('[data-rail="chat"]').waitFor({ timeout: 30000 });
    const t = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const t0 = performance.now();
          const frame = () => {
            if (document.querySelectorAll(".chat-row").length >= 500) requestAnimationFrame(() => resolve(performance.now() - t0));
            else if (performance.now() - t0 > 20000) reject(new Error("the list never painted"));
            else requestAnimationFrame(frame);
          };
          document.querySelector('[data-rail="chat"]').click();
          requestAnimationFrame(frame);
        }),
    );
    if (i > 0) clicks.push(t);
  }
  console.log(`chat screen with ${listed} conversations, rail click to rows painted: median ${ms(median(clicks))} (target 400 ms)`);
  console.log(`chat screen with ${listed} conversations, page start to rows painted: median ${ms(median(paints))}`);

  // The big conversation with everything loaded.
  await page.locator(`[data-conversation="${big}"]`).click();
  const older = page.getByRole("button", { name: "Load older messages" });
  for (;;) {
    const count = await page.locator(".chat-msg").count();
    if (count >= 2000 || !(await older.isVisible())) break;
    await older.click();
    await page.waitForFunction((n) => document.querySelectorAll(".chat-msg").length > n, count, { timeout: 30000 });
  }
  const loaded = await page.locator(".chat-msg").count();
  const box = page.getByRole("textbox", { name: "Message" });
  await box.focus();
  // Two figures a key: its handling (the key's event through the page's render and a forced
  // style and layout pass, which a frame would need) and the wait to the next frame, which
  // also holds the time left to the display's next beat.
  await page.evaluate(() => {
    window.__keys = [];
    window.__work = [];
    let at = 0;
    document.querySelector(".chat-input").addEventListener("keydown", (e) => {
      at = e.timeStamp;
      requestAnimationFrame(() => window.__keys.push(performance.now() - at));
    });
    document.addEventListener("input", () => {
      document.body.getBoundingClientRect();
      window.__work.push(performance.now() - at);
    });
  });
  for (let i = 0; i < runs * 2; i++) {
    await page.keyboard.type("x");
    await page.waitForTimeout(50);
  }
  const keys = await page.evaluate(() => window.__keys);
  const work = await page.evaluate(() => window.__work);
  console.log(`chat screen with ${loaded} messages loaded, a keystroke's handling: median ${ms(median(work))}, worst ${ms(Math.max(...work))} (target 16 ms)`);
  console.log(`chat screen with ${loaded} messages loaded, keystroke to next frame: median ${ms(median(keys))}, worst ${ms(Math.max(...keys))}`);
} finally {
  await browser.close();
  await harness.stop();
  await server.stop();
}
