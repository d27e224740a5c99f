import { describe, expect, it } from "vitest";
import {
  installButtonLabel,
  installErrorText,
  isBetaBuild,
  menuEntry,
  NO_UPDATE,
  noteLines,
  progressPercent,
  readUpdateInfo,
  topBarLabel,
  topBarShown,
  topBarTooltip,
  type ShellUpdate,
} from "./updates";

describe("update texts and rules", () => {
  it("renders notes as headings and bullets, dropping blank lines", () => {
    expect(noteLines("What's new\r\n\n  - Faster sync \n* Fewer clicks\n\nFixes\n-no space")).toEqual([
      { kind: "heading", text: "What's new", first: true },
      { kind: "bullet", text: "Faster sync" },
      { kind: "bullet", text: "Fewer clicks" },
      { kind: "heading", text: "Fixes", first: false },
      { kind: "heading", text: "-no space", first: false },
    ]);
    expect(noteLines("\n  \n")).toEqual([]);
  });

  it.each<[unknown, number | null]>([
    [{ downloaded: 0, total: 1000 }, 0],
    [{ downloaded: 425, total: 1000 }, 43],
    [{ downloaded: 424, total: 1000 }, 42],
    [{ downloaded: 995, total: 1000 }, 99],
    [{ downloaded: 1000, total: 1000 }, 99],
    [{ downloaded: 10, total: 0 }, null],
    [{ downloaded: 10, total: null }, null],
    [{ downloaded: "10", total: 100 }, null],
    [null, null],
  ])("progress %j reads %s %%", (payload, percent) => {
    expect(progressPercent(payload)).toBe(percent);
  });

  it.each<[unknown, ReturnType<typeof readUpdateInfo>]>([
    [{ version: "2.1.5", notes: "n" }, { version: "2.1.5", notes: "n" }],
    [{ version: "2.1.5", notes: 7 }, { version: "2.1.5", notes: "" }],
    [{ version: 215, notes: "n" }, null],
    [{ version: "" }, null],
    ["2.1.5", null],
    [null, null],
  ])("an announcement %j reads as %j", (payload, info) => {
    expect(readUpdateInfo(payload)).toEqual(info);
  });

  it("drops a leading Error: from install failures", () => {
    expect(installErrorText("Error:  The update couldn't be installed: HTTP 404")).toBe("The update couldn't be installed: HTTP 404");
    expect(installErrorText(new Error("boom"))).toBe("boom");
  });

  it("labels the dialog's install button", () => {
    expect(installButtonLabel(false, 40)).toBe("Update & restart");
    expect(installButtonLabel(true, 42)).toBe("Downloading… 42%");
    expect(installButtonLabel(true, null)).toBe("Updating…");
  });

  const shell = (s: Partial<ShellUpdate>): ShellUpdate => ({ ...NO_UPDATE, pending: "2.1.5", ...s });

  it.each<[Partial<ShellUpdate>, boolean, string]>([
    [{}, false, "Update Available - Click Here to Restart"],
    [{ putAway: true }, true, "Update Available - Click Here to Restart"],
    [{ installing: true, percent: 42 }, true, "Downloading… 42%"],
    [{ installing: true }, true, "Updating…"],
    [{ error: "HTTP 500" }, true, "Update failed - click to retry"],
    [{ pending: null, putAway: true }, false, "Update Available - Click Here to Restart"],
  ])("the top-bar button in %j: shown %s, %s", (s, shown, label) => {
    expect(topBarShown(shell(s))).toBe(shown);
    expect(topBarLabel(shell(s))).toBe(label);
  });

  it("words the top-bar tooltip", () => {
    expect(topBarTooltip(shell({ error: "HTTP 500" }))).toBe("HTTP 500 - click to try again");
    expect(topBarTooltip(shell({ installing: true }))).toBe("Zorvane 2.1.5 is ready. Installing restarts Zorvane; nothing you are doing is lost.");
  });

  it.each<[Partial<ShellUpdate>, string, string, boolean]>([
    [{ installing: true }, "Updating…", "install", true],
    [{}, "Install update (v2.1.5)", "install", false],
    [{ pending: null, checking: true }, "Checking…", "check", true],
    [{ pending: null, checkMessage: "You're on the latest version." }, "You're on the latest version.", "check", false],
    [{ pending: null }, "Check for updates", "check", false],
  ])("the menu entry in %j", (s, label, action, disabled) => {
    expect(menuEntry(shell(s))).toEqual({ label, action, disabled });
  });

  it.each<[string | null, boolean]>([
    ["2.1.4", false],
    ["2.2.0-beta-3", true],
    [null, false],
  ])("version %s is a beta build: %s", (v, beta) => {
    expect(isBetaBuild(v)).toBe(beta);
  });
});
