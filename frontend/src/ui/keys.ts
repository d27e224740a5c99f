// The toolbars' key map: one table for both views, matching the backend's own map for
// keys pressed inside pages (so a shortcut does the same wherever the focus is).
export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey?: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export const MODIFIER_NAME = "Ctrl";

// The key as the shortcut reads it: Latin letters and digits in lower case, falling back to
// the physical key when the layout gives a letter of another script (or Shift a symbol).
function baseKey(e: KeyLike): string {
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (/^[a-z]$/.test(k)) return k;
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter && (e.key.length !== 1 || !/^[\x20-\x7e]$/.test(e.key))) return letter[1].toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(e.code);
  if (digit) return digit[1];
  if (e.code === "NumpadAdd") return "+";
  if (e.code === "NumpadSubtract") return "-";
  return k;
}

export function actionForKey(e: KeyLike): string | null {
  const mod = e.ctrlKey;
  if (mod && e.altKey) return null;
  const k = baseKey(e);
  if (mod) {
    if (/^[1-8]$/.test(k)) return "switch-" + k;
    switch (k) {
      case "Tab":
        return e.shiftKey ? "prev-tab" : "next-tab";
      case "t":
        return e.shiftKey ? "reopen-tab" : "new-tab";
      case "w":
        return "close-tab";
      case "l":
        return "focus-address";
      case "f":
        return "find";
      case "h":
        return "history";
      case "j":
        return "downloads";
      case "d":
        return "bookmark";
      case "o":
        return e.shiftKey ? "bookmarks" : null;
      case "r":
        return e.shiftKey ? "hard-reload" : "reload";
      case "9":
        return "switch-last";
      case "0":
        return "zoom-reset";
      case "+":
      case "=":
        return "zoom-in";
      case "-":
      case "_":
        return "zoom-out";
      default:
        return null;
    }
  }
  if (e.altKey) {
    if (e.key === "ArrowLeft") return "back";
    if (e.key === "ArrowRight") return "forward";
    return null;
  }
  if (e.key === "F5") return "reload";
  if (e.key === "F11") return "fullscreen";
  return null;
}

// Actions a page forwards are the same names; anything else is ignored.
export const KNOWN_ACTIONS = new Set([
  "new-tab", "reopen-tab", "close-tab", "focus-address", "find", "history", "downloads", "bookmark", "bookmarks",
  "reload", "hard-reload", "next-tab", "prev-tab", "switch-1", "switch-2", "switch-3", "switch-4", "switch-5",
  "switch-6", "switch-7", "switch-8", "switch-last", "zoom-reset", "zoom-in", "zoom-out", "back", "forward", "fullscreen",
]);
