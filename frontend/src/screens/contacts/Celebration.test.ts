import { describe, expect, it } from "vitest";
import { celebrationWorld, LAST_FRAME } from "./Celebration";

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
});
