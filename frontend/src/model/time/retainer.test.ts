import { describe, expect, it, vi } from "vitest";
import { runOnSetDate } from "../../testClock";
import { burnToStore, periodCost, refreshRetainerBurn } from "./retainer";
import { rateKey, type TimeEntry } from "./billing";

// Entries are made a minute before now, and the period is this month: a fixed day in the
// month's middle keeps them in it whenever the suite runs.
runOnSetDate();

const e = (over: Partial<TimeEntry>): TimeEntry => ({
  id: "a", account: null, categoryId: "c", categoryName: "C", chargeable: true, startedAtUnix: Math.floor(Date.now() / 1000) - 60,
  durationSeconds: 1800, projectId: null, note: null, invoiceId: null, ...over,
});

describe("retainer burn", () => {
  it("compares a stored null as -1 and stores only a change", () => {
    expect(burnToStore(0, 10000, null)).toBe(0);
    expect(burnToStore(5000, 10000, 50)).toBeNull();
    expect(burnToStore(15000, 10000, 50)).toBe(150);
  });

  it("costs each person's time at their own rate", () => {
    const a = e({ account: "p1" });
    const b = e({ id: "b", account: "p2", durationSeconds: 3600 });
    const rates = new Map([[rateKey(a), { costMinor: 4000, billMinor: 0 }], [rateKey(b), { costMinor: 1000, billMinor: 0 }]]);
    expect(periodCost([a, b], rates)).toBe(2000 + 1000);
  });

  it("leaves members' workspaces alone and does nothing without a rate lookup", async () => {
    const calls: string[] = [];
    const invoke = vi.fn(async (name: string) => {
      calls.push(name);
      if (name === "team_memberships") return [{ workspaceId: "w1", role: "member", memberCount: 3 }, { workspaceId: "w2", role: "owner", memberCount: 2 }];
      if (name === "get_billing_settings") return { retainerMinor: 10000, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null };
      if (name === "list_time_entries") return [e({ account: "p1" })];
      if (name === "resolve_rate") return { costRate: 40, billRate: 80 };
      return null;
    });
    await refreshRetainerBurn({ invoke: invoke as never, has: (n) => n !== "resolve_rate" });
    expect(calls).toEqual([]);
    await refreshRetainerBurn({ invoke: invoke as never, has: () => true });
    expect(invoke).toHaveBeenCalledWith("set_retainer_burn_pct", { workspaceId: "w2", pct: 20 });
    expect(invoke.mock.calls.filter((c) => c[0] === "get_billing_settings")).toHaveLength(1);
  });
});
