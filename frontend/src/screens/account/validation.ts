// Rules of the account settings dialogs, checked before anything is sent.

export const PASSWORD_MISMATCH_TEXT = "The new passwords don't match.";
export const PASSWORD_SHORT_TEXT = "The new password needs at least 8 characters.";

export function changePasswordReady(busy: boolean, current: string, next: string, repeat: string): boolean {
  return !busy && current !== "" && next !== "" && repeat !== "";
}

// Why the new password is refused before any request, or null.
export function newPasswordRefusal(next: string, repeat: string): string | null {
  if (next !== repeat) return PASSWORD_MISMATCH_TEXT;
  if (Array.from(next).length < 8) return PASSWORD_SHORT_TEXT;
  return null;
}

const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;

export function looksLikeEmail(text: string): boolean {
  return EMAIL_SHAPE.test(text.trim());
}

export function sendCodeReady(busy: boolean, password: string, newEmail: string): boolean {
  return !busy && password !== "" && looksLikeEmail(newEmail);
}

export function confirmCodeReady(busy: boolean, code: string): boolean {
  return !busy && code.trim() !== "";
}

export function deleteReady(busy: boolean, confirm: string, password: string): boolean {
  return !busy && confirm === "DELETE" && password !== "";
}

// First and last name joined for the server's display name; empty means none.
export function displayName(firstName: unknown, lastName: unknown): string {
  const f = typeof firstName === "string" ? firstName : "";
  const l = typeof lastName === "string" ? lastName : "";
  return `${f} ${l}`.trim();
}
