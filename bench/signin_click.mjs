// Whole process: from the click on "Sign in" to the home screen painted, in Chromium over
// the test harness (the real backend) talking to the local stand-in. Each run signs out
// through the backend, reloads to the sign-in screen, fills the form and clicks; the time
// is taken inside the page, from the click to the frame after the one that first shows the
// workspace grid. Prints the median of RUNS (default 10) runs.
import { startServer, startHarness, startBrowser } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 10);
const email = "bench@signin.test";
const password = "password1";

const server = await startServer();
const harness = await startHarness({ server });
const b = await startBrowser(harness);
try {
  const made = await server.control("POST", "/control/accounts", { email, password });
  if (made.status !== 200) throw new Error(`the stand-in refused the account: ${JSON.stringify(made.body)}`);
  // One workspace, so home paints a card.
  await harness.invoke("sync_sign_in", { email, password, remember: false });
  await harness.invoke("create_workspace", { input: { name: "Bench", homepageUrl: "https://example.com/" } });
  const page = b.page;
  const times = [];
  for (let i = 0; i < runs + 1; i++) {
    await harness.invoke("sync_sign_out");
    await page.goto(harness.url + "/");
    await page.getByRole("heading", { name: "Welcome back" }).waitFor({ timeout: 15000 });
    await page.getByLabel("Email address").fill(email);
    await page.getByLabel("Password", { exact: true }).fill(password);
    const ms = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const button = Array.from(document.querySelectorAll("form button[type=submit]")).find((x) => x.textContent.trim() === "Sign in");
          if (!button) return reject(new Error("no Sign in button"));
          const t0 = performance.now();
          const limit = t0 + 15000;
          const frame = () => {
            if (document.querySelector("[data-testid=workspace-grid]")) {
              // The grid is in this frame; the next callback runs once it was painted.
              requestAnimationFrame(() => resolve(performance.now() - t0));
            } else if (performance.now() > limit) {
              reject(new Error("home never painted"));
            } else {
              requestAnimationFrame(frame);
            }
          };
          button.click();
          requestAnimationFrame(frame);
        }),
    );
    // The first run warms the page's caches and the backend's connection pool.
    if (i > 0) times.push(ms);
  }
  times.sort((x, y) => x - y);
  const median = times[Math.floor((times.length - 1) / 2)];
  console.log(
    `click "Sign in" to home painted: median ${median.toFixed(1)} ms (min ${times[0].toFixed(1)}, max ${times[times.length - 1].toFixed(1)}) over ${times.length} runs`,
  );
} finally {
  await b.close();
  await harness.stop();
  await server.stop();
}
