import { describe, expect, it } from "vitest";
import { toolsShown, toolsWidth } from "./fit";

// Team, Files, Calendar, Chat, Pipeline, Projects, Timesheet, Contacts, as the toolbar draws them.
const TOOLS = [50, 44, 70, 46, 66, 68, 80, 72];
const GAP = 4;
const MORE = 56;
const ALL = toolsWidth(TOOLS, GAP);

describe("the tool buttons that fit", () => {
  it.each([
    ["every button when the room is exactly theirs", ALL, 8],
    ["every button with room to spare", 2000, 8],
    ["every button when rounding leaves them a fraction short", ALL - 0.4, 8],
    ["one button fewer, with More, when a pixel is missing", ALL - 1, 7],
    // 50+44+70+46 + 3 gaps = 222, then a gap and More: 282.
    ["four and More in exactly their room", 282, 4],
    ["three and More a pixel short of the fourth", 281, 3],
    ["only More when not even the first fits beside it", 100, 0],
    ["only More when there is no room at all", 0, 0],
  ])("%s", (_what, room, shown) => {
    expect(toolsShown(TOOLS, room, GAP, MORE)).toBe(shown);
  });

  it("shows nothing and asks no room when there are no buttons", () => {
    expect(toolsShown([], 500, GAP, MORE)).toBe(0);
    expect(toolsWidth([], GAP)).toBe(0);
  });

  it("lets a badge that widens a button push the last buttons to More", () => {
    const room = ALL;
    expect(toolsShown(TOOLS, room, GAP, MORE)).toBe(8);
    const withBadge = TOOLS.map((w, i) => (i === 3 ? w + 24 : w));
    // Chat's badge and More together need more than Contacts gave back: Timesheet goes too.
    expect(toolsShown(withBadge, room, GAP, MORE)).toBe(6);
  });
});
