import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openAhead, REST_MS } from "./openAhead";

describe("openAhead", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  type Step = ["enter" | "leave" | "focus", string] | ["wait", number];
  const cases: { name: string; steps: Step[]; prepared: string[] }[] = [
    { name: "a pointer at rest on a card", steps: [["enter", "a"], ["wait", REST_MS]], prepared: ["a"] },
    { name: "a pointer passing over a card", steps: [["enter", "a"], ["wait", REST_MS - 1], ["leave", "a"], ["wait", 500]], prepared: [] },
    {
      name: "a pointer crossing cards to rest on the last",
      steps: [["enter", "a"], ["wait", 20], ["leave", "a"], ["enter", "b"], ["wait", 20], ["leave", "b"], ["enter", "c"], ["wait", 500]],
      prepared: ["c"],
    },
    // Leaving a card the pointer is no longer on (events out of order) keeps the rest on the newer one.
    { name: "a late leave of the card before", steps: [["enter", "b"], ["leave", "a"], ["wait", REST_MS]], prepared: ["b"] },
    { name: "a card keeping the keyboard's focus", steps: [["focus", "a"], ["wait", REST_MS]], prepared: ["a"] },
    {
      name: "the focus passed on from card to card (Tab held down)",
      steps: [["focus", "a"], ["wait", 30], ["focus", "b"], ["wait", 30], ["focus", "c"], ["wait", 500]],
      prepared: ["c"],
    },
    { name: "a focus while the pointer rests elsewhere", steps: [["enter", "a"], ["focus", "b"], ["wait", 500]], prepared: ["b"] },
    { name: "rests on a card, left and taken again", steps: [["enter", "a"], ["wait", 100], ["leave", "a"], ["enter", "a"], ["wait", 100]], prepared: ["a", "a"] },
  ];
  it.each(cases)("$name", ({ steps, prepared }) => {
    const seen: string[] = [];
    const ahead = openAhead((id) => seen.push(id));
    for (const s of steps) {
      if (s[0] === "wait") vi.advanceTimersByTime(s[1]);
      else ahead[s[0]](s[1]);
    }
    expect(seen).toEqual(prepared);
  });
});
