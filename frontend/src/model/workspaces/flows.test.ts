import { describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import { archiveFlow, keptMembersText, createWorkspaceFlow, deleteForeverFlow, restoreSubFlow, restoreTopLevelFlow, restoreWithRosterFlow } from "./flows";

type Handler = (args: Record<string, unknown>) => unknown;

// A backend that has exactly the given commands, answering each with its handler; a
// handler that throws makes the command fail with that text.
function fakeBackend(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const be: Backend = {
    has: (name) => name in handlers,
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return h(args) as T;
    },
  };
  return { be, calls, names: () => calls.map((c) => c[0]) };
}

const ok = () => null;
const fail = (text: string) => () => {
  throw text;
};
const created = { id: "new", name: "Acme" };

describe("creating a workspace", () => {
  const form = { name: "", colour: "#534AB7", site: "", uploadedLogo: null };
  it.each<[string, Record<string, Handler>, string[]]>([
    ["applies the template after creating", { create_workspace: () => created, account_pref_get: () => "tpl", apply_workspace_template: ok }, ["create_workspace", "account_pref_get", "apply_workspace_template"]],
    ["skips a template that is the new workspace", { create_workspace: () => created, account_pref_get: () => "new", apply_workspace_template: ok }, ["create_workspace", "account_pref_get"]],
    ["ignores a failed template read", { create_workspace: () => created, account_pref_get: fail("x"), apply_workspace_template: ok }, ["create_workspace", "account_pref_get"]],
    ["ignores a failed template", { create_workspace: () => created, account_pref_get: () => "tpl", apply_workspace_template: fail("x") }, ["create_workspace", "account_pref_get", "apply_workspace_template"]],
    ["does without templates the backend lacks", { create_workspace: () => created, account_pref_get: () => "tpl" }, ["create_workspace"]],
  ])("%s", async (_, handlers, want) => {
    const f = fakeBackend(handlers);
    await expect(createWorkspaceFlow(f.be, form)).resolves.toEqual(created);
    expect(f.names()).toEqual(want);
    expect(f.calls[0][1]).toEqual({ input: { colour: "#534AB7" } });
  });

  it("imports the picked bookmarks last and fails only when creation fails", async () => {
    const f = fakeBackend({ create_workspace: () => created, import_browser_bookmarks: fail("x") });
    await createWorkspaceFlow(f.be, form, { browser: "edge", dir: "/p" });
    expect(f.calls[1]).toEqual(["import_browser_bookmarks", { workspaceId: "new", browser: "edge", dir: "/p" }]);
    const g = fakeBackend({ create_workspace: fail("disk full"), apply_workspace_template: ok });
    await expect(createWorkspaceFlow(g.be, form)).rejects.toBe("disk full");
    expect(g.names()).toEqual(["create_workspace"]);
  });
});

describe("deleting forever", () => {
  it("clears files, time and cloud segments of the family before deleting, ignoring their failures", async () => {
    const f = fakeBackend({
      cfm_list: (a) => (a.workspaceId === "w" ? { folders: [{ id: "F" }], files: [{ id: "f" }] } : fail("offline")()),
      cfm_delete_folder: fail("x"),
      cfm_purge_folder: ok,
      cfm_delete_file: ok,
      cfm_purge_file: ok,
      list_time_entries: (a) => (a.workspaceId === "w" ? [] : [{ id: "t1" }, { id: "t2" }]),
      delete_time_entries: fail("x"),
      purge_cloud_segments: fail("x"),
      delete_workspace_permanently: ok,
    });
    await deleteForeverFlow(f.be, "w", ["w", "s"]);
    expect(f.calls).toEqual([
      ["cfm_list", { workspaceId: "w", parentId: null }],
      ["cfm_delete_folder", { id: "F" }],
      ["cfm_purge_folder", { folderId: "F" }],
      ["cfm_delete_file", { id: "f" }],
      ["cfm_purge_file", { fileId: "f" }],
      ["cfm_list", { workspaceId: "s", parentId: null }],
      ["list_time_entries", { workspaceId: "w", startUnix: 0, endUnix: 4102444800 }],
      ["list_time_entries", { workspaceId: "s", startUnix: 0, endUnix: 4102444800 }],
      ["delete_time_entries", { workspaceId: "s", ids: ["t1", "t2"] }],
      ["purge_cloud_segments", { workspaceIds: ["w", "s"] }],
      ["delete_workspace_permanently", { id: "w" }],
    ]);
  });

  it("deletes with only the workspace command and reports its failure", async () => {
    const f = fakeBackend({ delete_workspace_permanently: fail("locked") });
    await expect(deleteForeverFlow(f.be, "w", ["w"])).rejects.toBe("locked");
    expect(f.names()).toEqual(["delete_workspace_permanently"]);
  });
});

describe("archiving", () => {
  const roster = (members: Array<[string, string, string]>) => () => ({
    canManage: true,
    activeMembers: members.map(([accountId, email, role]) => ({ accountId, email, name: null, role })),
  });

  it("removes non-owners, stores them under the archived workspace, closes open windows, then archives", async () => {
    const f = fakeBackend({
      team_roster: (a) =>
        a.workspaceId === "p" ? roster([["o", "o@x", "owner"], ["1", "a@x", "admin"]])() : roster([["1", "a@x", "member"], ["2", "b@x", "member"]])(),
      team_remove_member: ok,
      set_archived_roster: fail("x"),
      close_workspace: ok,
      archive_workspace: ok,
    });
    await archiveFlow(f.be, { id: "p", family: ["p", "s", "solo"], memberCounts: new Map([["p", 2], ["s", 3]]), openIds: ["s"] });
    expect(f.calls).toEqual([
      ["team_roster", { workspaceId: "p" }],
      ["team_remove_member", { workspaceId: "p", accountId: "1" }],
      ["team_roster", { workspaceId: "s" }],
      ["team_remove_member", { workspaceId: "s", accountId: "1" }],
      ["team_remove_member", { workspaceId: "s", accountId: "2" }],
      [
        "set_archived_roster",
        {
          workspaceId: "p",
          rosterJson: JSON.stringify([
            { email: "a@x", name: null, role: "admin", workspaceIds: ["p", "s"] },
            { email: "b@x", name: null, role: "member", workspaceIds: ["s"] },
          ]),
        },
      ],
      ["close_workspace", { workspaceId: "s" }],
      ["archive_workspace", { id: "p" }],
    ]);
  });

  it.each<[string, Record<string, Handler>, null, string[]]>([
    ["a lone owner stores nothing", { team_roster: roster([["o", "o@x", "owner"]]), archive_workspace: ok }, null, ["team_roster", "archive_workspace"]],
    ["a failed roster skips the workspace", { team_roster: fail("offline"), archive_workspace: ok }, null, ["team_roster", "archive_workspace"]],
    ["without team commands it only archives", { archive_workspace: ok }, null, ["archive_workspace"]],
    ["asks which windows are open when the caller does not know", { list_open_workspaces: () => ["p"], close_workspace: ok, archive_workspace: ok }, null, ["list_open_workspaces", "close_workspace", "archive_workspace"]],
  ])("%s", async (_, handlers, counts, want) => {
    const f = fakeBackend(handlers);
    await archiveFlow(f.be, { id: "p", family: ["p"], memberCounts: counts, openIds: null });
    expect(f.names()).toEqual(want);
  });
  it("still archives, and names each member it could not remove once", async () => {
    const f = fakeBackend({
      team_roster: (a) => (a.workspaceId === "p" ? roster([["o", "o@x", "owner"], ["1", "a@x", "admin"], ["2", "b@x", "member"]])() : roster([["1", "a@x", "member"]])()),
      team_remove_member: (a) => {
        if (a.accountId === "1") throw "Only the workspace owner or an admin can do that.";
        return null;
      },
      set_archived_roster: ok,
      archive_workspace: ok,
    });
    const kept = await archiveFlow(f.be, { id: "p", family: ["p", "s"], memberCounts: null, openIds: [] });
    expect(kept).toEqual(["a@x"]);
    expect(f.names().at(-1)).toBe("archive_workspace");
    expect(keptMembersText(kept)).toBe("Archived, but a@x could not be removed from the team and still has access.");
    expect(keptMembersText([])).toBeNull();
  });
});

describe("restoring", () => {
  const stored = JSON.stringify([
    { email: "a@x", name: "Ann", role: "overseer", workspaceIds: ["s", "p"] },
    { email: "b@x", name: null, role: "member", permissions: { files: "view" }, workspaceIds: [] },
  ]);

  it.each([
    ["null", () => null],
    ["text that is not JSON", () => "nope"],
    ["an empty list", () => "[]"],
    ["a failed read", fail("x")],
  ])("restores at once with %s as the stored list", async (_, get) => {
    const f = fakeBackend({ get_archived_roster: get, unarchive_workspace: ok });
    await expect(restoreTopLevelFlow(f.be, "p")).resolves.toBeNull();
    expect(f.names()).toEqual(["get_archived_roster", "unarchive_workspace"]);
  });

  it("hands a stored list to the re-invite dialog without restoring", async () => {
    const f = fakeBackend({ get_archived_roster: () => stored, unarchive_workspace: ok });
    expect(await restoreTopLevelFlow(f.be, "p")).toHaveLength(2);
    expect(f.names()).toEqual(["get_archived_roster"]);
  });

  it("restores, re-invites the ticked members with mapped roles, then forgets the list", async () => {
    const f = fakeBackend({ unarchive_workspace: ok, team_invite: fail("x"), clear_archived_roster: ok });
    const members = JSON.parse(stored);
    await restoreWithRosterFlow(f.be, { id: "p", name: "Acme" }, members);
    expect(f.calls).toEqual([
      ["unarchive_workspace", { id: "p" }],
      ["team_invite", { workspaceId: "p", email: "a@x", role: "reporting_only", workspaceName: "Acme", permissions: null, message: null, workspaceIds: ["s", "p"] }],
      ["team_invite", { workspaceId: "p", email: "b@x", role: "member", workspaceName: "Acme", permissions: { files: "view" }, message: null, workspaceIds: null }],
      ["clear_archived_roster", { workspaceId: "p" }],
    ]);
  });

  it.each([
    ["into", ["unarchive_workspace", "get_archived_roster"]],
    ["topLevel", ["nest_workspace", "unarchive_workspace", "get_archived_roster"]],
  ] as const)("restores a sub-workspace %s its parent, then reads its own list", async (choice, want) => {
    const f = fakeBackend({ nest_workspace: ok, unarchive_workspace: ok, get_archived_roster: () => stored });
    expect(await restoreSubFlow(f.be, "s", choice)).toHaveLength(2);
    expect(f.names()).toEqual(want);
    if (choice === "topLevel") expect(f.calls[0][1]).toEqual({ id: "s", parentId: null });
  });
});
