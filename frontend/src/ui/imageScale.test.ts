import { describe, expect, it } from "vitest";
import { dataUrlPayload, encodeImageFile, fitWithin, hasAlpha, logoEdges, shrinkLogo } from "./imageScale";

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

describe("invoice logo", () => {
  it("tries 1000 px and then 70 % of the last edge", () => {
    expect(logoEdges(1000)).toEqual([1000, 700, 490, 343]);
  });
  it.each([
    [4000, 3000, 1000, { width: 1000, height: 750 }],
    [300, 200, 1000, { width: 300, height: 200 }],
    [5000, 2, 1000, { width: 1000, height: 1 }],
  ])("%s × %s fits %s as %j", (w, h, edge, want) => {
    expect(fitWithin(w, h, edge)).toEqual(want);
  });
  it("refuses a file over 25 MB before reading it", async () => {
    await expect(encodeImageFile({ size: 25 * 1024 * 1024 + 1 } as Blob, "logo")).rejects.toThrow("That image is over 25MB. Please use a smaller file.");
  });
});
