// The passwords screens' texts and rules, apart from the components that show them.
import { asText } from "../../model/session/errors";
import type { VaultSyncInfo } from "../../model/vault/vault";

export const SCORE_LABELS = ["Too short", "Strong", "Very Strong", "Immensely Strong", "Fort Knox"] as const;

const hasLower = (s: string) => /[a-z]/.test(s);
const hasUpper = (s: string) => /[A-Z]/.test(s);
const hasDigit = (s: string) => /[0-9]/.test(s);
const hasSymbol = (s: string) => /[^A-Za-z0-9]/.test(s);

// 0 under 10 characters (as typed, spaces included); otherwise 1, plus one each for upper
// and lower case letters together, a digit, and anything that is not a letter or digit.
export function passwordScore(password: string): number {
  if (password.length < 10) return 0;
  return 1 + (hasLower(password) && hasUpper(password) ? 1 : 0) + (hasDigit(password) ? 1 : 0) + (hasSymbol(password) ? 1 : 0);
}

export function scoreLabel(score: number): string {
  return SCORE_LABELS[Math.max(0, Math.min(4, score))];
}

export function passwordChips(password: string): { label: string; met: boolean }[] {
  return [
    { label: "10+ characters", met: password.length >= 10 },
    { label: "Upper & lower", met: hasLower(password) && hasUpper(password) },
    { label: "A number", met: hasDigit(password) },
    { label: "A symbol", met: hasSymbol(password) },
  ];
}

export function canCreateVault(password: string, confirm: string): boolean {
  return passwordScore(password) > 0 && confirm !== "" && confirm === password;
}

// The set-up's own check before it calls the backend; null when the call may go.
export function setupProblem(password: string, confirm: string): string | null {
  if (passwordScore(password) === 0) return "Use at least 10 characters.";
  if (confirm !== password) return "Passwords don't match.";
  return null;
}

// A failed unlock, set-up or recovery as the screens word it.
export function vaultErrorText(e: unknown): string {
  const text = asText(e);
  if (text.includes("wrong password")) return "That master password didn't work.";
  if (text.includes("invalid recovery key")) return "That recovery key didn't work.";
  return text;
}

// The recovery key's groups of four, as the grid shows them.
export function keyGroups(code: string): string[] {
  return code.split("-");
}

export function keyLengthText(code: string): string {
  return `${code.replace(/-/g, "").length} characters · case-insensitive`;
}

export const RECOVERY_FILE_NAME = "zorvane-recovery-key.txt";

// The text of the downloaded key file: five lines, each ended by CR LF.
export function recoveryFileText(code: string): string {
  return ["Zorvane vault recovery key", "", code, "", "Anyone with this key can reset your Master Password. Keep it in a safe place."]
    .map((line) => line + "\r\n")
    .join("");
}

export const AUTOLOCK_CHOICES = [1, 5, 15, 30, 60, 240] as const;

export function autolockLabel(mins: number): string {
  return mins < 60 ? `${mins} min` : `${mins / 60} hr`;
}

// The lock screen's line under its title.
export function lockScreenText(lockByDefault: boolean, mins: number): string {
  const tail = "Your master password decrypts the vault here on this device.";
  if (!lockByDefault) return tail;
  return `Auto-locked after ${mins} minute${mins === 1 ? "" : "s"} idle. ${tail}`;
}

export const STAY_UNLOCKED_HINT =
  "Skip the master password each time you open Zorvane on this computer. Anyone who can use your user account here could then open your passwords.";

export const RESET_TEXT =
  "Lost both your master password and your recovery key? Because only you can ever unlock your vault, there is no way back in - resetting permanently destroys every saved password on every device. Type RESET to confirm.";

export function resetAllowed(typed: string, busy: boolean): boolean {
  return typed === "RESET" && !busy;
}

// A new password refused before it reaches the backend (the recovery path and the
// settings dialog each word it their own way); null when it may go.
export function newPasswordProblem(password: string, text: string): string | null {
  return password.length < 10 ? text : null;
}
export const RECOVERY_SHORT_TEXT = "New master password must be at least 10 characters.";
export const CHANGE_SHORT_TEXT = "New password must be at least 10 characters.";

// ---- sync and split identities ----------------------------------------------------------


export function itemsText(n: number): string {
  return n + (n === 1 ? " item" : " items");
}

export function unlockedHeaderText(n: number): string {
  return "Unlocked · " + itemsText(n) + " · end-to-end encrypted";
}

export function sealedItemsText(n: number): string {
  return itemsText(n) + " sealed";
}

// The local time of day as "HH:MM".
export function hoursAndMinutes(ms: number): string {
  const d = new Date(ms);
  return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
}

export function vaultSyncLine(lastSyncMs: number | null): string {
  if (lastSyncMs === null) return "Vault sync - waiting for the first sync.";
  return "Vault sync on - last synced " + hoursAndMinutes(lastSyncMs) + ". Passwords travel only as sealed data we can't read.";
}

export type SplitNotice =
  | { kind: "connect"; title: string; text: string }
  | { kind: "merge"; title: string; text: string; canMerge: boolean };

// The notice above everything else on the Passwords screen, if any.
export function splitNotice(info: VaultSyncInfo | null, unlocked: boolean): SplitNotice | null {
  if (!info) return null;
  if (info.mergePending)
    return {
      kind: "connect",
      title: "Your account already has a vault",
      text: "It was set up on another device. Connect this device to it - the passwords saved here can be folded in at the same time.",
    };
  if (info.hasBak)
    return {
      kind: "merge",
      title: "An older vault from this device is saved",
      text: unlocked ? "Remembered its master password? Merge its passwords into your vault." : "Unlock your vault, then you can merge it in.",
      canMerge: unlocked,
    };
  return null;
}

// Whether "Connect" may be pressed.
export function canConnect(accountPassword: string, mergeToo: boolean, localPassword: string): boolean {
  return accountPassword !== "" && (!mergeToo || localPassword !== "");
}
