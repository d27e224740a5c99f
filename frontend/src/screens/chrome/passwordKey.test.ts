import { describe, expect, it } from "vitest";
import { keyPress, keyTitle, originOf, pickerRow, readCredentials } from "./passwordKey";

describe("the toolbar key", () => {
  it("takes the web origin of the active address only", () => {
    expect(originOf("https://Login.Example.com:8443/a?b#c")).toBe("https://login.example.com:8443");
    expect(originOf("http://a.test/")).toBe("http://a.test");
    for (const u of ["zorvane://passwords", "file:///x", "", null, "https://"]) expect(originOf(u)).toBe("");
  });

  it("reopens the save panel, closes the picker, fills only the one sign-in of the exact origin, else picks", () => {
    const O = "https://forum.example.com";
    const at = (origin: string) => ({ id: origin, origin, username: "u", scope: "workspace" });
    const cases: Array<[string, { pending: boolean; pickerOpen: boolean; credentials: ReturnType<typeof at>[] }, string]> = [
      ["a capture waits", { pending: true, pickerOpen: false, credentials: [at(O), at(O)] }, "open-save"],
      ["the picker is open", { pending: false, pickerOpen: true, credentials: [at(O), at(O)] }, "close-picker"],
      ["two of the origin", { pending: false, pickerOpen: false, credentials: [at(O), at(O)] }, "pick"],
      ["one of the origin", { pending: false, pickerOpen: false, credentials: [at(O)] }, "fill"],
      ["none listed", { pending: false, pickerOpen: false, credentials: [] }, "fill"],
      // Another origin of the site: named in the list, never filled at once.
      ["one of another origin", { pending: false, pickerOpen: false, credentials: [at("https://accounts.example.com")] }, "pick"],
      ["another port", { pending: false, pickerOpen: false, credentials: [at("https://forum.example.com:8443")] }, "pick"],
    ];
    for (const [why, input, want] of cases) expect(keyPress({ ...input, origin: O }), why).toBe(want);
    expect(keyTitle(true)).toBe("Save this password - pick where it should autofill");
    expect(keyTitle(false)).toBe("Fill saved username & password");
    expect(keyTitle(false, "https://accounts.example.com")).toBe("Sign-in saved for accounts.example.com");
    expect(keyTitle(false, "http://127.0.0.1:28801")).toBe("Sign-in saved for 127.0.0.1:28801");
    expect(keyTitle(true, "https://accounts.example.com")).toBe("Save this password - pick where it should autofill");
  });

  it("names each picker row by its user, tagging sign-ins of every workspace and of another origin", () => {
    const rows = readCredentials([
      { id: "a", origin: "https://a.test", username: "", scope: "personal" },
      { id: "b", origin: "https://a.test", username: "bob", scope: "workspace" },
      { origin: "no id" },
      7,
    ]);
    expect(rows.map((r) => r.id)).toEqual(["a", "b"]);
    expect(pickerRow(rows[0], "https://a.test")).toEqual({ name: "(no username)", tag: "All Workspaces", from: null });
    expect(pickerRow(rows[1], "https://a.test")).toEqual({ name: "bob", tag: null, from: null });
    // On another origin of the site, each row says whose it is.
    expect(pickerRow(rows[1], "https://login.a.test")).toEqual({ name: "bob", tag: null, from: "saved for a.test" });
    expect(readCredentials(null)).toEqual([]);
  });
});
