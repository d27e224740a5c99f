import { describe, expect, it } from "vitest";
import { formerOnly, type RosterInactive } from "./roster";

const member = (email: string) => ({ accountId: email, email, name: null, role: "member", permissions: null, budgetHours: null, budgetCostMinor: null });
const invite = (email: string) => ({ id: `i-${email}`, email, role: "member", permissions: null });
const gone = (email: string, kind: string, at: number): RosterInactive => ({ email, kind, at });

describe("the former members the team page lists", () => {
  it.each<[string, { active: string[]; pending: string[]; inactive: RosterInactive[] }, string[]]>([
    ["a removed teammate invited again is listed only as pending", { active: [], pending: ["bo@x.test"], inactive: [gone("Bo@X.test ", "removed", 5)] }, []],
    ["one who came back is listed only as a member", { active: ["bo@x.test"], pending: [], inactive: [gone("bo@x.test", "left", 5)] }, []],
    ["one who went twice is listed once, as they went last", { active: [], pending: [], inactive: [gone("bo@x.test", "removed", 9), gone("bo@x.test", "left", 4)] }, ["bo@x.test removed"]],
    ["others stay, in the server's order", { active: ["al@x.test"], pending: ["cy@x.test"], inactive: [gone("di@x.test", "left", 1), gone("ed@x.test", "removed", 0)] }, ["di@x.test left", "ed@x.test removed"]],
  ])("%s", (_, r, listed) => {
    const roster = { activeMembers: r.active.map(member), pending: r.pending.map(invite), inactive: r.inactive };
    expect(formerOnly(roster).map((i) => `${i.email} ${i.kind}`)).toEqual(listed);
  });
});
