import { describe, expect, it } from "vitest";
import { changedOver } from "./changedOver";

type Form = { title: string; notes: string; tags: string[]; at: { day: string } | null };
const opened: Form = { title: "Plan", notes: "old", tags: ["a"], at: { day: "2026-03-01" } };

describe("a save over the record as it is now", () => {
  it.each<[string, Partial<Form>, Partial<Form>, Partial<Form>]>([
    ["the other computer's field kept, the user's field laid over", { title: "Plan B" }, { notes: "theirs" }, { title: "Plan B", notes: "theirs" }],
    ["nothing changed in the form: the record as it is now", {}, { notes: "theirs", tags: ["b"] }, { notes: "theirs", tags: ["b"] }],
    ["the same field changed on both: the user's wins", { notes: "mine" }, { notes: "theirs" }, { notes: "mine" }],
    ["a list is changed by its contents, not by being a new list", { tags: ["a"] }, { tags: ["b"] }, { tags: ["b"] }],
    ["a list changed here goes as typed", { tags: ["a", "c"] }, { tags: ["b"] }, { tags: ["a", "c"] }],
    ["an object equal to the opened one keeps the current one", { at: { day: "2026-03-01" } }, { at: { day: "2026-04-01" } }, { at: { day: "2026-04-01" } }],
    ["a field emptied here goes empty", { at: null, notes: "" }, { notes: "theirs" }, { at: null, notes: "" }],
    ["a field typed back to what it was keeps the current value", { title: "Plan" }, { title: "Their plan" }, { title: "Their plan" }],
  ])("%s", (_, typed, there, want) => {
    expect(changedOver(opened, { ...opened, ...typed }, { ...opened, ...there })).toEqual({ ...opened, ...want });
  });

  // Both ways round: the typed list shorter or longer than the opened one, down to none.
  it.each<[string, string[], string[], string[], string[]]>([
    ["a list emptied here goes empty", ["b"], [], ["b"], []],
    ["a list shortened here goes shortened", ["a", "b"], ["a"], ["a", "b"], ["a"]],
    ["a list lengthened here goes lengthened", ["a"], ["a", "b"], ["a"], ["a", "b"]],
    ["a list emptied here goes empty over the other computer's", ["b"], [], ["b", "c"], []],
    ["a list opened empty and left so keeps the other computer's", [], [], ["c"], ["c"]],
  ])("%s", (_, was, typed, there, want) => {
    const form = { ...opened, tags: was };
    expect(changedOver(form, { ...form, tags: typed }, { ...form, tags: there }).tags).toEqual(want);
  });

  it("sends what was typed when the record could not be read now", () => {
    const typed = { ...opened, title: "Plan B" };
    expect(changedOver(opened, typed, null)).toBe(typed);
  });
});
