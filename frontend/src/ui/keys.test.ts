import { describe, expect, it } from "vitest";
import { actionForKey, type KeyLike } from "./keys";

const k = (key: string, code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key, code, ctrlKey: false, shiftKey: false, altKey: false, ...mods,
});
const ctrl = { ctrlKey: true };

describe("actionForKey", () => {
  it.each([
    ["Ctrl+T", k("t", "KeyT", ctrl), "new-tab"],
    ["Ctrl+Shift+T", k("T", "KeyT", { ...ctrl, shiftKey: true }), "reopen-tab"],
    ["Ctrl+Shift+W ignores Shift", k("W", "KeyW", { ...ctrl, shiftKey: true }), "close-tab"],
    ["Ctrl+O is nothing", k("o", "KeyO", ctrl), null],
    ["Ctrl+Shift+O", k("O", "KeyO", { ...ctrl, shiftKey: true }), "bookmarks"],
    ["Ctrl+Alt+T is nothing", k("t", "KeyT", { ...ctrl, altKey: true }), null],
    ["Ctrl+_", k("_", "Minus", { ...ctrl, shiftKey: true }), "zoom-out"],
    ["Ctrl+=", k("=", "Equal", ctrl), "zoom-in"],
    ["Ctrl++ on the keypad", k("+", "NumpadAdd", ctrl), "zoom-in"],
    ["Ctrl+0", k("0", "Digit0", ctrl), "zoom-reset"],
    ["Ctrl+3", k("3", "Digit3", ctrl), "switch-3"],
    ["Ctrl+9", k("9", "Digit9", ctrl), "switch-last"],
    ["Ctrl+Tab", k("Tab", "Tab", ctrl), "next-tab"],
    ["Ctrl+Shift+Tab", k("Tab", "Tab", { ...ctrl, shiftKey: true }), "prev-tab"],
    ["Alt+Left", k("ArrowLeft", "ArrowLeft", { altKey: true }), "back"],
    ["Alt+Right", k("ArrowRight", "ArrowRight", { altKey: true }), "forward"],
    ["Left alone", k("ArrowLeft", "ArrowLeft"), null],
    ["F5", k("F5", "F5"), "reload"],
    ["Alt+F5 is nothing", k("F5", "F5", { altKey: true }), null],
    ["F11", k("F11", "F11"), "fullscreen"],
    ["Cyrillic layout Ctrl+е (T key)", k("е", "KeyT", ctrl), "new-tab"],
    ["Cyrillic layout Ctrl+ц (W key)", k("ц", "KeyW", ctrl), "close-tab"],
    ["a plain letter", k("t", "KeyT"), null],
  ])("%s", (_name, e, want) => expect(actionForKey(e)).toBe(want));
});
