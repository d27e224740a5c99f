import { describe, expect, it } from "vitest";
import { billingLoadLines, heightToReport, surfaceOf } from "./surface";

describe("surfaceOf", () => {
  it.each([
    ["", { kind: "main" }],
    ["?view=billingload", { kind: "billingload", note: null }],
    ["?view=billingload&note=%20%20", { kind: "billingload", note: null }],
    ["?view=billingload&note=Google%27s%20sign-in", { kind: "billingload", note: "Google's sign-in" }],
    ["?view=toolbar&ws=a-b", { kind: "toolbar", workspaceId: "a-b" }],
    ["?view=stickies&ws=d%26e", { kind: "stickies", workspaceId: "d&e" }],
    ["?view=extensions&ws=ab-cd", { kind: "extensions", workspaceId: "ab-cd" }],
    ["?view=torn&ws=w1&win=torn_2&url=https%3A%2F%2Fa.test%2F%3Fq%3D1", { kind: "torn", workspaceId: "w1", win: "torn_2", url: "https://a.test/?q=1" }],
    ["?view=torn", { kind: "torn", workspaceId: "", win: "", url: "" }],
    // A tab's built-in pages are never the main window.
    ["?view=newtab&ws=w1", { kind: "page", name: "newtab" }],
    ["?view=bookmarks&ws=w1", { kind: "page", name: "bookmarks" }],
    ["?view=", { kind: "page", name: "" }],
  ])("%s", (search, want) => expect(surfaceOf(search)).toEqual(want));
});

describe("billingLoadLines", () => {
  it("names the note and asks for the sign-in only for sign-in notes", () => {
    expect(billingLoadLines("Google's sign-in")).toEqual({
      opening: "Opening Google's sign-in…",
      detail: "Sign in there to connect it to Zorvane. This takes a moment.",
    });
    expect(billingLoadLines("Microsoft's SIGN-IN").detail).toBe("Sign in there to connect it to Zorvane. This takes a moment.");
    expect(billingLoadLines("Booking page")).toEqual({ opening: "Opening Booking page…", detail: "This takes a moment." });
    expect(billingLoadLines(null)).toEqual({ opening: null, detail: "This takes a moment." });
  });
});

describe("heightToReport", () => {
  it.each([
    [156.3, null, 156],
    [0.4, null, null],
    [120.4, 120, null],
    [121, 120, 121],
    [119.5, 120, null],
  ])("%s after %s", (measured, last, want) => expect(heightToReport(measured, last)).toBe(want));
});
