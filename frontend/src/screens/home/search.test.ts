import { describe, expect, it } from "vitest";
import type { HomeSearchResult } from "../../bridge/types";
import { firstChoice, noMatchText, shouldSearch, tabLabel } from "./search";

const w = { id: "w", name: "Acme", colour: "#000", logo: null, parentId: null, parentName: null };
const s = { id: "s", workspaceId: "w", workspaceName: "Acme", name: "Docs", url: "https://docs.test/", icon: null };
const t = { tabId: "t", workspaceId: "w", workspaceName: "Acme", group: "w", title: "", url: "https://mail.test/inbox" };
const result = (p: Partial<HomeSearchResult>): HomeSearchResult => ({ workspaces: [], stickies: [], tabs: [], ...p });

describe("search box", () => {
  it.each([
    ["ab", "active", true],
    [" a ", "active", false],
    ["  ab  ", "active", true],
    ["ab", "archived", false],
  ] as const)("%j in the %s view searches: %s", (text, view, want) => {
    expect(shouldSearch(text, view)).toBe(want);
  });

  it.each([
    [result({ workspaces: [w], stickies: [s], tabs: [t] }), "workspace"],
    [result({ stickies: [s], tabs: [t] }), "sticky"],
    [result({ tabs: [t] }), "tab"],
    [result({}), null],
  ])("Enter chooses the first hit by kind (%#)", (r, kind) => {
    expect(firstChoice(r)?.kind ?? null).toBe(kind);
  });

  it("names what found nothing, and labels untitled tabs by host", () => {
    expect(noMatchText("  zz top ")).toBe('Nothing matches "zz top" in Workspaces, Stickies or open tabs.');
    expect(tabLabel(t)).toBe("mail.test");
    expect(tabLabel({ ...t, title: "Inbox" })).toBe("Inbox");
  });
});
