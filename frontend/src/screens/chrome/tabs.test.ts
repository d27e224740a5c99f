import { describe, expect, it } from "vitest";
import { clickSwitches, dropOrder, mailBadge, neighbourTab, numberedTab, readCounts, readTabs, tabFaded, tabIcon, tabLabel, tabTooltip, dropIndexAt } from "../../model/browsing/tabs";
import { tab } from "./testing";

describe("neighbourTab", () => {
  const three = (over: Partial<Record<"a" | "b" | "c", object>>) => ["a", "b", "c"].map((id) => tab(id, (over as Record<string, object>)[id]));
  it.each([
    ["first active, none focused → second", three({ a: { isActive: true } }), 1, "b"],
    ["second and third focused, first active → second", three({ a: { isActive: true }, b: { isFocused: true }, c: { isFocused: true } }), 1, "b"],
    ["all focused, third active → first", three({ a: { isFocused: true }, b: { isFocused: true }, c: { isFocused: true, isActive: true } }), 1, "a"],
    ["previous wraps to the last", three({ a: { isActive: true } }), -1, "c"],
    ["previous among focused when the active is not focused", three({ a: { isFocused: true }, b: { isActive: true }, c: { isFocused: true } }), -1, "a"],
    ["previous among focused falls back to the last focused", three({ a: { isActive: true }, b: { isFocused: true }, c: { isFocused: true } }), -1, "c"],
    ["one focused counts as none", three({ a: { isActive: true }, c: { isFocused: true } }), 1, "b"],
  ])("%s", (_n, tabs, dir, want) => expect(neighbourTab(tabs, dir as 1 | -1)?.id).toBe(want));

  it("has none with one tab or none active", () => {
    expect(neighbourTab([tab("a", { isActive: true })], 1)).toBeNull();
    expect(neighbourTab([tab("a"), tab("b")], 1)).toBeNull();
    expect(neighbourTab([], -1)).toBeNull();
  });

  it("numbers tabs from 1 and takes the last for 9", () => {
    const tabs = [tab("a"), tab("b"), tab("c")];
    expect(numberedTab(tabs, "switch-2")?.id).toBe("b");
    expect(numberedTab(tabs, "switch-5")).toBeNull();
    expect(numberedTab(tabs, "switch-last")?.id).toBe("c");
  });
});

describe("dropOrder", () => {
  const four = ["1", "2", "3", "4"].map((id) => tab(id));
  it.each([
    ["3rd of 4 on the 1st's right half", four, "3", dropIndexAt(0, 80, 0, 100), ["1", "3", "2", "4"]],
    ["1st at the end", four, "1", 4, ["2", "3", "4", "1"]],
    ["beyond the end is clamped", four, "2", 99, ["1", "3", "4", "2"]],
    ["a pinned last tab comes first", [tab("a"), tab("b"), tab("p", { isPinned: true })], "a", 2, ["p", "b", "a"]],
  ])("%s", (_n, tabs, dragged, at, want) => expect(dropOrder(tabs, dragged as string, at as number)).toEqual(want));

  it("drops on the current list and cancels for a vanished tab", () => {
    expect(dropOrder([tab("1"), tab("3")], "3", 0)).toEqual(["3", "1"]);
    expect(dropOrder([tab("1"), tab("2")], "gone", 0)).toBeNull();
  });
});

describe("strip cells", () => {
  const none = { unresponsive: new Set<string>(), capturing: new Set<string>(), loading: new Set<string>() };
  const t = tab("x", { isMuted: true, isAudible: true, isFocused: true, isIncognito: true });
  it.each([
    ["warning first", { ...none, unresponsive: new Set(["x"]), capturing: new Set(["x"]), loading: new Set(["x"]) }, t, "warning"],
    ["then the live dot", { ...none, capturing: new Set(["x"]), loading: new Set(["x"]) }, t, "live"],
    ["then the spinner", { ...none, loading: new Set(["x"]) }, t, "spinner"],
    ["then mute", none, t, "muted"],
    ["then the speaker", none, { ...t, isMuted: false }, "speaker"],
    ["then the star", none, { ...t, isMuted: false, isAudible: false }, "star"],
    ["then the crossed eye", none, { ...t, isMuted: false, isAudible: false, isFocused: false }, "private"],
    ["else the favicon", none, tab("x"), "favicon"],
  ])("%s", (_n, marks, tb, want) => expect(tabIcon(tb, marks)).toBe(want));

  it("labels by title, host, then New tab, and marks private tooltips", () => {
    expect(tabLabel({ title: " Docs ", url: "https://a.test/" })).toBe("Docs");
    expect(tabLabel({ title: "", url: "https://a.test:8080/x" })).toBe("a.test:8080");
    expect(tabLabel({ title: "", url: "zorvane://newtab" })).toBe("New tab");
    // A page's source, which has no title, by the address it is the source of.
    expect(tabLabel({ title: "", url: "view-source:https://a.test/x?q=1" })).toBe("view-source:https://a.test/x?q=1");
    expect(tabLabel({ title: "Src", url: "view-source:https://a.test/x" })).toBe("Src");
    expect(tabLabel({ title: "", url: "view-source:" })).toBe("New tab");
    expect(tabTooltip({ title: "Docs", url: "", isIncognito: true })).toBe("Docs · Private");
  });

  it.each([
    [0, null],
    [1, { text: "1", title: "1 new email" }],
    [5, { text: "5", title: "5 new emails" }],
    [100, { text: "99+", title: "100 new emails" }],
    [Number.NaN, null],
  ])("mail badge %s", (n, want) => expect(mailBadge(n)).toEqual(want));

  it("fades sleeping tabs only while not shown", () => {
    expect(tabFaded(tab("a", { isAsleep: true }))).toBe(true);
    expect(tabFaded(tab("a", { isAsleep: true, isActive: true }))).toBe(false);
  });

  it("switches on click unless it is the only active tab of the workspace window", () => {
    const tabs = [tab("a", { isActive: true }), tab("b")];
    expect(clickSwitches(tabs, "a", false)).toBe(false);
    expect(clickSwitches(tabs, "b", false)).toBe(true);
    expect(clickSwitches(tabs, "a", true)).toBe(true);
  });
});

describe("reading payloads", () => {
  it("reads tabs field by field", () => {
    expect(readTabs({ tabs: "no" })).toBeNull();
    expect(readTabs(null)).toBeNull();
    const got = readTabs({ tabs: [{ id: "a", url: 7, title: null, isActive: "yes" }, { url: "x" }, 5, { id: "a" }] });
    expect(got).toEqual([{ id: "a", url: "", title: "", isActive: false, isPinned: false, isFocused: false, isMuted: false, isAudible: false, isIncognito: false, isAsleep: false }]);
    expect(readTabs([{ id: "b", isPinned: true }])?.[0].isPinned).toBe(true);
  });
  it("keeps only numeric counts", () => {
    expect(readCounts({ a: 3, b: "4", c: null })).toEqual({ a: 3 });
    expect(readCounts([1, 2])).toEqual({});
  });
});

describe("keepUnchanged", () => {
  it("keeps unchanged records and the list itself when nothing changed", async () => {
    const { keepUnchanged } = await import("../../model/browsing/tabs");
    const old = [tab("a"), tab("b"), tab("c")];
    const same = old.map((t) => ({ ...t }));
    expect(keepUnchanged(old, same)).toBe(old);
    const next = keepUnchanged(old, [old[0], { ...old[1], title: "new" }, { ...old[2] }]);
    expect(next).not.toBe(old);
    expect(next[0]).toBe(old[0]);
    expect(next[1]).not.toBe(old[1]);
    expect(next[2]).toBe(old[2]);
    expect(keepUnchanged(old, [{ ...old[1] }, { ...old[0] }]).map((t) => t.id)).toEqual(["b", "a"]);
  });
});
