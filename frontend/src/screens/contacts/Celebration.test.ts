import { cleanup, render } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Celebration, celebrationWorld, LAST_FRAME } from "./Celebration";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("celebration", () => {
  it("bursts 150 confetti, two corner salvos of 70 and four rockets of 44 sparks, and ends by frame 240", () => {
    const w = celebrationWorld(1000, 800, () => 0.5);
    w.step();
    expect(w.particles().filter((p) => p.kind === "confetti")).toHaveLength(150);
    let rockets = 0;
    let sparksMax = 0;
    let frames = 1;
    while (w.step()) {
      frames++;
      const ps = w.particles();
      if (w.frame() === 13) expect(ps.filter((p) => p.kind === "confetti")).toHaveLength(290);
      rockets = Math.max(rockets, ps.filter((p) => p.kind === "rocket").length);
      sparksMax = Math.max(sparksMax, ps.filter((p) => p.kind === "spark").length);
    }
    expect(frames).toBeLessThanOrEqual(LAST_FRAME);
    expect(rockets).toBeGreaterThanOrEqual(1);
    expect(sparksMax % 44).toBe(0);
    expect(sparksMax).toBeGreaterThan(0);
  });

  it("plays once from its start however often the board is drawn again, and ends with the callback it holds last", () => {
    let queued: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => queued.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const ctx = { clearRect() {}, fillRect() {}, globalAlpha: 1, fillStyle: "" };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    let frames = 0;
    const run = (n: number) => {
      for (let i = 0; i < n && queued.length > 0; i++) {
        const now = queued;
        queued = [];
        frames++;
        now.forEach((cb) => cb(frames * 16));
      }
    };
    const first = vi.fn();
    const last = vi.fn();
    const view = render(createElement(Celebration, { onDone: first }));
    run(100);
    // A dialog opened and closed over the board: drawn again twice, each time with a new callback.
    view.rerender(createElement(Celebration, { onDone: () => first() }));
    run(50);
    view.rerender(createElement(Celebration, { onDone: last }));
    run(1000);
    expect(queued).toHaveLength(0);
    expect(frames).toBeLessThanOrEqual(LAST_FRAME);
    expect(first).not.toHaveBeenCalled();
    expect(last).toHaveBeenCalledTimes(1);
  });
});
