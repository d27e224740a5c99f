import { describe, expect, it } from "vitest";
import { railEntries } from "../../app/HomeRail";
import { detailIdsOf } from "./BusinessOverview";

describe("placement", () => {
  it("one rail entry, Business Overview, standing for the overview and the timesheet", () => {
    const entries = railEntries({ has: (n) => n === "list_time_entries", memberships: [] });
    expect(entries.map((e) => [e.key, e.label])).toEqual([["workspaces", "Workspaces"], ["business", "Business Overview"]]);
    expect(entries.some((e) => e.label === "Timesheets")).toBe(false);
    const b = entries[1];
    expect([b.route, ...(b.alsoOn ?? [])]).toEqual(["business", "timesheets"]);
  });

  it("details are for owned, administered and own workspaces", () => {
    const ms = [{ workspaceId: "o", role: "owner" }, { workspaceId: "a", role: "admin" }, { workspaceId: "m", role: "member" }];
    expect([...detailIdsOf(["o", "a", "m", "mine"], ms)]).toEqual(["o", "a", "mine"]);
  });
});
