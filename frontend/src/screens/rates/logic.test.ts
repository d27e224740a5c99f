import { describe, expect, it } from "vitest";
import type { RateBand } from "../../model/rates/rates";
import { cellLabel, dayBefore, defaultCardWrite, departedPeople, fieldRate, groupByCategory, hiddenCategoryIds, rateShown, startShown } from "./logic";

const band = (effectiveFrom: string, over: Partial<RateBand> = {}): RateBand => ({
  id: `${over.personId ?? "local"}-${over.categoryId ?? ""}-${effectiveFrom}`, workspaceId: "w1", personId: "local", categoryId: null, effectiveFrom,
  costRate: 40, billRate: 100, currency: "GBP", ...over,
});

describe("cells", () => {
  it("groups newest first, a future-dated band leading as the current one", () => {
    const g = groupByCategory([band("1970-01-01"), band("2099-01-01", { billRate: 150 }), band("2025-04-01"), band("2024-01-01", { categoryId: "c1" })]);
    expect(g.get("")!.map((b) => b.effectiveFrom)).toEqual(["2099-01-01", "2025-04-01", "1970-01-01"]);
    expect(g.get("c1")).toHaveLength(1);
  });

  it("edits the current default band in place, starts the base band, and sends nothing unchanged", () => {
    const current = band("2025-04-01");
    expect(defaultCardWrite(current, 40, 110, "w1")).toEqual({ workspaceId: "w1", categoryId: null, effectiveFrom: "2025-04-01", costRate: 40, billRate: 110, currency: "GBP" });
    expect(defaultCardWrite(current, 40, 100, "w1")).toBeNull();
    expect(defaultCardWrite(null, null, null, "")).toBeNull();
    expect(defaultCardWrite(null, null, 85.5, "")).toEqual({ workspaceId: null, categoryId: null, effectiveFrom: "1970-01-01", costRate: null, billRate: 85.5, currency: null });
  });

  it.each([
    [85, "£85"],
    [85.5, "£85.5"],
    [null, "—"],
  ])("rate %j shows %s", (rate, text) => expect(rateShown(rate, "GBP")).toBe(text));

  it("reads field texts and band days", () => {
    expect(fieldRate(" ")).toBeNull();
    expect(fieldRate("85.5")).toBe(85.5);
    expect(fieldRate("abc")).toBeNull();
    expect(startShown("1970-01-01")).toBe("From the start");
    expect(dayBefore("2025-03-01")).toBe("2025-02-28");
  });
});

describe("rates no longer in use", () => {
  const bands = [band("1970-01-01"), band("1970-01-01", { personId: "mate-1" }), band("1970-01-01", { personId: "gone-person-id" }), band("2025-01-01", { personId: "gone-person-id", categoryId: "c9" }), band("1970-01-01", { personId: "short" }), band("1970-01-01", { personId: "left-1" })];
  const roster = { active: [{ accountId: "mate-1" }], inactive: [{ accountId: "left-1", email: "lee@example.com", kind: "left" }, { accountId: "x", email: "x@example.com", kind: "removed" }] };

  it("labels people who are not active members; the account's own bands never count", () => {
    expect(departedPeople(bands, roster).map((p) => [p.personId, p.label, p.bands.length])).toEqual([
      ["gone-person-id", "Not on the roster (gone-per)", 2],
      ["short", "Not on the roster (short)", 1],
      ["left-1", "lee@example.com (left)", 1],
    ]);
  });

  it("finds the categories the list no longer shows and names every cell", () => {
    const cats = [{ id: "c1", name: "Design" }];
    expect(hiddenCategoryIds([band("2025-01-01", { categoryId: "c1" }), band("2025-01-01", { categoryId: "c2" }), band("2025-01-01", { categoryId: "c2" }), band("1970-01-01")], cats)).toEqual(["c2"]);
    const names = new Map([["c2", { name: "Old", hidden: true }], ["c3", { name: "Kept", hidden: false }]]);
    expect([null, "c1", "c2", "c3", "c4"].map((id) => cellLabel(id, cats, names))).toEqual(["Default rate", "Design", "Old (hidden)", "Kept", "Category no longer exists"]);
  });
});
