import { describe, expect, it } from "vitest";
import { STEPPERS, clockText, pillColours, progressOf, promptText, readPomodoro, remainingSeconds, runTotalText, step, totalSeconds } from "./pomodoro";

const pom = (over: Record<string, unknown> = {}) => readPomodoro({ focusMin: 25, breakMin: 5, reps: 3, running: true, paused: false, phase: "focus", currentRep: 1, endsAtMs: 100_000, remainingSec: 1500, breakPrompt: "", ...over })!;

describe("pomodoro clock", () => {
  it.each([
    [1500, "25:00"],
    [65, "1:05"],
    [0, "0:00"],
    [-3, "0:00"],
  ])("%s s reads %s", (s, t) => expect(clockText(s)).toBe(t));

  it("counts down from endsAtMs, freezes while paused, and stops at 0", () => {
    expect(remainingSeconds(pom(), 100_000 - 64_100)).toBe(65);
    expect(remainingSeconds(pom({ paused: true, endsAtMs: null, remainingSec: 91 }), 0)).toBe(91);
    const past = pom({ endsAtMs: 1000 });
    expect(remainingSeconds(past, 5000)).toBe(0);
    expect(progressOf(remainingSeconds(past, 5000), totalSeconds(past))).toBe(1);
    expect(remainingSeconds(null, 0)).toBe(0);
    expect(totalSeconds(null)).toBe(1);
    expect(totalSeconds(pom({ phase: "break" }))).toBe(300);
  });

  it.each([
    [20, 5, 3, "1h 10m total"],
    [25, 5, 1, "25m total"],
    [90, 30, 8, "15h 30m total"],
  ])("%s/%s x%s is %s", (f, b, r, t) => expect(runTotalText(f, b, r)).toBe(t));

  it("steps within the limits and colours the pill by phase", () => {
    const [focus, , stints] = STEPPERS;
    expect(step(focus, 90, 1)).toBe(90);
    expect(step(focus, 5, -1)).toBe(5);
    expect(step(stints, 3, 1)).toBe(4);
    expect(pillColours(pom({ paused: true })).background).toBe("#c9c6d6");
    expect(pillColours(pom({ phase: "break" })).background).toBe("#5fd396");
    expect(promptText("drink some water!")).toBe("Drink some water!");
  });
});
