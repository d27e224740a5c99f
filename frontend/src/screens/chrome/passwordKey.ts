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

// A site as the toolbar names it: the host of an origin, with a port other than the
// scheme's own ("accounts.example.com", "127.0.0.1:28801").
export function siteName(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

// What pressing the key does: reopen the save panel while a capture waits, close an open
// picker, fill at once the one sign-in saved for exactly the page's origin, else list the
// sign-ins in the picker (another origin's sign-in of the site goes in only when picked).
export type KeyPress = "open-save" | "close-picker" | "pick" | "fill";
export function keyPress(o: { pending: boolean; pickerOpen: boolean; credentials: KeyCredential[]; origin: string }): KeyPress {
  if (o.pending) return "open-save";
  if (o.pickerOpen) return "close-picker";
  // None listed (the vault locked meanwhile): the program fills what it may, if anything.
  if (o.credentials.length === 0) return "fill";
  return o.credentials.length === 1 && o.credentials[0].origin === o.origin ? "fill" : "pick";
}

// A row of the picker; `from`: where a sign-in of another origin of the site was saved.
export function pickerRow(c: KeyCredential, origin: string): { name: string; tag: string | null; from: string | null } {
  return {
    name: c.username || "(no username)",
    tag: c.scope === "personal" ? "All Workspaces" : null,
    from: c.origin && c.origin !== origin ? `saved for ${siteName(c.origin)}` : null,
  };
}

// `offered`: the page shows a sign-in form of an origin with a sign-in saved for exactly it.
export function keyTitle(pending: boolean, offered: string | null = null): string {
  if (pending) return "Save this password - pick where it should autofill";
  return offered ? `Sign-in saved for ${siteName(offered)}` : "Fill saved username & password";
}

export const TICK_MS = 1500;
