import { describe, expect, it } from "vitest";
import { datePattern, readDate, readTime, showDate } from "./typedTime";

describe("a time as typed", () => {
  it.each([
    // text, value, complete (taken while still typing)
    ["0658", "06:58", true],
    ["6:58", "06:58", true],
    ["06:58", "06:58", true],
    ["6.58", "06:58", true],
    ["658", "06:58", false],
    ["15", "15:00", false],
    ["1500", "15:00", true],
    ["2359", "23:59", true],
    ["0", "00:00", false],
    ["3pm", "15:00", true],
    ["3 PM", "15:00", true],
    ["3:30 p.m.", "15:30", true],
    ["12am", "00:00", true],
    ["12pm", "12:00", true],
    ["1130am", "11:30", true],
    ["3p", "15:00", false],
  ] as const)("%s reads as %s", (text, value, complete) => {
    expect(readTime(text)).toEqual({ value, complete });
  });

  // The halves a person passes through on the way to a time, and plain nonsense.
  it.each(["", "065", "6:", "6:5", "2400", "25", "1260", "13pm", "0am", "12345", "ab", "6:58:00", "-1"])("%s is not a time", (text) => {
    expect(readTime(text).value).toBeNull();
  });
});

describe("a date as typed in the locale's order", () => {
  const now = new Date(2026, 2, 11, 10);
  it.each([
    ["en-GB", "22/11/2026", "2026-11-22", true],
    ["en-GB", "22.11.26", "2026-11-22", false],
    ["en-GB", "22112026", "2026-11-22", true],
    ["en-GB", "221126", "2026-11-22", false],
    ["en-GB", "2211", "2026-11-22", false],
    ["en-GB", "5/4", "2026-04-05", false],
    ["en-US", "11/22/2026", "2026-11-22", true],
    ["en-US", "4/5/2026", "2026-04-05", true],
    ["en-US", "11222026", "2026-11-22", true],
    ["de-DE", "22.11.2026", "2026-11-22", true],
    ["sv-SE", "2026-11-22", "2026-11-22", true],
    ["sv-SE", "20261122", "2026-11-22", true],
    ["en-US", "2026-11-22", "2026-11-22", true],
    ["en-GB", "2024-02-29", "2024-02-29", true],
  ] as const)("%s: %s reads as %s", (locale, text, value, complete) => {
    expect(readDate(text, now, locale)).toEqual({ value, complete });
  });

  it.each([
    ["en-GB", "31/02/2026"],
    ["en-GB", "29/02/2025"],
    ["en-US", "22/11/2026"],
    ["en-GB", "22/11/2"],
    ["en-GB", "22/11/202"],
    ["en-GB", "1/2/3/4"],
    ["en-GB", "tomorrow"],
    ["en-GB", "123"],
    ["en-GB", ""],
  ] as const)("%s: %s is not a date", (locale, text) => {
    expect(readDate(text, now, locale).value).toBeNull();
  });

  it.each([
    ["en-GB", "DD/MM/YYYY", "22/11/2026"],
    ["en-US", "MM/DD/YYYY", "11/22/2026"],
    ["de-DE", "DD.MM.YYYY", "22.11.2026"],
  ] as const)("%s shows dates as %s", (locale, pattern, shown) => {
    expect(datePattern(locale)).toBe(pattern);
    expect(showDate("2026-11-22", locale)).toBe(shown);
    expect(readDate(shown, now, locale).value).toBe("2026-11-22");
  });
});
