// Billing rates as the screens edit them: bands as the rate commands answer them, the text
// of a rate field and what it means, and which band a change of the global default goes to.
import { amountHint, amountText, parseAmount, rateToMinor } from "../../ui/money";

// One stored band (`list_rates`, `list_workspace_rates_all`); rates per hour in major units.
export interface RateBand {
  id: string;
  workspaceId: string | null;
  personId: string;
  categoryId: string | null;
  effectiveFrom: string;
  costRate: number | null;
  billRate: number | null;
  currency: string | null;
}

// What `resolve_rate` answers.
export interface Resolution {
  costRate: number | null;
  billRate: number | null;
  currency: string | null;
  effectiveFrom: string | null;
}

export const BASE_DAY = "1970-01-01";

export type RateText = { ok: true; rate: number | null } | { ok: false; error: string };

/** A rate field's text: empty is no rate; otherwise an amount by the money rule, never below zero. */
export function readRateText(text: string, currency: string): RateText {
  if (text.trim() === "") return { ok: true, rate: null };
  const r = parseAmount(text, currency);
  if (!r.ok) return r;
  if (r.minor < 0) return { ok: false, error: amountHint(currency) };
  return { ok: true, rate: r.minor / 100 };
}

/** A rate as its field shows it; empty for no rate. */
export const rateFieldText = (rate: number | null | undefined, currency: string): string =>
  typeof rate === "number" && Number.isFinite(rate) ? amountText(rateToMinor(rate), currency) : "";

const sameRate = (a: number | null | undefined, b: number | null | undefined) => (a == null || b == null ? a == null && b == null : rateToMinor(a) === rateToMinor(b));

/** The local calendar day of a date, "YYYY-MM-DD". */
export function localDay(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The band of one cell in force on a day: the newest dated on or before it. */
export function bandInForce(bands: readonly RateBand[], categoryId: string | null, day: string): RateBand | null {
  let best: RateBand | null = null;
  for (const b of bands) {
    if ((b.categoryId ?? null) !== categoryId || b.effectiveFrom > day) continue;
    if (!best || b.effectiveFrom > best.effectiveFrom) best = b;
  }
  return best;
}

/**
 * What saving the settings' default rate sends: nothing when neither field changed; else
 * `set_rate` into the global band in force today (the base band when there is none), with
 * the changed field's new rate and the band's own rate for the other, so an earlier band
 * never takes a later band's value.
 */
export function globalRateWrite(
  shown: { cost: number | null; bill: number | null },
  typed: { cost: number | null; bill: number | null },
  globalBands: readonly RateBand[],
  today: string,
  currency: string | null,
): Record<string, unknown> | null {
  const costChanged = !sameRate(shown.cost, typed.cost);
  const billChanged = !sameRate(shown.bill, typed.bill);
  if (!costChanged && !billChanged) return null;
  const band = bandInForce(globalBands, null, today);
  return {
    workspaceId: null,
    categoryId: null,
    effectiveFrom: band?.effectiveFrom ?? BASE_DAY,
    costRate: costChanged ? typed.cost : (band?.costRate ?? null),
    billRate: billChanged ? typed.bill : (band?.billRate ?? null),
    currency: currency || null,
  };
}

/** The summary's effective rate (billable value per hour worked, major units) and, with a retainer and a bill rate, the retainer left in hours. */
export function effectiveFigures(totalBillableMinor: number, workedSeconds: number, retainerMinor: number | null, workspaceBillRate: number | null) {
  const rate = workedSeconds > 0 ? totalBillableMinor / 100 / (workedSeconds / 3600) : 0;
  const leftHours =
    retainerMinor !== null && retainerMinor > 0 && workspaceBillRate !== null && workspaceBillRate > 0 ? Math.max(0, retainerMinor - totalBillableMinor) / 100 / workspaceBillRate : null;
  return { rate, leftHours };
}

// A teammate's rates fall back to their own default in the workspace and then to the
// account's rates of that workspace, never to the global sheet: where no workspace rate
// is set, their time has no rate at all.
export const TEAMMATE_GLOBAL_NOTE = "A teammate's time never falls back to the global rate: it takes their own rates in the workspace, then the workspace's.";
export const TEAMMATE_WORKSPACE_NOTE = "A teammate's time here takes their own rates, then this workspace's - never the Global sheet's.";
