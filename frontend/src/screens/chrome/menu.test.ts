import { describe, expect, it } from "vitest";
import { closeOtherIds, closeRightIds, menuEntries, menuPlacement, sendTargets, shareBody, shareTargets, siteName, bookmarkTitle } from "./menu";
import { nameForPage } from "../../model/browsing/names";
import { tab } from "./testing";

const all = () => true;
const keys = (...a: Parameters<typeof menuEntries>) => menuEntries(...a).map((e) => e.key);

describe("menuEntries", () => {
  it("offers every entry for a web tab with targets", () => {
    expect(keys(tab("a"), [{ id: null, title: "Main window" }], all)).toEqual([
      "tear", "move", "new", "private", "sticky", "focus", "inspect", "bookmark", "send", "duplicate", "cleardata", "sep1",
      "note", "share", "pin", "mute", "sep2", "close", "close-others", "close-right",
    ]);
  });
  it("offers no move and no clear-data for a program page", () => {
    const k = keys(tab("a", { url: "zorvane://passwords" }), [{ id: null, title: "Main window" }], all);
    expect(k).not.toContain("tear");
    expect(k).not.toContain("move");
    expect(k).not.toContain("cleardata");
  });
  it("offers no move to another window without targets", () => {
    expect(keys(tab("a"), [], all)).not.toContain("move");
  });
  it("leaves out entries whose commands are missing, and stray separators", () => {
    const has = (n: string) => ["create_tab", "close_tab"].includes(n);
    expect(keys(tab("a"), [], has)).toEqual(["new", "private", "duplicate", "close", "close-others", "close-right"]);
  });
  it("labels by the tab's flags", () => {
    const labels = menuEntries(tab("a", { isFocused: true, isPinned: true, isMuted: true }), [], all).map((e) => e.label);
    expect(labels).toEqual(expect.arrayContaining(["Unfocus Tab", "Unpin Tab", "Unmute Tab"]));
  });
});

describe("menuPlacement", () => {
  it.each([
    [850, 30, 900, 700, { left: 636, top: 34, maxHeight: 648 }],
    [100, 10, 900, 700, { left: 100, top: 14, maxHeight: 648 }],
    [50, 10, 200, 40, { left: 0, top: 14, maxHeight: 0 }],
  ])("x %s of %s", (x, y, w, h, want) => expect(menuPlacement(x, y, w, h)).toEqual(want));
});

describe("closing entries", () => {
  const five = [tab("1"), tab("2"), tab("3"), tab("4"), tab("5", { isPinned: true })];
  it("closes to the right without pinned tabs", () => expect(closeRightIds(five, "2")).toEqual(["3", "4"]));
  it("closes others without pinned tabs", () => expect(closeOtherIds(five, "2")).toEqual(["1", "3", "4"]));
  it("closes nothing for a vanished tab", () => expect(closeRightIds(five, "x")).toEqual([]));
});

describe("lists", () => {
  const w = (id: string, name: string, parentId: string | null = null, archivedAt: unknown = null) => ({ id, name, colour: "#123", parentId, archivedAt });
  it("orders send targets: children, parent, rest", () => {
    const list = [w("me", "Me", "p"), w("z", "Zed"), w("c2", "beta", "me"), w("c1", "Alpha", "me"), w("p", "Parent"), w("a", "Apple"), w("old", "Old", null, "2024-01-01")];
    expect(sendTargets(list, "me").map((x) => x.id)).toEqual(["c1", "c2", "p", "a", "z"]);
  });
  it("orders contacts: sharing this workspace first, by name else e-mail", () => {
    const c = (accountId: string, name: string, email: string, shared: string[] = []) => ({ accountId, name, email, sharedWorkspaceIds: shared });
    const got = shareTargets([c("1", "", "zed@x"), c("2", "Bob", "b@x"), c("3", "Amy", "a@x", ["ws"]), c("4", "", "carl@x", ["ws"])], "ws");
    expect(got.map((x) => x.accountId)).toEqual(["3", "4", "2", "1"]);
  });
  it("shares the title and url, or the url alone", () => {
    expect(shareBody({ title: "Docs", url: "https://d/" })).toBe("Docs\nhttps://d/");
    expect(shareBody({ title: "", url: "https://d/" })).toBe("https://d/");
  });
  it("names sites by host, else whole", () => {
    expect(siteName("https://a.test:81/x")).toBe("a.test:81");
    expect(siteName("file:///tmp/x")).toBe("file:///tmp/x");
    expect(bookmarkTitle({ title: "", url: "https://a.test/" })).toBe("a.test");
  });
});

describe("nameForPage", () => {
  it.each([
    ["https://mail.example.co.uk/x", "", "Example"],
    ["https://docs.test/", "  Team docs ", "Team docs"],
    ["https://www.github.com/", "github.com", "Github"],
    ["https://app.linear.app/", "https://linear.app", "App"],
    ["example.org/path", null, "Example"],
    ["https://com/", "", "Com"],
    ["::", "", "::"],
  ])("%s %s", (url, title, want) => expect(nameForPage(url, title)).toBe(want));
});
