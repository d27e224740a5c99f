// The rates screen's reading of bands: cells grouped newest first, the band each cell
// shows, how a rate and a band's start read, who no longer belongs to the workspace and
// which categories no longer show.
import type { RateBand } from "../../model/rates/rates";
import { BASE_DAY } from "../../model/rates/rates";
import { symbolOrCode } from "../../ui/currency";

export const LOCAL_PERSON = "local";

/** Bands by category ("" for the default rate), each newest first; the first is the cell's current band, whatever its date. */
export function groupByCategory(bands: readonly RateBand[]): Map<string, RateBand[]> {
  const out = new Map<string, RateBand[]>();
  for (const b of bands) {
    const k = b.categoryId ?? "";
    const list = out.get(k) ?? [];
    list.push(b);
    out.set(k, list);
  }
  for (const list of out.values()) list.sort((a, b) => (a.effectiveFrom < b.effectiveFrom ? 1 : a.effectiveFrom > b.effectiveFrom ? -1 : 0));
  return out;
}

/** A rate as the screen shows it: the symbol and the number (£85, £85.5), or "—". */
export const rateShown = (rate: number | null | undefined, currency: string): string =>
  typeof rate === "number" && Number.isFinite(rate) ? `${symbolOrCode(currency)}${rate}` : "—";

/** A band's day: "Start" for the base band, else the locale's short date. */
export function dayShown(day: string): string {
  if (day === BASE_DAY) return "Start";
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
}

export const startShown = (day: string): string => (day === BASE_DAY ? "From the start" : `From ${dayShown(day)}`);

/** The calendar day before a "YYYY-MM-DD" day. */
export function dayBefore(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  const t = new Date(y, m - 1, d - 1);
  return `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, "0")}-${String(t.getDate()).padStart(2, "0")}`;
}

/** A rate field's text as the screen reads it: null when blank, else the number it reads as (null when none). */
export function fieldRate(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export interface RosterView {
  active: readonly { accountId: string; role?: string }[];
  inactive: readonly { accountId?: string; email: string; kind: string }[];
}

export interface DepartedPerson {
  personId: string;
  label: string;
  bands: RateBand[];
}

/** People with bands in the workspace who are neither the account itself nor active members, labelled from the roster. */
export function departedPeople(allBands: readonly RateBand[], roster: RosterView | null): DepartedPerson[] {
  const active = new Set((roster?.active ?? []).map((m) => m.accountId));
  const byPerson = new Map<string, RateBand[]>();
  for (const b of allBands) {
    if (b.personId === LOCAL_PERSON || active.has(b.personId)) continue;
    byPerson.set(b.personId, [...(byPerson.get(b.personId) ?? []), b]);
  }
  return [...byPerson].map(([personId, bands]) => {
    const former = roster?.inactive.find((i) => i.accountId === personId);
    const label = former ? `${former.email} (${former.kind === "removed" ? "removed" : "left"})` : `Not on the roster (${personId.slice(0, 8)})`;
    return { personId, label, bands };
  });
}

export interface CategoryRef {
  id: string;
  name: string;
}

/** Category ids of bands that the scope's category list no longer shows. */
export function hiddenCategoryIds(bands: readonly RateBand[], categories: readonly CategoryRef[]): string[] {
  const shown = new Set(categories.map((c) => c.id));
  return [...new Set(bands.map((b) => b.categoryId).filter((id): id is string => !!id && !shown.has(id)))];
}

export interface CategoryName {
  name: string;
  hidden: boolean;
}

/** What a cell is called. */
export function cellLabel(categoryId: string | null, categories: readonly CategoryRef[], names: ReadonlyMap<string, CategoryName>): string {
  if (!categoryId) return "Default rate";
  const c = categories.find((x) => x.id === categoryId);
  if (c) return c.name;
  const n = names.get(categoryId);
  if (n) return n.hidden ? `${n.name} (hidden)` : n.name;
  return "Category no longer exists";
}

/** What the default card sends on leaving a field, or nothing: it edits the current band in place, or starts the base band. */
export function defaultCardWrite(current: RateBand | null, cost: number | null, bill: number | null, scope: string): Record<string, unknown> | null {
  if (!current && cost === null && bill === null) return null;
  if (current && cost === (current.costRate ?? null) && bill === (current.billRate ?? null)) return null;
  return {
    workspaceId: scope || null,
    categoryId: null,
    effectiveFrom: current?.effectiveFrom ?? BASE_DAY,
    costRate: cost,
    billRate: bill,
    currency: current?.currency ?? null,
  };
}
