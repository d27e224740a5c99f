import { describe, expect, it } from "vitest";
import type { Workspace } from "../../bridge/types";
import {
  addRemovedMember, archiveLines, createInput, deleteConfirmed, deleteWarning, faviconDomain, faviconPreview,
  logoAfterSiteEdit, parentState, parseRoster, previewLetter, reinviteRole, reinviteTarget, searchEngineChoice,
  type ArchivedRosterMember,
} from "./logic";

const fav = (host: string) => `https://www.google.com/s2/favicons?domain=${host}&sz=64`;

describe("favicon preview", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["acme.com", fav("acme.com")],
    ["  acme.com/about  ", fav("acme.com")],
    ["http://acme.com:8080/x", fav("acme.com%3A8080")],
    ["https://Shop.Acme.com", fav("shop.acme.com")],
    ["https://", null],
    ["exa mple.com", null],
  ])("%j gives %j", (site, want) => {
    expect(faviconPreview(site)).toBe(want);
  });

  it.each([
    [fav("acme.com"), "acme.com"],
    ["data:image/png;base64,AAAA", null],
    ["https://elsewhere.test/logo.png", null],
    [null, null],
  ])("the site of logo %j is %j", (logo, want) => {
    expect(faviconDomain(logo)).toBe(want);
  });
});

describe("new workspace input", () => {
  it.each([
    ["blank fields are left out", { name: "  ", colour: "#534AB7", site: " ", uploadedLogo: null }, { colour: "#534AB7" }],
    [
      "filled fields are trimmed",
      { name: " Acme ", colour: "#E11D48", site: " acme.com ", uploadedLogo: "data:image/png;base64,AA" },
      { name: "Acme", colour: "#E11D48", companyUrl: "acme.com", logo: "data:image/png;base64,AA" },
    ],
  ])("%s", (_, form, want) => {
    expect(createInput(form)).toEqual(want);
  });

  it.each([["", "?"], ["  acme", "A"], ["élan", "É"]])("preview letter of %j is %s", (name, want) => {
    expect(previewLetter(name)).toBe(want);
  });
});

describe("edit dialog", () => {
  it.each([
    [fav("old.com"), null],
    ["https://cdn.test/logo.png", null],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    [null, null],
  ])("editing the site turns logo %j into %j", (logo, want) => {
    expect(logoAfterSiteEdit(logo)).toBe(want);
  });

  it.each([
    ["google", "google"],
    ["ecosia", "ecosia"],
    ["default", "default"],
    ["Google", "default"],
    ["yahoo", "default"],
  ])("stored engine %j shows as %j", (stored, want) => {
    expect(searchEngineChoice(stored)).toBe(want);
  });
});

describe("delete forever", () => {
  it.each([
    [[], " All of its data is destroyed permanently - timesheets, files, calendars, projects, stickies and bookmarks. Team members lose their copies too."],
    [["Web"], " All of its data is destroyed permanently - timesheets, files, calendars, projects, stickies and bookmarks, including its sub-workspace (Web). Team members lose their copies too."],
    [["Web", "Brand"], " All of its data is destroyed permanently - timesheets, files, calendars, projects, stickies and bookmarks, including its 2 sub-workspaces (Web, Brand). Team members lose their copies too."],
  ])("warning with sub-workspaces %j", (subs, rest) => {
    expect(deleteWarning(subs)).toEqual({ lead: "This cannot be undone.", rest });
  });

  it.each([
    ["Acme", "Acme", true],
    ["  Acme ", "Acme", true],
    ["acme", "Acme", false],
    ["Ac me", "Acme", false],
    ["", "Acme", false],
  ])("typing %j for %j enables the button: %s", (typed, name, want) => {
    expect(deleteConfirmed(typed, name)).toBe(want);
  });
});

describe("archive dialog", () => {
  const base = ["It moves to the Archive and can be restored any time.", "All data is preserved: timesheets, files, calendars, stickies and bookmarks."];
  it.each([
    [[], 0, base],
    [[], 1, base],
    [["Web"], 0, [...base, "Its sub-workspace (Web) will be archived with it."]],
    [
      ["Web", "Brand"], 4,
      [
        ...base,
        "Its 2 sub-workspaces (Web, Brand) will be archived with it.",
        "This is a team workspace. Archiving removes it for all 4 team members; restoring lets you reinvite them.",
      ],
    ],
  ])("subs %j and at most %i members", (subs, members, want) => {
    expect(archiveLines(subs, members)).toEqual(want);
  });
});

describe("sub-workspace restore", () => {
  const w = (id: string, archivedAt: string | null, parentId: string | null = null) => ({ id, archivedAt, parentId }) as Workspace;
  const all = [w("live", null), w("gone", "2026-01-01 00:00:00")];
  it.each([
    ["live", "live"],
    ["gone", "archived"],
    ["deleted", "missing"],
  ])("parent %s is %s", (parentId, want) => {
    expect(parentState(w("s", "x", parentId), all)).toBe(want);
  });
});

describe("archived roster", () => {
  it.each([
    [null, null],
    ["not json", null],
    ["[]", null],
    ['{"email":"a"}', null],
    ['[{"email":"a@x","name":null,"role":"member","workspaceIds":["w"]}]', [{ email: "a@x", name: null, role: "member", workspaceIds: ["w"] }]],
  ])("%j parses to %j", (text, want) => {
    expect(parseRoster(text)).toEqual(want);
  });

  it("lists a member met twice once, with the role of the first workspace and both ids", () => {
    const list: ArchivedRosterMember[] = [];
    addRemovedMember(list, { accountId: "1", email: "a@x", name: "Ann", role: "admin", permissions: { files: "edit" } }, "p");
    addRemovedMember(list, { accountId: "2", email: "b@x", name: null, role: "member" }, "p");
    addRemovedMember(list, { accountId: "1", email: "a@x", name: "Ann B", role: "member" }, "s");
    expect(list).toEqual([
      { email: "a@x", name: "Ann", role: "admin", permissions: { files: "edit" }, workspaceIds: ["p", "s"] },
      { email: "b@x", name: null, role: "member", workspaceIds: ["p"] },
    ]);
  });

  it.each([
    ["admin", "admin"],
    ["overseer", "reporting_only"],
    ["reporting_only", "reporting_only"],
    ["member", "member"],
    ["guest", "member"],
  ])("role %s is invited back as %s", (role, want) => {
    expect(reinviteRole(role)).toBe(want);
  });

  it.each([
    [["s", "r"], "r"],
    [["s", "t"], "s"],
    [[], "r"],
  ])("a member of %j is invited into %s when r is restored", (ids, want) => {
    expect(reinviteTarget({ email: "a", name: null, role: "member", workspaceIds: ids }, "r")).toBe(want);
  });
});
