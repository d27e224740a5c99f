import { afterEach, describe, expect, it, vi } from "vitest";
import { afterShownFrame } from "./useChromeFrame";

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("afterShownFrame", () => {
  it("waits for the page to show and for its first frame then, and can be called off", () => {
    vi.useFakeTimers();
    const state = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const work = vi.fn();
    const calledOff = vi.fn();
    afterShownFrame(work);
    const stop = afterShownFrame(calledOff);
    vi.runAllTimers();
    expect(work).not.toHaveBeenCalled();
    stop();
    state.mockReturnValue("visible");
    document.dispatchEvent(new Event("visibilitychange"));
    vi.runAllTimers();
    // Shown, but its frame is not drawn yet.
    expect(work).not.toHaveBeenCalled();
    expect(frames.length).toBe(1);
    frames[0](0);
    vi.runAllTimers();
    expect(work).toHaveBeenCalledTimes(1);
    expect(calledOff).not.toHaveBeenCalled();
    // Further changes of visibility do not run it again.
    document.dispatchEvent(new Event("visibilitychange"));
    vi.runAllTimers();
    expect(frames.length).toBe(1);
  });
});
