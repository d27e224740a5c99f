// The main page's starter sends the first readings before the app's script runs; the
// bridge's invoke hands each answer to the first ask of the same command and arguments.
// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { endEarlyReadings, invoke } from "./index";

declare const __dirname: string;
const starter: string = readFileSync(`${__dirname}/../../public/assets/first-screen.js`, "utf8");

type Listener = (e: { event: string; payload: unknown }) => void;

// A backend that counts what it was asked; `answer` gives each command's value.
function backend(answer: (name: string, args: Record<string, unknown>) => unknown) {
  const asked: string[] = [];
  const listeners = new Map<string, Listener>();
  let stopped = 0;
  window.__ZV__ = {
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      asked.push(`${name} ${JSON.stringify(args)}`);
      return answer(name, args);
    },
    listen: (name, cb) => {
      listeners.set(name, cb);
      return () => {
        stopped++;
        listeners.delete(name);
      };
    },
  };
  return {
    asked,
    emit: (name: string) => listeners.get(name)?.({ event: name, payload: null }),
    listening: () => [...listeners.keys()].sort(),
    stopped: () => stopped,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const signedIn = (choice: string | null) => (name: string, args: Record<string, unknown>) => {
  if (name === "sync_session") return { accountId: "acc-1", email: "a@b.test" };
  if (name === "account_pref_get") return args.key === "mig_choice" ? choice : `pref ${String(args.key)}`;
  if (name === "list_workspaces") return [{ id: "w1" }, { id: "w2" }];
  if (name === "get_time_today") return args.workspaceId === "w1" ? 60 : 0;
  if (name === "migration_self_status") return { eligible: false };
  return [];
};

function runStarter() {
  // Without a picture to wait for, the starter also adds the app's script: left unloaded here.
  new Function(starter)();
}

afterEach(() => {
  endEarlyReadings();
  delete window.__ZV__;
  document.head.querySelectorAll("script").forEach((s) => s.remove());
});

describe("the first readings the starter sends", () => {
  it("serve the app's own asks of the same command and arguments, each once", async () => {
    const be = backend(signedIn("fresh"));
    runStarter();
    await settle();
    expect(be.asked.sort()).toEqual(
      [
        "sync_session {}",
        'account_pref_get {"key":"mig_choice"}',
        "list_workspaces {}",
        "list_pending_workspaces {}",
        'account_pref_get {"key":"org_workspace_id"}',
        'account_pref_get {"key":"home_starred"}',
        'account_pref_get {"key":"home_order"}',
        'account_pref_get {"key":"home_sort"}',
        'get_time_today {"workspaceId":"w1"}',
        'get_time_today {"workspaceId":"w2"}',
      ].sort(),
    );
    const before = be.asked.length;
    expect(await invoke("sync_session")).toEqual({ accountId: "acc-1", email: "a@b.test" });
    expect(await invoke("account_pref_get", { key: "home_sort" })).toBe("pref home_sort");
    expect(await invoke("get_time_today", { workspaceId: "w1" })).toBe(60);
    expect(be.asked.length).toBe(before);
    // A second ask, or one with other arguments, goes to the backend.
    await invoke("sync_session");
    await invoke("account_pref_get", { key: "other" });
    expect(be.asked.slice(before)).toEqual(["sync_session {}", 'account_pref_get {"key":"other"}']);
  });

  it("ask the server about the migration offer only while no answer is stored", async () => {
    for (const [choice, asks] of [
      [null, true],
      ["migrated", false],
    ] as const) {
      const be = backend(signedIn(choice));
      runStarter();
      await settle();
      expect(be.asked.includes("migration_self_status {}")).toBe(asks);
      endEarlyReadings();
    }
    const out = backend((name) => (name === "sync_session" ? null : null));
    runStarter();
    await settle();
    expect(out.asked).not.toContain("migration_self_status {}");
  });

  it("are dropped when what they read changes, and end with the first draw", async () => {
    const be = backend(signedIn("fresh"));
    runStarter();
    await settle();
    expect(be.listening()).toEqual(["calendar-changed", "calendar-due", "force-signed-out", "sync-applied", "workspaces-changed"]);
    be.emit("workspaces-changed");
    expect(be.stopped()).toBe(5);
    const before = be.asked.length;
    await invoke("list_workspaces");
    expect(be.asked.slice(before)).toEqual(["list_workspaces {}"]);

    const again = backend(signedIn("fresh"));
    runStarter();
    await settle();
    endEarlyReadings();
    expect(again.stopped()).toBe(5);
    const n = again.asked.length;
    await invoke("sync_session");
    expect(again.asked.slice(n)).toEqual(["sync_session {}"]);
  });

  it("keep a failed reading's failure for its asker", async () => {
    backend((name) => {
      if (name === "sync_session") throw "database locked";
      return null;
    });
    runStarter();
    await settle();
    await expect(invoke("sync_session")).rejects.toBe("database locked");
  });
});
