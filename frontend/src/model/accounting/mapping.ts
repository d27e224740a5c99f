// An accounting package's mapping as the front end reads, completes and writes it: which
// record of the package each kind of invoice line goes to, and the two tax choices.

export interface Choice {
  id: string;
  label: string;
}

export interface Options {
  accounts: Choice[];
  taxRates: Choice[];
  needsTax: boolean;
}

export const LINE_ENTRIES = ["time", "retainer", "expense", "manual"] as const;
export const TAX_ENTRIES = ["taxTaxable", "taxExempt"] as const;
export const MAPPING_ENTRIES = [...LINE_ENTRIES, ...TAX_ENTRIES] as const;
export type Entry = (typeof MAPPING_ENTRIES)[number];

// The stored record: the six entries (a choice or null) and whatever else it carried.
export type Mapping = Record<string, unknown> & { [K in Entry]: Choice | null };

export interface Nouns {
  noun: string;
  plural: string;
  title: string;
}

const NOUNS: Readonly<Record<string, Nouns>> = {
  xero: { noun: "account", plural: "accounts", title: "Account" },
  quickbooks: { noun: "product/service", plural: "products & services", title: "Product/Service" },
  freeagent: { noun: "category", plural: "categories", title: "Category" },
  zoho: { noun: "item or income account", plural: "items and income accounts", title: "Item / Account" },
};

export function nounsOf(provider: string): Nouns {
  return Object.hasOwn(NOUNS, provider) ? NOUNS[provider] : NOUNS.xero;
}

export const LINE_ROWS: readonly { entry: Entry; label: string; hint: string }[] = [
  { entry: "time", label: "Time", hint: "Hours brought in from the timesheet" },
  { entry: "retainer", label: "Retainer", hint: "Retainer lines" },
  { entry: "expense", label: "Expenses", hint: "Expenses recharged to the client" },
  { entry: "manual", label: "Custom lines", hint: "Anything typed by hand" },
];

export function mappingPrefKey(provider: string): string {
  return `accounting.mapping.${provider}`;
}

export function emptyMapping(): Mapping {
  return { time: null, retainer: null, expense: null, manual: null, taxTaxable: null, taxExempt: null };
}

// Laid over the defaults; an empty, null or unparsable text reads as no mapping.
export function readStoredMapping(text: string | null | undefined): Mapping | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  return { ...emptyMapping(), ...(v as Record<string, unknown>) } as Mapping;
}

// The writer's form: the six entries first in their order, then every other member kept.
export function writeMapping(m: Mapping): string {
  const out: Record<string, unknown> = {};
  for (const e of MAPPING_ENTRIES) out[e] = m[e] ?? null;
  for (const [k, v] of Object.entries(m)) {
    if ((MAPPING_ENTRIES as readonly string[]).includes(k)) continue;
    if (k === "noTax" && v !== true) continue;
    out[k] = v;
  }
  return JSON.stringify(out);
}

function chosen(v: unknown): boolean {
  return v !== null && v !== undefined && v !== "";
}

// Complete: every line kind chosen and, where the package needs tax choices, no tax on
// purpose or both rates chosen.
export function mappingComplete(needsTax: boolean, m: Record<string, unknown> | null): boolean {
  if (!m) return false;
  if (!LINE_ENTRIES.every((e) => chosen(m[e]))) return false;
  return !needsTax || m.noTax === true || (chosen(m.taxTaxable) && chosen(m.taxExempt));
}

export function needsTaxOf(provider: string): boolean {
  return provider !== "freeagent";
}

export function statusText(name: string, provider: string, options: Options, m: Mapping): string {
  if (mappingComplete(options.needsTax, m)) return `Mapping complete - invoices can be raised in ${name}.`;
  const both = options.needsTax && options.taxRates.length > 0 ? " and both tax rates" : "";
  return `Choose one of the ${nounsOf(provider).plural} for every line kind${both} before raising an invoice in ${name}.`;
}

// The mapping with noTax brought in line with the offered rates, or null when it already is.
export function withAutoNoTax(options: Options, m: Mapping): Mapping | null {
  if (!options.needsTax) return null;
  const none = options.taxRates.length === 0;
  if (none === (m.noTax === true)) return null;
  const next = { ...m };
  if (none) next.noTax = true;
  else delete next.noTax;
  return next;
}

export function readOptions(v: unknown): Options {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const list = (x: unknown): Choice[] =>
    Array.isArray(x)
      ? x.filter((c): c is Choice => !!c && typeof c === "object" && typeof (c as Choice).id === "string" && typeof (c as Choice).label === "string")
      : [];
  return { accounts: list(o.accounts), taxRates: list(o.taxRates), needsTax: o.needsTax !== false };
}

// " · 3 invoices raised" for the connection line; nothing while the count is unknown.
export function raisedCountText(count: number | null): string {
  if (count === null) return "";
  return ` · ${count} invoice${count === 1 ? "" : "s"} raised`;
}
