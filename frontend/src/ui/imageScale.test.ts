import { describe, expect, it } from "vitest";
import { dataUrlPayload, hasAlpha, logoEdges, shrinkLogo } from "./imageScale";

describe("logo shrink rule", () => {
  it("tries 256 px and then 70 % of the last edge, four times", () => {
    expect(logoEdges()).toEqual([256, 179, 125, 88]);
  });
  it("counts the payload as three quarters of the text after the comma, rounded up", () => {
    expect(dataUrlPayload("data:image/png;base64,AAAA")).toBe(3);
    expect(dataUrlPayload("data:,A")).toBe(1);
  });
  it("needs PNG when a sampled pixel is see-through, looking at every fourth pixel only", () => {
    const px = new Uint8ClampedArray(4 * 8).fill(255);
    expect(hasAlpha(px)).toBe(false);
    px[4 * 1 + 3] = 0; // pixel 1 is not sampled
    expect(hasAlpha(px)).toBe(false);
    px[4 * 4 + 3] = 249;
    expect(hasAlpha(px)).toBe(true);
  });
  it("refuses a file over 25 MiB before reading it", async () => {
    const big = { size: 26_214_401 } as Blob;
    await expect(shrinkLogo(big)).rejects.toThrow("image too large");
  });
});
