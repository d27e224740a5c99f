import { describe, expect, it } from "vitest";
import { keyPress, keyTitle, originOf, pickerRow, readCredentials } from "./passwordKey";

describe("the toolbar key", () => {
  it("takes the web origin of the active address only", () => {
    expect(originOf("https://Login.Example.com:8443/a?b#c")).toBe("https://login.example.com:8443");
    expect(originOf("http://a.test/")).toBe("http://a.test");
    for (const u of ["zorvane://passwords", "file:///x", "", null, "https://"]) expect(originOf(u)).toBe("");
  });

  it("reopens the save panel, closes the picker, picks among several, else fills", () => {
    const cases: Array<[{ pending: boolean; pickerOpen: boolean; credentials: number }, string]> = [
      [{ pending: true, pickerOpen: false, credentials: 3 }, "open-save"],
      [{ pending: false, pickerOpen: true, credentials: 3 }, "close-picker"],
      [{ pending: false, pickerOpen: false, credentials: 2 }, "pick"],
      [{ pending: false, pickerOpen: false, credentials: 1 }, "fill"],
      [{ pending: false, pickerOpen: false, credentials: 0 }, "fill"],
    ];
    for (const [input, want] of cases) expect(keyPress(input)).toBe(want);
    expect(keyTitle(true)).toBe("Save this password - pick where it should autofill");
    expect(keyTitle(false)).toBe("Fill saved username & password");
  });

  it("names each picker row by its user, tagging sign-ins of every workspace", () => {
    const rows = readCredentials([
      { id: "a", origin: "https://a.test", username: "", scope: "personal" },
      { id: "b", origin: "https://a.test", username: "bob", scope: "workspace" },
      { origin: "no id" },
      7,
    ]);
    expect(rows.map((r) => r.id)).toEqual(["a", "b"]);
    expect(pickerRow(rows[0])).toEqual({ name: "(no username)", tag: "All Workspaces" });
    expect(pickerRow(rows[1])).toEqual({ name: "bob", tag: null });
    expect(readCredentials(null)).toEqual([]);
  });
});
