import { describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import { bringPasswordsAcross, checkMigration, doneText, passwordsBroughtLine, runMigration, workspaceCountText, type MigrationStatus } from "./migration";
import { fail, fakeBackend } from "./testing";

describe("migration counts", () => {
  it.each<[MigrationStatus, string]>([
    [{ workspaces: 1 }, "1 Workspace"],
    [{ workspaces: 3 }, "3 Workspaces"],
    [{ workspaces: 0 }, "0 Workspaces"],
    [{ workspaces: 3, workspacesActive: 2 }, "3 Workspaces"],
    [{ workspaces: 2, workspacesActive: 2, workspacesArchived: 0 }, "2 active Workspaces"],
    [{ workspaces: 2, workspacesActive: 1, workspacesArchived: 1 }, "1 active Workspace and 1 archived Workspace"],
    [{ workspaces: 9, workspacesActive: 4, workspacesArchived: 5 }, "4 active Workspaces and 5 archived Workspaces"],
  ])("%j", (status, want) => {
    expect(workspaceCountText(status)).toBe(want);
  });

  it.each<[unknown, string]>([
    [{ counts: { workspaces: 1, time_segments: 12345 } }, "1 workspace and 12,345 time entries are now in Zorvane V2."],
    [{ counts: { workspaces: 4 } }, "4 workspaces and 0 time entries are now in Zorvane V2."],
    [{}, "0 workspaces and 0 time entries are now in Zorvane V2."],
    [null, "0 workspaces and 0 time entries are now in Zorvane V2."],
  ])("done text of %j", (result, want) => {
    expect(doneText(result as never, "en-GB")).toBe(want);
  });
});

describe("the migration check", () => {
  const offer = { eligible: true, alreadyMigrated: false, workspaces: 2 };
  it.each<[string, Record<string, () => unknown>, string, string[]]>([
    ["offers to an eligible account", { account_pref_get: () => null, migration_self_status: () => offer }, "offer", ["account_pref_get", "migration_self_status"]],
    ["a stored answer ends it before asking the server", { account_pref_get: () => "fresh", migration_self_status: () => offer }, "done", ["account_pref_get"]],
    ["a failed answer read counts as none", { account_pref_get: fail("x"), migration_self_status: () => offer }, "offer", ["account_pref_get", "migration_self_status"]],
    ["not eligible", { account_pref_get: () => null, migration_self_status: () => ({ ...offer, eligible: false }) }, "done", ["account_pref_get", "migration_self_status"]],
    ["already migrated", { account_pref_get: () => null, migration_self_status: () => ({ ...offer, alreadyMigrated: true }) }, "done", ["account_pref_get", "migration_self_status"]],
    ["a failed status", { account_pref_get: () => null, migration_self_status: fail("HTTP status server error (503)") }, "done", ["account_pref_get", "migration_self_status"]],
    ["a backend without the command", { account_pref_get: () => null }, "done", []],
  ])("%s", async (_, handlers, kind, calls) => {
    const f = fakeBackend(handlers);
    expect((await checkMigration(f.be)).kind).toBe(kind);
    expect(f.names()).toEqual(calls);
  });

  it("a run stores the answer and pulls; a failed run stores nothing", async () => {
    const ok = fakeBackend({ migration_self_run: () => ({ counts: { workspaces: 2 } }), account_pref_set: () => null, sync_pull: fail("offline") });
    await expect(runMigration(ok.be)).resolves.toEqual({ kind: "done", result: { counts: { workspaces: 2 } } });
    expect(ok.calls).toEqual([
      ["migration_self_run", {}],
      ["account_pref_set", { key: "mig_choice", value: "migrated" }],
      ["sync_pull", {}],
    ]);
    const bad = fakeBackend({ migration_self_run: fail("Error: error sending request"), account_pref_set: () => null });
    await expect(runMigration(bad.be)).resolves.toEqual({ kind: "failed", text: "error sending request" });
    expect(bad.names()).toEqual(["migration_self_run"]);
  });
});

describe("bringing the first version's passwords across", () => {
  const result = { imported: 1, duplicates: 0, unmatched: 0, rehomed: 0, rehomedToPersonal: false, needsMigration: false };
  function fakeBe(importV1: () => unknown) {
    const prefs: Record<string, string> = {};
    const be = {
      invoke: (async (name: string, args?: Record<string, unknown>) => {
        if (name === "import_v1_passwords") return importV1();
        if (name === "account_pref_set") prefs[String(args?.key)] = String(args?.value);
        return null;
      }) as Backend["invoke"],
      has: () => true,
    } as Backend;
    return { be, prefs };
  }

  it("words the outcome and keeps the home offer only after a failure", async () => {
    expect(passwordsBroughtLine(result)).toBe("1 password brought across.");
    expect(passwordsBroughtLine({ ...result, imported: 4, duplicates: 2, rehomed: 1 })).toBe(
      "4 passwords brought across - 2 already saved - 1 went to your Default Workspace.",
    );
    expect(passwordsBroughtLine({ ...result, imported: 2, rehomed: 2, rehomedToPersonal: true })).toBe(
      "2 passwords brought across - 2 went to your Personal vault.",
    );
    const ok = fakeBe(() => ({ ...result, imported: 0 }));
    expect(await bringPasswordsAcross(ok.be)).toEqual({ kind: "done", line: "0 passwords brought across." });
    expect(ok.prefs.v1_pw_pending).toBe("0");
    const bad = fakeBe(() => Promise.reject("Error: vault is locked"));
    expect(await bringPasswordsAcross(bad.be)).toEqual({
      kind: "failed",
      line: "We couldn't bring your passwords across just now (vault is locked). No harm done - the Home screen will offer it again.",
    });
    expect(bad.prefs.v1_pw_pending).toBe("1");
  });
});
