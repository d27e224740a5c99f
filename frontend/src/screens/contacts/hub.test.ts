import { describe, expect, it } from "vitest";
import { pickerEntries } from "./AddContactDialog";

import { hubContact } from "./testContacts";
import { emptyHubText, excludedText, exportButtonText, exportedText, filterContacts, sortContacts, toExport } from "./hub";

const c = hubContact;

describe("hub list", () => {
  const list = [
    c("Bob", { tags: '["vip"]', workspaceName: "Beta" }),
    c("alice", { email: "ALICE@x.test" }),
    c("Carl", { dnd: true, tags: '["lead","vip"]' }),
  ];

  it.each([
    [{ workspace: "", tag: "", search: "" }, ["Bob", "alice", "Carl"]],
    [{ workspace: "Acme", tag: "", search: "" }, ["alice", "Carl"]],
    [{ workspace: "", tag: "vip", search: "" }, ["Bob", "Carl"]],
    [{ workspace: "", tag: "", search: "  alice@X " }, ["alice"]],
    [{ workspace: "", tag: "", search: "LEAD" }, ["Carl"]],
    [{ workspace: "", tag: "", search: "beta" }, ["Bob"]],
  ])("%j", (filter, names) => {
    expect(filterContacts(list, filter).map((x) => x.name)).toEqual(names);
  });

  it("sorts by name, workspace or first tag, untagged last, ties by name", () => {
    expect(sortContacts(list, "name", false).map((x) => x.name)).toEqual(["alice", "Bob", "Carl"]);
    expect(sortContacts(list, "name", true).map((x) => x.name)).toEqual(["Carl", "Bob", "alice"]);
    expect(sortContacts(list, "workspace", false).map((x) => x.name)).toEqual(["alice", "Carl", "Bob"]);
    expect(sortContacts(list, "tag", false).map((x) => x.name)).toEqual(["Carl", "Bob", "alice"]);
  });

  it("leaves do-not-email contacts out of the export unless asked", () => {
    expect(toExport(list, false).excluded).toBe(1);
    expect(toExport(list, true).contacts).toHaveLength(3);
    expect(excludedText(1)).toBe("1 do-not-email contact excluded from export");
    expect(excludedText(2)).toBe("2 do-not-email contacts excluded from export");
    expect(exportButtonText(0)).toBe("Export CSV (0)");
    expect(exportedText(1)).toBe("Exported 1 contact ✓");
  });
});

it.each<[number, number, RegExp]>([
  [0, 0, /^No contacts anywhere yet/],
  [2, 1, /^No contacts anywhere yet/],
  [1, 0, /^You don't have access to this Workspace's contacts - its contact book is managed by its owner\./],
  [3, 0, /^You don't have access to these Workspaces' contacts - their contact books are managed by their owners\./],
])("the empty hub with %i workspaces, %i of them with contacts", (all, open, text) => {
  expect(emptyHubText(all, open)).toMatch(text);
});

describe("add-contact workspace picker", () => {
  const ws = (id: string, name: string, parentId: string | null = null) => ({ id, name, colour: "#000", parentId, archivedAt: null });
  const list = [ws("b", "Beta"), ws("a", "Acme"), ws("z", "Zed"), ws("a2", "Acme Labs", "a"), ws("a1", "Acme Design", "a")];
  it("puts the default first, then names, each top followed by its subs", () => {
    expect(pickerEntries(list, "z", "").map((e) => e.ws.id)).toEqual(["z", "a", "a1", "a2", "b"]);
  });
  it("shows a parent with only the matching sub when the filter names the sub", () => {
    expect(pickerEntries(list, null, " labs ").map((e) => e.ws.id)).toEqual(["a", "a2"]);
    expect(pickerEntries(list, null, "acme").map((e) => e.ws.id)).toEqual(["a", "a1", "a2"]);
  });
});
