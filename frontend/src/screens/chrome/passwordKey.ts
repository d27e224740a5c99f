// The toolbar key's decisions, apart from the button so they can be checked.
export interface KeyCredential {
  id: string;
  origin: string;
  username: string;
  scope: string;
}

// The web origin of an address ("" for anything that is not http or https).
export function originOf(url: string | null | undefined): string {
  if (!url || !/^https?:/i.test(url)) return "";
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

// The listing of `credentials_for_origin` as rows; anything else, none.
export function readCredentials(v: unknown): KeyCredential[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((r) => {
    if (!r || typeof r !== "object") return [];
    const o = r as Record<string, unknown>;
    if (typeof o.id !== "string") return [];
    return [{ id: o.id, origin: String(o.origin ?? ""), username: typeof o.username === "string" ? o.username : "", scope: String(o.scope ?? "") }];
  });
}

// What pressing the key does: reopen the save panel while a capture waits, close an open
// picker, list several sign-ins in the picker, else fill the active tab at once.
export type KeyPress = "open-save" | "close-picker" | "pick" | "fill";
export function keyPress(o: { pending: boolean; pickerOpen: boolean; credentials: number }): KeyPress {
  if (o.pending) return "open-save";
  if (o.pickerOpen) return "close-picker";
  return o.credentials > 1 ? "pick" : "fill";
}

export function pickerRow(c: KeyCredential): { name: string; tag: string | null } {
  return { name: c.username || "(no username)", tag: c.scope === "personal" ? "All Workspaces" : null };
}

export function keyTitle(pending: boolean): string {
  return pending ? "Save this password - pick where it should autofill" : "Fill saved username & password";
}

export const TICK_MS = 1500;
