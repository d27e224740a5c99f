import { afterEach, describe, expect, it } from "vitest";
import { installTestBridge } from "../bridge/testing";
import { followFullscreenKey } from "./fullscreenKey";

let stop: (() => void) | undefined;
afterEach(() => stop?.());

describe("the main window's F11", () => {
  it("toggles the window's full screen for F11 and Shift+F11 only", async () => {
    const bridge = installTestBridge();
    stop = followFullscreenKey();
    const cases: [KeyboardEventInit, boolean][] = [
      [{ key: "F11" }, true],
      [{ key: "F11", shiftKey: true }, true],
      [{ key: "F11", ctrlKey: true }, false],
      [{ key: "F11", altKey: true }, false],
      [{ key: "F11", repeat: true }, false],
      [{ key: "F10" }, false],
    ];
    for (const [init, toggles] of cases) {
      bridge.calls.length = 0;
      const e = new KeyboardEvent("keydown", { ...init, cancelable: true });
      window.dispatchEvent(e);
      await Promise.resolve();
      expect(bridge.calls.map(([n]) => n), JSON.stringify(init)).toEqual(toggles ? ["window_fullscreen_toggle"] : []);
      expect(e.defaultPrevented, JSON.stringify(init)).toBe(toggles);
    }
    stop();
    stop = undefined;
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "F11" }));
    await Promise.resolve();
    expect(bridge.calls).toEqual([]);
  });
});
