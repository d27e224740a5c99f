// The one opening of a browser test file: a named world started before its tests and always
// taken down after them. Everything the world starts, and everything a test starts through it
// (`world.startHarness`, `world.startBrowser`, ...), is stopped at the end, the last started
// first, each step even when an earlier one failed, and also when a before() failed half-way:
// a stand-in or a harness left running would hold the test run open and its folders on disk.
//
// The worlds:
//   "program"   the program alone, on no server (`browser: true` adds a browser, not navigated)
//   "server"    the stand-in of the maker's server only; the file starts its own computers
//   "providers" the calendar providers' fakes only
//   "one"       the stand-in, one computer signed in (not remembered), and a browser on its
//               home screen (`browser: false`: none; `prepare(harness)` runs before the page opens)
// "program" and "one" take `manualClock` and `clockAt` for the program's clock (startHarness).
//   "computers" computers of one account as computers.mjs makes them, none made yet
//   "two"       two of them, `one` and `two`
//   "team"      `owner` and `member`, computers of two accounts (`member` names the second);
//               `shareWorkspace(ws, members)` shares the owner's workspace on the stand-in
//   (the last three also give `fault`, `clearFaults` and `requests`: the stand-in's fault
//   routes and the count of requests it saw on a route)
// `providers: true` starts the calendar providers' fakes beside the stand-in; `first()` runs
// before anything starts (a file's own stand-in whose origin the harness reads at its start).
import { after, before } from "node:test";
import * as harness from "./harness.mjs";
import { startComputers } from "./computers.mjs";

// A file's world: built in a before() and ended in an after() that this call registers.
// The test runner may run a file's before() hooks side by side, so a hook of the file's own
// that reads the world first waits for `await world.ready` (the world, once it is up).
export function openWorld(name, options = {}) {
  const world = emptyWorld();
  let building;
  const ready = () => (building ??= build(world, name, options).then(() => world));
  Object.defineProperty(world, "ready", { get: ready });
  before(ready);
  after(() => world.end());
  return world;
}

// A world of one test (`t` its context), ended when that test ends, whatever its outcome.
export async function testWorld(t, name, options = {}) {
  const world = emptyWorld();
  t.after(() => world.end());
  await build(world, name, options);
  return world;
}

function emptyWorld() {
  const ends = [];
  // `thing[method]` ends it; the world calls it at the end, and a test that already did
  // shares that one call instead of stopping it twice.
  const keep = (thing, method) => {
    const own = thing[method];
    let done;
    thing[method] = () => (done ??= Promise.resolve().then(own));
    ends.push(() => thing[method]());
    return thing;
  };
  const world = {
    startServer: async () => keep(await harness.startServer(), "stop"),
    startProviderFakes: async () => keep(await harness.startProviderFakes(), "stop"),
    startHarness: async (opts) => keep(await harness.startHarness(opts), "stop"),
    startBrowser: async (h, opts) => keep(await harness.startBrowser(h, opts), "close"),
    startComputers: async (opts) => keep(await startComputers(opts), "stop"),
    // Something else the file started, ended at the end by its `method` ("stop", "close").
    keep,
    // More to do at the end (a scratch folder, a file's own listener), in the same order.
    atEnd: (fn) => {
      ends.push(fn);
    },
    end: async () => {
      const failed = [];
      while (ends.length > 0) {
        try {
          await ends.pop()();
        } catch (e) {
          failed.push(e);
        }
      }
      if (failed.length === 1) throw failed[0];
      if (failed.length > 1) throw new AggregateError(failed, `${failed.length} parts of the world did not stop`);
    },
  };
  return world;
}

async function build(world, name, { first, providers = false, browser, colorScheme, prepare, args, manualClock, clockAt, email, password, member, ...rest } = {}) {
  if (first) await first();
  switch (name) {
    case "program": {
      world.harness = await world.startHarness({ args, manualClock, clockAt });
      if (browser) {
        world.b = await world.startBrowser(world.harness, { colorScheme });
        world.page = world.b.page;
      }
      return;
    }
    case "server": {
      world.server = await world.startServer();
      if (providers) world.providers = await world.startProviderFakes();
      return;
    }
    case "providers": {
      world.providers = await world.startProviderFakes();
      return;
    }
    case "one": {
      world.server = await world.startServer();
      if (providers) world.providers = await world.startProviderFakes();
      world.harness = await world.startHarness({ server: world.server, providers: world.providers, args, manualClock, clockAt });
      world.account = await harness.signInAccount(world.harness, world.server, email, password);
      if (prepare) await prepare(world.harness);
      if (browser !== false) {
        world.b = await world.startBrowser(world.harness, { colorScheme });
        world.page = world.b.page;
        await world.page.goto(world.harness.url + "/");
        await world.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: harness.patience });
      }
      return;
    }
    case "computers":
    case "two":
    case "team": {
      const c = await world.startComputers({ email, password, providers, args, browser, ...rest });
      Object.assign(world, {
        server: c.server,
        providers: c.providers,
        computers: c.computers,
        computer: c.computer,
        restart: c.restart,
        offline: c.offline,
        fault: c.fault,
        clearFaults: c.clearFaults,
        requests: c.requests,
      });
      if (name === "two") {
        world.one = await c.computer();
        world.two = await c.computer();
      } else if (name === "team") {
        world.owner = await c.computer();
        world.member = await c.computer(member ?? "member@team.test");
        // The owner's workspace sent to the stand-in and shared there with `members`, as
        // its roster; the member's computer takes it at its next pull.
        world.shareWorkspace = async (ws, members) => {
          const pushed = await world.owner.harness.invoke("sync_push");
          if (!pushed.ok) throw new Error(`sync_push: ${pushed.error}`);
          const seeded = await world.server.control("POST", "/control/teams", { workspaceId: ws, owner: world.owner.accountId, members });
          if (seeded.status !== 200) throw new Error(`the team was not seeded: ${JSON.stringify(seeded.body)}`);
        };
      }
      return;
    }
    default:
      throw new Error(`no world named ${JSON.stringify(name)}: program, server, providers, one, computers, two or team`);
  }
}
