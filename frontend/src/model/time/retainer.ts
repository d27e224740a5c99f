// The share of a retainer used this period, kept current from the main window: for each
// team workspace the user runs, the period's cost at each person's cost rate against the
// retainer, stored only when it changed.
import type { Backend } from "../../bridge/commands";
import { readMemberships } from "../teams/logic";
import { bandsThrough, currentPeriodSeconds, entryPair, lookupEntryRates, moneyForTime, parsePeriodRule, readBillingSettings, type RateMap, type TimeEntry } from "./billing";
import { readEntries } from "./timesheet";

// The cost of the entries at their people's cost rates: per account, category and rate
// pair, the summed seconds at that rate.
export function periodCost(entries: readonly TimeEntry[], rates: RateMap): number {
  const groups = new Map<string, { rate: number; seconds: number }>();
  for (const e of entries) {
    const pair = entryPair(rates, e) ?? { costMinor: 0, billMinor: 0 };
    const k = `${e.account ?? ""}|${e.categoryId}|${pair.costMinor}|${pair.billMinor}`;
    const g = groups.get(k) ?? { rate: pair.costMinor, seconds: 0 };
    g.seconds += e.durationSeconds;
    groups.set(k, g);
  }
  let cost = 0;
  for (const g of groups.values()) cost += moneyForTime(g.rate, g.seconds);
  return cost;
}

// The percentage to store, or null when the stored one stands (a stored null reads as -1).
export function burnToStore(costMinor: number, retainerMinor: number, stored: number | null): number | null {
  const pct = Math.round((costMinor / retainerMinor) * 100);
  return pct === (stored ?? -1) ? null : pct;
}

export async function refreshRetainerBurn(be: Backend, now: Date = new Date()): Promise<void> {
  if (!["team_memberships", "get_billing_settings", "list_time_entries", "resolve_rate", "set_retainer_burn_pct"].every((c) => be.has(c))) return;
  const ms = readMemberships(await be.invoke("team_memberships").catch(() => []));
  await Promise.all(
    ms
      .filter((m) => (m.role === "owner" || m.role === "admin") && m.memberCount > 1)
      .map(async (m) => {
        try {
          const s = readBillingSettings(await be.invoke("get_billing_settings", { workspaceId: m.workspaceId }));
          if (s.retainerMinor === null || s.retainerMinor <= 0) return;
          const p = currentPeriodSeconds(now, parsePeriodRule(s.periodStart));
          const entries = readEntries(await be.invoke("list_time_entries", { workspaceId: m.workspaceId, ...p }));
          const rates = await lookupEntryRates(m.workspaceId, entries, null, (args) => be.invoke("resolve_rate", args), be.has("list_workspace_rates_all") ? bandsThrough(be.invoke) : null);
          const pct = burnToStore(periodCost(entries, rates), s.retainerMinor, s.retainerBurnPct);
          if (pct !== null) await be.invoke("set_retainer_burn_pct", { workspaceId: m.workspaceId, pct });
        } catch {
          // a workspace that cannot be read keeps its stored share
        }
      }),
  );
}
