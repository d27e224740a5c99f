// The monthly retainer a won deal leaves on its client workspace: what the dialog offers,
// what a typed entry means, and the billing settings written back for each way of winning.
// The settings are the time-tracking record, read and written whole through its own reader.
import { readBillingSettings, type BillingSettings } from "../../model/time/billing";
import type { Deal } from "./pipeline";

/** The deal's value as a monthly retainer, or null for a one-off or empty deal. */
export function dealRetainerMinor(deal: Pick<Deal, "valueCadence" | "valueMinor">): number | null {
  return deal.valueCadence === "monthly" && (deal.valueMinor ?? 0) > 0 ? (deal.valueMinor as number) : null;
}

/** The retainer entry as the dialog opens: a monthly deal's value in whole units, else empty. */
export function initialRetainerEntry(deal: Pick<Deal, "valueCadence" | "valueMinor">): string {
  const minor = dealRetainerMinor(deal);
  return minor === null ? "" : String(minor / 100);
}

/** A typed retainer in hundredths, or null when it does not read as an amount above 0. */
export function enteredRetainerMinor(text: string): number | null {
  const n = Number.parseFloat(text.trim());
  return Number.isFinite(n) && n > 0 ? Math.round(n * 100) : null;
}

/** The settings with the retainer set; a currency given (and not empty) replaces theirs. */
export function withRetainer(raw: unknown, retainerMinor: number, currency?: string | null): BillingSettings {
  const s = readBillingSettings(raw);
  return { ...s, retainerMinor, ...(currency ? { currency } : {}) };
}

/** The settings with the retainer set, or null when they already hold one above 0. */
export function fillEmptyRetainer(raw: unknown, retainerMinor: number): BillingSettings | null {
  const s = readBillingSettings(raw);
  return s.retainerMinor !== null && s.retainerMinor > 0 ? null : { ...s, retainerMinor };
}

/** A change to a workspace's billing settings as read just before it; null writes nothing. */
export type RetainerStep = (raw: unknown) => BillingSettings | null;

/**
 * The two billing settings changes of making a new client workspace: the deal's own monthly
 * value right after the workspace exists, and later a typed entry with the deal's currency
 * (the settings' own when the deal has none).
 */
export function createRetainerSteps(deal: Pick<Deal, "valueCadence" | "valueMinor" | "currency">, entry: string): { fromDeal: RetainerStep | null; fromEntry: RetainerStep | null } {
  const dealMinor = dealRetainerMinor(deal);
  const typed = enteredRetainerMinor(entry);
  return {
    fromDeal: dealMinor === null ? null : (raw) => withRetainer(raw, dealMinor),
    fromEntry: typed === null ? null : (raw) => withRetainer(raw, typed, deal.currency),
  };
}

/** The change of attaching a won deal to its existing client workspace: it fills an empty retainer only. */
export function attachRetainerStep(deal: Pick<Deal, "valueCadence" | "valueMinor">, entry: string): RetainerStep | null {
  const minor = enteredRetainerMinor(entry) ?? dealRetainerMinor(deal);
  return minor === null ? null : (raw) => fillEmptyRetainer(raw, minor);
}
