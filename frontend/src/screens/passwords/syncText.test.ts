import { describe, expect, it } from "vitest";
import { canConnect, hoursAndMinutes, sealedItemsText, splitNotice, unlockedHeaderText, vaultSyncLine } from "./vaultText";

const info = (over: Partial<{ mergePending: boolean; hasBak: boolean }>) => ({
  mergePending: false,
  hasBak: false,
  lastSyncMs: null,
  sealedItems: 0,
  ...over,
});

describe("the vault's sync texts", () => {
  it("counts items", () => {
    expect([0, 1, 2].map(unlockedHeaderText)).toEqual([
      "Unlocked · 0 items · end-to-end encrypted",
      "Unlocked · 1 item · end-to-end encrypted",
      "Unlocked · 2 items · end-to-end encrypted",
    ]);
    expect([0, 1, 7].map(sealedItemsText)).toEqual(["0 items sealed", "1 item sealed", "7 items sealed"]);
  });

  it("tells when the vault last synced", () => {
    const at = new Date(2026, 0, 2, 9, 5, 30).getTime();
    expect(hoursAndMinutes(at)).toBe("09:05");
    expect(vaultSyncLine(at)).toBe("Vault sync on - last synced 09:05. Passwords travel only as sealed data we can't read.");
    expect(vaultSyncLine(null)).toBe("Vault sync - waiting for the first sync.");
  });

  it("picks the split notice", () => {
    expect(splitNotice(null, true)).toBeNull();
    expect(splitNotice(info({}), true)).toBeNull();
    // A pending adoption comes before an older vault set aside.
    expect(splitNotice(info({ mergePending: true, hasBak: true }), false)).toEqual({
      kind: "connect",
      title: "Your account already has a vault",
      text: "It was set up on another device. Connect this device to it - the passwords saved here can be folded in at the same time.",
    });
    expect(splitNotice(info({ hasBak: true }), true)).toEqual({
      kind: "merge",
      title: "An older vault from this device is saved",
      text: "Remembered its master password? Merge its passwords into your vault.",
      canMerge: true,
    });
    expect(splitNotice(info({ hasBak: true }), false)).toEqual({
      kind: "merge",
      title: "An older vault from this device is saved",
      text: "Unlock your vault, then you can merge it in.",
      canMerge: false,
    });
  });

  it("lets Connect go once the passwords it needs are in", () => {
    expect(canConnect("", false, "")).toBe(false);
    expect(canConnect("a", false, "")).toBe(true);
    expect(canConnect("a", true, "")).toBe(false);
    expect(canConnect("a", true, "b")).toBe(true);
  });
});
