import { describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import { copyThroughProgram } from "../../model/vault/clipboard";
import {
  autolockLabel,
  AUTOLOCK_CHOICES,
  canCreateVault,
  keyGroups,
  keyLengthText,
  lockScreenText,
  newPasswordProblem,
  passwordChips,
  passwordScore,
  recoveryFileText,
  resetAllowed,
  scoreLabel,
  setupProblem,
  vaultErrorText,
} from "./vaultText";

describe("the strength meter", () => {
  it.each([
    ["", 0, "Too short"],
    ["abcdefghi", 0, "Too short"],
    ["  abcdefg ", 2, "Very Strong"], // spaces count, and a space is a symbol
    ["abcdefghij", 1, "Strong"],
    ["abcdefghiJ", 2, "Very Strong"],
    ["abcdefghi1", 2, "Very Strong"],
    ["Abcdefghi1", 3, "Immensely Strong"],
    ["Abcdefgh1!", 4, "Fort Knox"],
    ["éééééééééé", 2, "Very Strong"], // not ASCII letters: counted as symbols
    ["ABCDEFGHIJ", 1, "Strong"],
  ])("%j scores %i (%s)", (pw, score, label) => {
    expect(passwordScore(pw)).toBe(score);
    expect(scoreLabel(score)).toBe(label);
  });
  it("counts UTF-16 units", () => {
    // Five emoji are ten units: long enough, and symbols.
    expect(passwordScore("😀😀😀😀😀")).toBe(2);
    expect(passwordScore("😀😀😀😀")).toBe(0);
  });
  it("marks the chips", () => {
    expect(passwordChips("Ab1!").map((c) => [c.label, c.met])).toEqual([
      ["10+ characters", false],
      ["Upper & lower", true],
      ["A number", true],
      ["A symbol", true],
    ]);
  });
  it("allows Create vault only for a scoring password confirmed exactly", () => {
    expect(canCreateVault("abcdefghij", "abcdefghij")).toBe(true);
    expect(canCreateVault("abcdefghij", "")).toBe(false);
    expect(canCreateVault("abcdefghij", "abcdefghi")).toBe(false);
    expect(canCreateVault("short", "short")).toBe(false);
    expect(setupProblem("short", "short")).toBe("Use at least 10 characters.");
    expect(setupProblem("abcdefghij", "abcdefghiJ")).toBe("Passwords don't match.");
    expect(setupProblem("abcdefghij", "abcdefghij")).toBeNull();
    expect(newPasswordProblem("123456789", "too short")).toBe("too short");
    expect(newPasswordProblem("1234567890", "too short")).toBeNull();
  });
});

describe("the error texts", () => {
  it.each([
    ["wrong password", "That master password didn't work."],
    [new Error("wrong password"), "That master password didn't work."],
    ["invalid recovery key", "That recovery key didn't work."],
    ["vault is not set up", "vault is not set up"],
    ["poisoned lock: another task failed inside", "poisoned lock: another task failed inside"],
  ])("%j reads %j", (e, text) => expect(vaultErrorText(e)).toBe(text));
});

describe("the recovery key", () => {
  const code = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789";
  it("is a grid of its groups with its length", () => {
    expect(keyGroups(code)).toHaveLength(8);
    expect(keyLengthText(code)).toBe("32 characters · case-insensitive");
  });
  it("downloads as five lines ended by CR LF", () => {
    const bytes = new TextEncoder().encode(recoveryFileText(code));
    expect(new TextDecoder().decode(bytes)).toBe(
      `Zorvane vault recovery key\r\n\r\n${code}\r\n\r\nAnyone with this key can reset your Master Password. Keep it in a safe place.\r\n`,
    );
    expect(bytes.length).toBe(26 + 2 + 2 + 39 + 2 + 2 + 77 + 2);
  });
});

describe("the settings texts", () => {
  it("labels the auto-lock choices", () => {
    expect(AUTOLOCK_CHOICES.map(autolockLabel)).toEqual(["1 min", "5 min", "15 min", "30 min", "1 hr", "4 hr"]);
  });
  it("says the auto-lock time only while lock by default is on", () => {
    expect(lockScreenText(false, 15)).toBe("Your master password decrypts the vault here on this device.");
    expect(lockScreenText(true, 1)).toBe("Auto-locked after 1 minute idle. Your master password decrypts the vault here on this device.");
    expect(lockScreenText(true, 30)).toBe("Auto-locked after 30 minutes idle. Your master password decrypts the vault here on this device.");
  });
  it.each([
    ["RESET", false, true],
    ["reset", false, false],
    ["RESET ", false, false],
    ["", false, false],
    ["RESET", true, false],
  ])("reset with %j (busy %s) allowed: %s", (typed, busy, allowed) => expect(resetAllowed(typed, busy)).toBe(allowed));
});

describe("copying the key", () => {
  const backend = (answer: () => unknown) => {
    const calls: [string, unknown][] = [];
    const be: Backend = {
      invoke: (async (name: string, args?: unknown) => {
        calls.push([name, args]);
        return answer();
      }) as Backend["invoke"],
      has: () => true,
    };
    return { be, calls };
  };
  it("asks the program to copy it as a secret, which the program takes off again", async () => {
    const { be, calls } = backend(() => null);
    await copyThroughProgram(be, "KEY");
    await copyThroughProgram(be, "ann", false);
    expect(calls).toEqual([
      ["copy_to_clipboard", { text: "KEY", secret: true }],
      ["copy_to_clipboard", { text: "ann", secret: false }],
    ]);
  });
  it("says so in a sentence when the copy fails, never in the engine's words", async () => {
    const { be } = backend(() => {
      throw new Error("NotAllowedError: The request is not allowed by the user agent");
    });
    await expect(copyThroughProgram(be, "KEY")).rejects.toThrow(/^Couldn't copy - try again$/);
  });
});
