import { describe, expect, it } from "vitest";
import { coverageNotice, coveredPerson, entryPerson, longDay, readCoverage } from "./coverage";

describe("the rate coverage notice", () => {
  it("offers to backdate a band that starts after the entry", () => {
    const n = coverageNotice("you", "2025-03-01", "2025-06-01");
    expect(n.lead).toBe(`No rate is set for you on ${longDay("2025-03-01")}.`);
    expect(n.body).toBe(
      `The rate starts on ${longDay("2025-06-01")}, so this time would be worth nothing. Zorvane can move that rate back to cover the work. If the rate really was different back then, set the bands by hand in Billing Rates instead.`,
    );
    expect(n.action).toBe("Backdate the rate and save");
  });

  it("says so when no rate is set at all", () => {
    const n = coverageNotice("Sam", "2025-03-01", null);
    expect(n.lead).toMatch(/^No rate is set for Sam on /);
    expect(n.action).toBe("Save anyway");
    expect(n.body).toBe("No rate has been set here at all, so this time will be worth nothing until one is. Set it in Billing Rates and the value follows on its own.");
  });

  it.each([
    ["2025-06-01", "Backdate the rate and save"],
    [null, "Save anyway"],
  ])("sends a member, who cannot open Billing Rates, to whoever can (band from %s)", (from, action) => {
    const n = coverageNotice("you", "2025-03-01", from, false);
    expect(n.body).not.toMatch(/Billing Rates/);
    expect(n.body).toMatch(/an owner or admin of this workspace/i);
    expect(n.action).toBe(action);
  });

  it.each([
    [null, false, "you"],
    [{ name: "Sam", email: "s@x.co" }, true, "Sam"],
    [{ name: "", email: "s@x.co" }, true, "s@x.co"],
    [undefined, true, "this teammate"],
  ])("names %j", (mate, isTeammate, text) => expect(coveredPerson(mate, isTeammate)).toBe(text));

  it.each([
    ["one's own entry", "me", "me", "you"],
    ["an entry recorded while nobody was signed in", null, "me", "you"],
    ["one's own entry before the session is read", "me", null, "you"],
    ["a teammate's entry", "sam", "me", "Sam"],
    ["an entry of someone not on the roster", "gone", "me", "this teammate"],
  ])("names %s", (_what, account, me, text) =>
    expect(entryPerson(account, me, [{ accountId: "sam", name: "Sam" }, { accountId: "me", name: "Me Myself" }])).toBe(text),
  );

  it("counts an unreadable answer as covered", () => {
    expect(readCoverage(null)).toEqual({ covered: true, backdatedFrom: null });
    expect(readCoverage({ covered: false, backdatedFrom: "2025-01-01" })).toEqual({ covered: false, backdatedFrom: "2025-01-01" });
    expect(readCoverage({ covered: false, backdatedFrom: 5 })).toEqual({ covered: false, backdatedFrom: null });
  });

  it("writes a long local date", () => expect(longDay("2025-03-01")).toBe(new Date(2025, 2, 1).toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" })));
});
