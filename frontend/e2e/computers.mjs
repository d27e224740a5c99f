// Computers of one account (and, where a test needs a team, of a teammate's account) on one
// stand-in and, when asked, one provider-fakes process: each computer is a harness over a data
// folder of its own, signed in with the account's sessions kept (a second sign-in would
// otherwise end the first computer's), and a browser on its home screen.
import { createServer } from "node:net";
import { patience, startBrowser, startHarness, startProviderFakes, startServer } from "./harness.mjs";

// A loopback port that was free a moment ago: connecting to it is refused.
const closedPort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const homeReady = async (page) => page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });

// `providers: true` starts the calendar providers' fakes beside the stand-in; `args` are the
// harness flags every computer starts with (a short wait between rounds by default);
// `browser: false` leaves the computers without a page (backend-only tests).
export async function startComputers({
  email = "two@computers.test",
  password = "password1",
  providers = false,
  args = ["--sync-wait-ms", "400"],
  browser = true,
} = {}) {
  const server = await startServer();
  let fakes;
  try {
    fakes = providers ? await startProviderFakes() : undefined;
  } catch (e) {
    await server.stop();
    throw e;
  }
  const accounts = new Set();
  const computers = [];

  const openPage = async (c) => {
    if (!browser) return;
    c.b = await startBrowser(c.harness);
    c.page = c.b.page;
    await c.page.goto(c.harness.url + "/");
    await homeReady(c.page);
  };

  // One more computer signed in as `who` (the first one's account by default); with
  // `manualClock` its clock moves only when the test moves it, across restarts too; with
  // `clockAt` (Unix ms) its clock starts there, so that nothing it sends is stamped with the
  // machine's own time first; with `zone` it runs (and its page reads) in that zone, across
  // restarts too.
  const computer = async (who = email, { manualClock = false, clockAt, zone } = {}) => {
    if (!accounts.has(who)) {
      const made = await server.control("POST", "/control/accounts", { email: who, password });
      if (made.status !== 200) throw new Error(`the stand-in refused the account ${who}: ${JSON.stringify(made.body)}`);
      accounts.add(who);
    }
    const harness = await startHarness({ server, providers: fakes, args, manualClock, clockAt, zone });
    // Listed at once, so that stop() ends it even when its sign-in or its page fails.
    const c = { harness, b: undefined, page: undefined, accountId: undefined, email: who, manualClock, zone };
    computers.push(c);
    // Remembered, so that a restart on the same folder comes back signed in.
    const r = await harness.invoke("sync_sign_in", { email: who, password, remember: true });
    if (!r.ok) throw new Error(`sign-in of ${who} failed: ${r.error}`);
    await server.control("POST", "/control/sync/keep-sessions", { accountId: r.value.accountId });
    c.accountId = r.value.accountId;
    await openPage(c);
    return c;
  };

  // The computer as after a crash and a new start on its data folder, with a new page.
  const restart = async (c) => {
    await c.b?.close();
    await c.harness.kill();
    c.harness = await startHarness({ server, providers: fakes, args, manualClock: c.manualClock, dataDir: c.harness.dataDir, zone: c.zone });
    await openPage(c);
    return c;
  };

  // The computer started again on its folder with the stand-in and the providers out of its
  // reach (their addresses a port nothing listens on), as a laptop away from any network;
  // `restart(c)` brings it back.
  const offline = async (c) => {
    const closed = await closedPort();
    const away = (env) => ({ env: Object.fromEntries(Object.keys(env).map((k) => [k, `http://127.0.0.1:${closed}`])) });
    await c.b?.close();
    await c.harness.kill();
    c.harness = await startHarness({
      server: away(server.env),
      providers: fakes && away(fakes.env),
      args,
      manualClock: c.manualClock,
      dataDir: c.harness.dataDir,
      zone: c.zone,
    });
    await openPage(c);
    return c;
  };

  // The stand-in's fault routes and its request log, as the tests script them: a fault
  // refused by the stand-in fails the test at once.
  const fault = async (f) => {
    const r = await server.control("POST", "/control/faults", f);
    if (r.status !== 200) throw new Error(`the stand-in refused the fault ${JSON.stringify(f)}: ${JSON.stringify(r.body)}`);
  };
  const clearFaults = async () => {
    const r = await server.control("DELETE", "/control/faults");
    if (r.status !== 200) throw new Error(`the stand-in kept its faults: ${JSON.stringify(r.body)}`);
  };
  const requests = async (route) => (await server.control("GET", `/control/requests?route=${encodeURIComponent(route)}`)).body.count;

  const stop = async () => {
    for (const c of computers) {
      await c.b?.close().catch(() => {});
      await c.harness.stop().catch(() => {});
    }
    await fakes?.stop();
    await server.stop();
  };

  return { server, providers: fakes, computer, computers, restart, offline, fault, clearFaults, requests, stop };
}
