import { describe, expect, it } from "vitest";
import { counted, plural } from "./plural";

describe("plural", () => {
  it.each([
    [0, "deal", undefined, "deals"],
    [1, "deal", undefined, "deal"],
    [2, "deal", undefined, "deals"],
    [1.5, "hour", undefined, "hours"],
    [-1, "day", undefined, "days"],
    [1, "person", "people", "person"],
    [4, "person", "people", "people"],
    [1, "hr", "hrs", "hr"],
    [7.5, "hr", "hrs", "hrs"],
  ])("%s with %s/%s gives %s", (n, one, many, want) => expect(plural(n, one, many)).toBe(want));

  it("puts the count before its noun", () => {
    expect(counted(1, "file")).toBe("1 file");
    expect(counted(12, "file")).toBe("12 files");
    expect(counted(0, "entry", "entries")).toBe("0 entries");
  });
});
