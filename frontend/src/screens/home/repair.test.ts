import { describe, expect, it } from "vitest";
import { repairedText } from "./useCardMarks";

describe("repairedText", () => {
  it.each([
    [{ workspaceId: "w", name: "Design", why: "unclean-shutdown", extNames: [] }, "Repaired Design's browser storage"],
    [{ workspaceId: "w", name: "" }, "Repaired browser storage"],
    [{ workspaceId: "w", name: 7 }, "Repaired browser storage"],
    [null, null],
    ["w", null],
  ])("%j", (p, want) => expect(repairedText(p)).toBe(want));
});
