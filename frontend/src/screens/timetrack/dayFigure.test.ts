// One day's time is one figure on every surface that shows it: home's card, the workspace
// toolbar and the timesheet read the same seconds as the same whole minutes, however the
// day's entries split them.
import { describe, expect, it } from "vitest";
import { summaryFigures } from "../../model/time/timesheet";
import { cardTimeText } from "../../model/workspaces/timeToday";
import { todayText } from "./timer";

describe("a day's time on every surface", () => {
  it.each([
    ["628 s in one entry", [628], "10m", "0:10"],
    ["628 s in two entries that each round up", [330, 298], "10m", "0:10"],
    ["three entries of 90 s", [90, 90, 90], "4m", "0:04"],
    ["a minute short of one", [59], "0m", "0:00"],
    ["a whole minute", [60], "1m", "0:01"],
    ["an hour and five minutes in pieces", [1800, 1799, 541], "1h 09m", "1:09"],
  ])("%s", (_what, durations, minutes, clock) => {
    const seconds = durations.reduce((s, d) => s + d, 0);
    const sheet = summaryFigures([{ categoryId: "c", chargeable: true, billedSeconds: seconds }], durations.map((durationSeconds) => ({ categoryId: "c", durationSeconds })));
    expect(cardTimeText(seconds)).toBe(`${minutes} today`);
    expect(todayText(seconds)).toBe(clock);
    // The timesheet writes an hour's minutes without the leading zero.
    expect(sheet.worked).toBe(minutes.replace(/h 0(\d)m/, "h $1m"));
    expect(sheet.rows[0].worked).toBe(sheet.worked);
  });
});
