import { describe, expect, it } from "vitest";
import { changePasswordReady, confirmCodeReady, deleteReady, displayName, looksLikeEmail, newPasswordRefusal, PASSWORD_MISMATCH_TEXT, PASSWORD_SHORT_TEXT, sendCodeReady } from "./validation";
import { badgeCount, noticeDate, noticesOf, opensSettings, withoutNotice } from "./notices";

describe("notices", () => {
  it.each<[number, number, number, number | null]>([
    [0, 0, 0, null],
    [0, 0, 2, 2],
    [1, 2, 3, 6],
  ])("badge of %i, %i and %i", (a, b, c, want) => {
    expect(badgeCount(a, b, c)).toBe(want);
  });

  it.each<[unknown, string]>([
    ["2026-03-05T12:00:00", "5 Mar"],
    ["2026-09-30T08:00:00", "30 Sep"],
    ["2026-12-01", "1 Dec"],
    ["not a date", ""],
    [null, ""],
  ])("date %j reads %j", (input, want) => {
    expect(noticeDate(input)).toBe(want);
  });

  it.each<[unknown, boolean]>([
    ["mail_bounced", true],
    ["mail_", true],
    ["mail", false],
    ["Mail_x", false],
    ["welcome", false],
    [undefined, false],
  ])("kind %j offers Settings: %s", (kind, want) => {
    expect(opensSettings(kind)).toBe(want);
  });

  const a = { id: "a", kind: "k", body: "<b>hi</b>", createdAt: "" };
  const prev = [{ id: "prev", kind: "", body: "", createdAt: "" }];
  it.each<[string, unknown, unknown[]]>([
    ["a list replaces", { notices: [a] }, [a]],
    ["an empty list clears", { notices: [] }, []],
    ["a reply without a list keeps", { other: 1 }, prev],
    ["rows without an id are left out", { notices: [a, { body: "x" }, null] }, [a]],
  ])("%s", (_, reply, want) => {
    expect(noticesOf(reply, prev)).toEqual(want);
  });

  it("dismissing removes only that row", () => {
    const b = { ...a, id: "b" };
    expect(withoutNotice([a, b], "a")).toEqual([b]);
  });
});

describe("account dialog rules", () => {
  it.each<[string, string, string | null]>([
    ["longenough", "longenough", null],
    ["longenough", "longenougH", PASSWORD_MISMATCH_TEXT],
    ["short", "short", PASSWORD_SHORT_TEXT],
    ["1234567", "1234567", PASSWORD_SHORT_TEXT],
    ["12345678", "12345678", null],
    ["pässwörd", "pässwörd", null],
    ["😀😀😀😀", "😀😀😀😀", PASSWORD_SHORT_TEXT],
  ])("new %j repeated %j", (next, repeat, want) => {
    expect(newPasswordRefusal(next, repeat)).toBe(want);
  });

  it.each<[boolean, string, string, string, boolean]>([
    [false, "a", "b", "c", true],
    [true, "a", "b", "c", false],
    [false, "", "b", "c", false],
    [false, "a", "", "c", false],
    [false, "a", "b", "", false],
  ])("change password ready: busy %s", (busy, c, n, r, want) => {
    expect(changePasswordReady(busy, c, n, r)).toBe(want);
  });

  it.each<[string, boolean]>([
    ["ann@example.com", true],
    ["  ann@example.co  ", true],
    ["a@b.c", false],
    ["ann@example", false],
    ["ann example@x.com", false],
    ["ann@@example.com", false],
    ["@example.com", false],
    ["ann@.com", false],
    ["", false],
  ])("e-mail %j looks right: %s", (email, want) => {
    expect(looksLikeEmail(email)).toBe(want);
    expect(sendCodeReady(false, "pw", email)).toBe(want);
  });

  it("sending and confirming wait for their fields and for no request", () => {
    expect(sendCodeReady(false, "", "ann@example.com")).toBe(false);
    expect(sendCodeReady(true, "pw", "ann@example.com")).toBe(false);
    expect(confirmCodeReady(false, " 12 ")).toBe(true);
    expect(confirmCodeReady(false, "  ")).toBe(false);
    expect(confirmCodeReady(true, "12")).toBe(false);
  });

  it.each<[boolean, string, string, boolean]>([
    [false, "DELETE", "pw", true],
    [false, "delete", "pw", false],
    [false, " DELETE", "pw", false],
    [false, "DELETE", "", false],
    [true, "DELETE", "pw", false],
  ])("delete ready: busy %s, %j", (busy, confirm, pw, want) => {
    expect(deleteReady(busy, confirm, pw)).toBe(want);
  });

  it.each<[unknown, unknown, string]>([
    ["Ann", "Lee", "Ann Lee"],
    [" Ann ", "", "Ann"],
    ["", "", ""],
    [undefined, "Lee", "Lee"],
  ])("display name of %j and %j", (f, l, want) => {
    expect(displayName(f, l)).toBe(want);
  });
});
