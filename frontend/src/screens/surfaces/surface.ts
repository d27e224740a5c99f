// Which page a view shows, read from its address: the main window has no `view`, the
// workspace window's toolbar and rail and the popup's loading view name theirs.
export type Surface =
  | { kind: "main" }
  | { kind: "billingload"; note: string | null }
  | { kind: "toolbar"; workspaceId: string }
  | { kind: "stickies"; workspaceId: string }
  | { kind: "torn"; workspaceId: string; win: string; url: string }
  | { kind: "extensions"; workspaceId: string }
  // A built-in page shown inside a tab ("newtab", "bookmarks", …); never the main window.
  | { kind: "page"; name: string };

export function surfaceOf(search: string): Surface {
  const q = new URLSearchParams(search);
  const ws = q.get("ws") ?? "";
  switch (q.get("view")) {
    case "billingload": {
      const note = (q.get("note") ?? "").trim();
      return { kind: "billingload", note: note === "" ? null : note };
    }
    case "toolbar":
      return { kind: "toolbar", workspaceId: ws };
    case "stickies":
      return { kind: "stickies", workspaceId: ws };
    case "torn":
      return { kind: "torn", workspaceId: ws, win: q.get("win") ?? "", url: q.get("url") ?? "" };
    case "extensions":
      return { kind: "extensions", workspaceId: ws };
    case null:
      return { kind: "main" };
    default:
      return { kind: "page", name: q.get("view") ?? "" };
  }
}

// The loading view's two lines while an outside page opens in the popup.
export function billingLoadLines(note: string | null): { opening: string | null; detail: string } {
  if (note === null) return { opening: null, detail: "This takes a moment." };
  const signIn = note.toLowerCase().endsWith("sign-in");
  return {
    opening: `Opening ${note}…`,
    detail: signIn ? "Sign in there to connect it to Zorvane. This takes a moment." : "This takes a moment.",
  };
}

// The toolbar reports its strip's height when it is above 0 and moved by a whole pixel.
export function heightToReport(measured: number, lastSent: number | null): number | null {
  const h = Math.round(measured);
  if (h <= 0) return null;
  if (lastSent !== null && Math.abs(h - lastSent) < 1) return null;
  return h;
}
