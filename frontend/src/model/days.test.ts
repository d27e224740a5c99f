import { describe, expect, it } from "vitest";
import { addDays, dayStartUnix, dayText, daysBetween, endOfDay, monthOf, parseDay, parseDayOrInstant, startOfDay, todayText } from "./days";

// Each case is read on the wall calendar of whatever zone the run is in: a UTC reading
// shows up as the day before west of Greenwich and the day after east of +12.
describe("days read in the computer's zone", () => {
  it.each([
    ["2026-12-01", [2026, 11, 1]],
    ["2026-01-01", [2026, 0, 1]],
    ["2024-02-29", [2024, 1, 29]],
    [" 2026-03-08 ", [2026, 2, 8]],
  ] as const)("%s is that local day at midnight", (text, [y, m, d]) => {
    const day = parseDay(text)!;
    expect([day.getFullYear(), day.getMonth(), day.getDate(), day.getHours(), day.getMinutes()]).toEqual([y, m, d, 0, 0]);
    expect(dayText(day)).toBe(text.trim());
    expect(dayStartUnix(text)).toBe(Math.floor(new Date(y, m, d).getTime() / 1000));
  });

  it.each(["2026-02-30", "2025-02-29", "2026-13-01", "2026-1-5", "01/12/2026", "", "2026-12-01T00:00:00Z", null, 20261201])(
    "%s is not a day",
    (text) => {
      expect(parseDay(text)).toBeNull();
      expect(dayStartUnix(text)).toBeNull();
    },
  );

  it("keeps a day a day and an instant an instant", () => {
    expect(dayText(parseDayOrInstant("2026-12-01")!)).toBe("2026-12-01");
    expect(parseDayOrInstant("2026-12-01T09:30:00Z")!.getTime()).toBe(Date.UTC(2026, 11, 1, 9, 30));
    expect(parseDayOrInstant("not a date")).toBeNull();
    expect(parseDayOrInstant(undefined)).toBeNull();
  });

  it("gives today's text from the local clock, not UTC's", () => {
    // Late evening and just after midnight: the two hours a UTC reading gets wrong somewhere.
    expect(todayText(new Date(2026, 11, 31, 23, 30))).toBe("2026-12-31");
    expect(todayText(new Date(2027, 0, 1, 0, 15))).toBe("2027-01-01");
  });

  it.each([
    // A day of each kind: ordinary, the spring change, the autumn change, a year's last.
    [new Date(2026, 5, 15, 13, 5), "2026-06-15", "2026-06-16"],
    [new Date(2026, 2, 8, 12), "2026-03-08", "2026-03-09"],
    [new Date(2026, 10, 1, 12), "2026-11-01", "2026-11-02"],
    [new Date(2026, 11, 31, 23, 59), "2026-12-31", "2027-01-01"],
  ] as const)("bounds the day of %s at local midnights", (at, start, end) => {
    const s = startOfDay(at), e = endOfDay(at);
    expect([dayText(s), s.getHours(), dayText(e), e.getHours()]).toEqual([start, 0, end, 0]);
    expect(dayText(addDays(at, 1))).toBe(end);
    expect(daysBetween(s, e)).toBe(1);
  });

  it.each([
    [new Date(2026, 0, 31, 23, 59), "2026-01-01", "2026-02-01"],
    [new Date(2026, 1, 1), "2026-02-01", "2026-03-01"],
    [new Date(2026, 11, 15), "2026-12-01", "2027-01-01"],
  ] as const)("this month of %s runs from its first local midnight to the next month's", (at, start, end) => {
    const m = monthOf(at);
    expect([dayText(m.start), m.start.getHours(), dayText(m.end), m.end.getHours()]).toEqual([start, 0, end, 0]);
  });
});
