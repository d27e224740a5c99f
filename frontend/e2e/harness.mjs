// Starts the test harness (the real backend on the headless shell, over a temp data folder)
// and a headless Chromium from Debian's package, and tears both down.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const screenshotDir = process.env.ZV_SCREENSHOT_DIR ?? join(here, "screenshots");
// The day a browser file runs on, read once as the file starts: that day's local noon, in
// Unix milliseconds. A file that counts days starts the program on it (`clockAt`) and its
// pages with it, so that "today" is one day for the whole file however late it runs and
// whatever midnight it crosses.
export const fileNoon = (() => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12).getTime();
})();

// How long a wait for something the program will do may take: test files run side by side,
// so a busy machine only delays it, and only a real hang reaches this.
export const patience = Number(process.env.ZV_E2E_PATIENCE_MS ?? 120_000);

// A request to the harness or the stand-in. Their listeners close a connection left idle for
// 5 s, and on a busy machine the next request can take that connection a moment before its
// close arrives: the listener never read it, so it goes once more on a new connection.
export async function send(url, init) {
  try {
    return await fetch(url, init);
  } catch (e) {
    const code = e?.cause?.code;
    if (code !== "UND_ERR_SOCKET" && code !== "ECONNRESET") throw e;
    console.error(`sent again on a new connection: ${url} (${code}: ${e.cause.message})`);
    return fetch(url, init);
  }
}

// Starts the local stand-in of the maker's server and identity service on a temp folder.
// Its origins go to startHarness({ server }) so that the program talks to it; `control`
// drives its control face (mails, accounts, faults, settings).
export async function startServer() {
  const exe = process.env.ZV_SERVER ?? join(here, "..", "..", "build", "zorvane-server");
  const dataDir = mkdtempSync(join(tmpdir(), "zv-e2e-server-"));
  const child = spawn(exe, ["--data-dir", dataDir], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await firstLine(child, "zorvane-server");
  const m = /^listening api=(http:\/\/127\.0\.0\.1:\d+) identity=(http:\/\/127\.0\.0\.1:\d+) control=(http:\/\/127\.0\.0\.1:\d+) storage=http:\/\/127\.0\.0\.1:\d+ updates=(http:\/\/127\.0\.0\.1:\d+) accounting=(http:\/\/127\.0\.0\.1:\d+) token=([0-9a-f]+)$/.exec(line);
  if (!m) throw new Error(`unexpected zorvane-server line: ${line}`);
  const [, api, identity, controlUrl, updates, accounting, token] = m;
  const control = async (method, path, body) => {
    const r = await send(controlUrl + path, {
      method,
      headers: { "Content-Type": "application/json", "X-Control-Token": token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    return { status: r.status, body: text ? JSON.parse(text) : null };
  };
  const lastCode = async (to) => (await control("GET", `/control/mail/last-code?to=${encodeURIComponent(to)}`)).body?.code;
  const env = {
    ZORVANE_API_ORIGIN: api,
    ZORVANE_IDENTITY_ORIGIN: identity,
    ZORVANE_BOOKINGS_ORIGIN: api,
    ZORVANE_UPDATE_ORIGIN: updates,
    ZORVANE_ACCOUNTING_ORIGIN: accounting,
  };
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    await exited(child);
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { api, identity, controlUrl, updates, accounting, token, control, lastCode, env, stop, dataDir };
}

// Starts the local fakes of the calendar providers (Google, Microsoft) on a temp folder.
// Their origins go to startHarness({ providers }); `control` drives their control face
// (accounts, consent mode, token expiry, grants, faults, clock).
export async function startProviderFakes() {
  const exe = process.env.ZV_PROVIDER_FAKES ?? join(here, "..", "..", "build", "zorvane-provider-fakes");
  const dataDir = mkdtempSync(join(tmpdir(), "zv-e2e-providers-"));
  const child = spawn(exe, ["--data-dir", dataDir], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await firstLine(child, "zorvane-provider-fakes");
  const m = /^listening google=(http:\/\/127\.0\.0\.1:\d+) microsoft=(http:\/\/127\.0\.0\.1:\d+) control=(http:\/\/127\.0\.0\.1:\d+) token=([0-9a-f]+)$/.exec(line);
  if (!m) throw new Error(`unexpected zorvane-provider-fakes line: ${line}`);
  const [, google, microsoft, controlUrl, token] = m;
  const control = async (method, path, body) => {
    const r = await send(controlUrl + path, {
      method,
      headers: { "Content-Type": "application/json", "X-Control-Token": token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    return { status: r.status, body: text ? JSON.parse(text) : null };
  };
  const env = { ZORVANE_GOOGLE_ORIGIN: google, ZORVANE_MICROSOFT_ORIGIN: microsoft };
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    await exited(child);
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { google, microsoft, controlUrl, token, control, env, stop, dataDir };
}

function firstLine(child, name) {
  return new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${name} did not start in ${patience / 1000} s`)), patience);
    rl.once("line", (l) => {
      clearTimeout(timer);
      resolve(l);
    });
    child.once("exit", (code) => reject(new Error(`${name} exited with ${code}`)));
  });
}

function exited(child) {
  return new Promise((res) => {
    if (child.exitCode !== null || child.signalCode !== null) return res();
    const t = setTimeout(() => { child.kill("SIGKILL"); res(); }, 5000);
    child.once("exit", () => { clearTimeout(t); res(); });
  });
}

// A verified account on the stand-in, signed in through the backend (not remembered), so
// that screen tests past the sign-in screen start on home.
export async function signInAccount(harness, server, email = "e2e@user.test", password = "password1") {
  const made = await server.control("POST", "/control/accounts", { email, password });
  if (made.status !== 200) throw new Error(`the stand-in refused the account: ${JSON.stringify(made.body)}`);
  const r = await harness.invoke("sync_sign_in", { email, password, remember: false });
  if (!r.ok) throw new Error(`sign-in failed: ${r.error}`);
  return r.value;
}

// `server` (from startServer) points the program at the stand-in, `providers` (from
// startProviderFakes) at the calendar providers' fakes; `args` are more of the
// harness's own flags (such as "--sync-wait-ms", "400"). `manualClock` runs the program on
// a clock that moves only by `clock({ advanceMs | suspendMs | wallMs })`; `clockAt` (Unix
// ms, such as `fileNoon`) starts the program's clock there, standing or running, and every
// page startBrowser opens on it reads that moment as now; `dataDir` starts it again on the
// folder of an earlier run (that run's `kill()` keeps it). `zone` (an IANA name) runs the
// program in that zone, and every page startBrowser opens on it reads the same one.
export async function startHarness({ server, providers, args = [], manualClock = false, clockAt, dataDir: reuse, zone } = {}) {
  const exe = process.env.ZV_HARNESS ?? join(here, "..", "..", "build", "zorvane-harness");
  const dataDir = reuse ?? mkdtempSync(join(tmpdir(), "zv-e2e-"));
  // The harness keeps its user key as the product does; private config, cache and home
  // folders keep the tests away from the user's own and from each other's downloads and
  // copies when test files run side by side.
  const env = {
    ...process.env,
    ...(server ? server.env : {}),
    ...(providers ? providers.env : {}),
    XDG_CONFIG_HOME: join(dataDir, "config"),
    XDG_CACHE_HOME: join(dataDir, "cache"),
    HOME: join(dataDir, "home"),
    ...(zone ? { TZ: zone } : {}),
  };
  const argv = [
    "--data-dir", dataDir,
    ...(manualClock ? ["--manual-clock"] : []),
    ...(clockAt !== undefined ? ["--clock-from-ms", String(Math.round(clockAt))] : []),
    ...args,
  ];
  const child = spawn(exe, argv, { stdio: ["ignore", "pipe", "inherit"], env });
  // A program that dies under a test says so: the test's own failure is then only "fetch failed".
  let stopping = false;
  child.once("exit", (code, signal) => {
    if (!stopping) console.error(`zorvane-harness (${dataDir}) ended unasked: exit code ${code}, signal ${signal}`);
  });
  const line = await firstLine(child, "harness");
  const m = /^listening (http:\/\/127\.0\.0\.1:\d+) token=([0-9a-f]+)$/.exec(line);
  if (!m) throw new Error(`unexpected harness line: ${line}`);
  const [, url, token] = m;
  const invoke = async (name, args = {}) => {
    const r = await send(`${url}/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Harness-Token": token },
      body: JSON.stringify({ name, args }),
    });
    return r.json();
  };
  // Raises an engine event on a headless view (test-only face of the harness).
  const engine = async (view, event, args = {}) => {
    const r = await send(`${url}/engine`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Harness-Token": token },
      body: JSON.stringify({ view, event, args }),
    });
    return r.json();
  };
  // The desktop alerts the program raised so far: [{ title, body }] (test-only face).
  const alerts = async () => {
    const r = await send(`${url}/alerts`, { headers: { "X-Harness-Token": token } });
    return r.json();
  };
  // Test-only faces of the timer: the manual clock and the keyboard's idle seconds (null: unknown).
  const post = async (path, body) => {
    const r = await send(`${url}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Harness-Token": token },
      body: JSON.stringify(body),
    });
    return r.json();
  };
  const clock = (body) => post("/clock", body);
  // The addresses the program handed to the desktop to open, in order (test-only face).
  const opened = async () => {
    const r = await send(`${url}/opened`, { headers: { "X-Harness-Token": token } });
    return r.json();
  };
  const input = (idleSeconds) => post("/input", { idleSeconds });
  // What the desktop's clipboard and primary selection hold: { clipboard, primary } (test-only face).
  const clipboard = async () => {
    const r = await send(`${url}/clipboard`, { headers: { "X-Harness-Token": token } });
    return r.json();
  };
  // SIGKILL, as a crash: the data folder stays for a restart.
  const kill = async () => {
    stopping = true;
    child.kill("SIGKILL");
    await new Promise((res) => (child.exitCode !== null || child.signalCode !== null ? res() : child.once("exit", res)));
  };
  const stop = async () => {
    stopping = true;
    try {
      await send(`${url}/shutdown`, { method: "POST", headers: { "X-Harness-Token": token }, body: "" });
    } catch {}
    await new Promise((res) => {
      if (child.exitCode !== null) return res();
      const t = setTimeout(() => { child.kill("SIGKILL"); res(); }, 5000);
      child.once("exit", () => { clearTimeout(t); res(); });
    });
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { url, token, invoke, engine, alerts, clock, input, opened, kill, stop, dataDir, clipboard, clockAt, zone };
}

export async function startBrowser(harness, { colorScheme = "light" } = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), "zv-chromium-"));
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--no-first-run", "--disable-quic", "--disable-component-update", "--disable-sync",
    ],
  });
  const context = await browser.newContext({
    extraHTTPHeaders: { "X-Harness-Token": harness.token },
    viewport: { width: 1280, height: 800 },
    colorScheme,
    // The pages read US English whatever this machine's language, as the files expect.
    locale: "en-US",
    ...(harness.zone ? { timezoneId: harness.zone } : {}),
  });
  context.setDefaultTimeout(patience);
  // The program's pages read the moment its clock started at, as the program's day.
  if (harness.clockAt !== undefined) await context.clock.setFixedTime(harness.clockAt);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  const close = async () => {
    await browser.close();
    rmSync(userDataDir, { recursive: true, force: true });
  };
  mkdirSync(screenshotDir, { recursive: true });
  return { browser, context, page, errors, close };
}

// The home screen of a signed-in account in the browser: the stand-in, the harness pointed
// at it, an account signed in, and a page on the home screen. `prepare(harness)` runs before
// the page opens (to make workspaces the first paint shows). `stop()` ends all three.
export async function startSignedInHome({ prepare } = {}) {
  const server = await startServer();
  const harness = await startHarness({ server });
  await signInAccount(harness, server);
  if (prepare) await prepare(harness);
  const b = await startBrowser(harness);
  await b.page.goto(harness.url + "/");
  await b.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const stop = async () => {
    await b.close();
    await harness.stop();
    await server.stop();
  };
  return { server, harness, b, stop };
}

// An installed copy of version 2.1.4 in a temp folder that harnesses started after this
// install updates into, trusting the stand-in's update key. Returns the folder.
export async function trustUpdateHost(server) {
  const key = await server.control("GET", "/control/updates/key");
  const installDir = mkdtempSync(join(tmpdir(), "zv-e2e-install-"));
  writeFileSync(join(installDir, "install.json"), JSON.stringify({ product: "zorvane", version: "2.1.4" }));
  writeFileSync(join(installDir, "zorvane"), "#!/bin/sh\necho zorvane 2.1.4\n", { mode: 0o755 });
  process.env.ZORVANE_UPDATE_PUBKEY = key.body.pubkey;
  process.env.ZORVANE_UPDATE_INSTALL_DIR = installDir;
  return installDir;
}

// The colours' transitions after a scheme change have ended, so that a picture shows the
// scheme itself rather than a blend on the way.
export async function settled(page) {
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
}

// Pictures of the page in both colour schemes, "{name}-light.png" and "{name}-dark.png", each
// once the scheme's transitions have ended; the page is left in the light one.
export async function shootBothSchemes(page, name) {
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, `${name}-light.png`) });
  await page.emulateMedia({ colorScheme: "dark" });
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, `${name}-dark.png`) });
  await page.emulateMedia({ colorScheme: "light" });
}

// Polls `fn` until it answers something truthy (that answer), every 100 ms for `ms`.
export async function until(fn, what, ms = patience) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// A workspace whose calendar is linked to the provider fakes' account `email` ("google" or
// "microsoft") through the program's own screens, as a user links one: the calendar's
// "Connect calendar", the provider's sign-in page in another tab of the browser `b`, its
// "Work" calendar and "They're my commitments". Answers the workspace's id once the chip shows.
export async function linkCalendarInBrowser(harness, providers, b, { provider, email, workspace }) {
  const google = provider === "google";
  const account = await providers.control("POST", `/control/${provider}/account`, {
    email, calendars: [{ id: email, name: "Work", primary: true }],
  });
  if (account.status !== 200) throw new Error(`the fakes refused the account: ${JSON.stringify(account.body)}`);
  // The consent page is another test's: here the provider answers at once.
  const consent = await providers.control("POST", `/control/${provider}/consent`, { mode: "allow" });
  if (consent.status !== 200) throw new Error(`the fakes refused the consent mode: ${JSON.stringify(consent.body)}`);
  const made = await harness.invoke("create_workspace", { input: workspace });
  if (!made.ok) throw new Error(`create_workspace: ${JSON.stringify(made)}`);
  const ws = made.value.id;
  const page = b.page;
  await page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByRole("button", { name: "Connect calendar" }).click();
  await page.getByRole("button", { name: google ? "Google Calendar" : "Outlook" }).click();
  const signinPath = google ? "/o/oauth2/v2/auth" : "/common/oauth2/v2.0/authorize";
  const url = await until(async () => (await harness.opened()).find((u) => u.includes(signinPath)), "the sign-in page handed over");
  const signin = await b.context.newPage();
  await signin.goto(url);
  await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
  await signin.close();
  await page.getByRole("button", { name: /Work/ }).click({ timeout: patience });
  await page.getByRole("button", { name: /They're my commitments/ }).click();
  await page.getByTestId("extcal-chip").waitFor();
  return ws;
}

// Settings' "Kept changes" section, opened from the account menu as a person would.
export async function openKeptChanges(page) {
  await page.getByRole("button", { name: "Account" }).click({ timeout: patience });
  await page.getByRole("menuitem", { name: "Settings" }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByRole("button", { name: "Kept changes" }).click();
  return dialog.getByTestId("settings-kept");
}
