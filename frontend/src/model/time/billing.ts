// Billed time, money for time and billing periods: one set of rules for every screen
// that turns tracked time into hours and amounts, so the same entries give the same
// figures everywhere. Invoicing extends this module with its rates.
import { rateToMinor, timeValue } from "../../ui/money";

export type BillingMode = "start" | "end" | string;

export interface BillingSettings {
  retainerMinor: number | null;
  incrementMinutes: number;
  billingMode: BillingMode;
  currency: string;
  periodStart: string;
  retainerBurnPct: number | null;
}

export const DEFAULT_BILLING: BillingSettings = {
  retainerMinor: null,
  incrementMinutes: 1,
  billingMode: "start",
  currency: "",
  periodStart: "first-of-month",
  retainerBurnPct: null,
};

// A time entry as `list_time_entries` answers it.
export interface TimeEntry {
  id: string;
  account: string | null;
  categoryId: string;
  categoryName: string;
  chargeable: boolean;
  startedAtUnix: number;
  durationSeconds: number;
  projectId: string | null;
  note: string | null;
  invoiceId: string | null;
  // False for the entry the timer is recording into.
  closed?: boolean;
  // Closed at the next start after the program ended unexpectedly while recording it.
  crashRecovered?: boolean;
  // Set where a list spans workspaces.
  workspaceId?: string;
}

export interface RatePair {
  costMinor: number;
  billMinor: number;
}

export type RateMap = ReadonlyMap<string, RatePair>;

const NO_RATE: RatePair = { costMinor: 0, billMinor: 0 };

// A synced setting may carry any number; an increment below one minute (or none at all)
// would divide by zero, so it reads as one minute.
export function safeIncrement(incrementMinutes: number): number {
  return Number.isFinite(incrementMinutes) && incrementMinutes >= 1 ? incrementMinutes : 1;
}

function checkSeconds(name: string, v: number): void {
  if (typeof v !== "number" || !Number.isFinite(v) || v < 0) throw new Error(`${name} must be a non-negative finite number, got ${v}`);
}


export function roundToIncrement(seconds: number, incrementMinutes: number, billingMode: BillingMode): number {
  checkSeconds("workedSeconds", seconds);
  const u = 60 * safeIncrement(incrementMinutes);
  return (billingMode === "start" ? Math.ceil(seconds / u) : Math.floor(seconds / u)) * u;
}

export function incrementPolicy(incrementMinutes: number): "perEntry" | "aggregate" {
  return incrementMinutes === 6 ? "perEntry" : "aggregate";
}

export function billedSeconds(durations: readonly number[], incrementMinutes: number, billingMode: BillingMode): number {
  if (incrementPolicy(incrementMinutes) === "perEntry") return durations.reduce((s, d) => s + roundToIncrement(d, incrementMinutes, billingMode), 0);
  for (const d of durations) checkSeconds("workedSeconds", d);
  return roundToIncrement(durations.reduce((s, d) => s + d, 0), incrementMinutes, billingMode);
}

// On the currency's rounding step when one is named (whole yen for JPY).
export function moneyForTime(hourlyRateMinor: number, seconds: number, currency = ""): number {
  if (!Number.isInteger(hourlyRateMinor)) throw new Error(`hourlyRateMinor must be integer minor units, got ${hourlyRateMinor}`);
  checkSeconds("seconds", seconds);
  return timeValue(hourlyRateMinor, seconds, currency);
}

const pad2 = (n: number) => String(n).padStart(2, "0");

// The last day asked for, with the Unix times it spans: entries come mostly in time order,
// so most of a year's 26,000 entries are answered without a date of their own.
let dayFrom = 0;
let dayTo = 0;
let dayText = "";

// The local day of a Unix time as 'YYYY-MM-DD'.
export function localDay(unix: number): string {
  if (unix >= dayFrom && unix < dayTo) return dayText;
  const d = new Date(unix * 1000);
  const y = d.getFullYear(), m = d.getMonth(), day = d.getDate();
  const text = `${y}-${pad2(m + 1)}-${pad2(day)}`;
  // Its own local midnights, whatever the day's length (a summer-time change).
  const from = new Date(y, m, day).getTime() / 1000, to = new Date(y, m, day + 1).getTime() / 1000;
  if (unix >= from && unix < to) {
    dayFrom = from;
    dayTo = to;
    dayText = text;
  }
  return text;
}

export function rateKey(e: Pick<TimeEntry, "account" | "categoryId" | "startedAtUnix">): string {
  return `${e.account ?? ""}|${e.categoryId}|${localDay(e.startedAtUnix)}`;
}

// One (person, category) group of looked-up rates: the days it covers and either the one
// pair that serves them all or a pair for each day.
interface RateGroup {
  prefix: string;
  days: readonly string[];
  daySet: ReadonlySet<string>;
  steady: RatePair | null;
  each: Map<string, RatePair> | null;
}

// The rates of entries as a map from their rate keys, held by group: a group whose pair
// holds for all its days keeps it once instead of a key text a day, and the valuations
// read an entry's pair without making its key text. A year of 26,000 entries is otherwise
// 52,000 texts made, hashed and collected for two passes over the same rates.
export class EntryRates implements ReadonlyMap<string, RatePair> {
  private readonly byAccount = new Map<string, Map<string, RateGroup>>();
  private readonly byPrefix = new Map<string, RateGroup>();
  private count = 0;

  add(account: string, categoryId: string, days: readonly string[], daySet: ReadonlySet<string>, steady: RatePair | null, each: Map<string, RatePair> | null): void {
    const prefix = `${account}|${categoryId}|`;
    const g: RateGroup = { prefix, days, daySet, steady, each };
    let byCategory = this.byAccount.get(account);
    if (!byCategory) this.byAccount.set(account, (byCategory = new Map()));
    const old = byCategory.get(categoryId);
    if (old) this.count -= old.days.length;
    byCategory.set(categoryId, g);
    this.byPrefix.set(prefix, g);
    this.count += days.length;
  }

  pairOf(account: string, categoryId: string, day: string): RatePair | undefined {
    const g = this.byAccount.get(account)?.get(categoryId);
    return g ? EntryRates.dayPair(g, day) : undefined;
  }

  private static dayPair(g: RateGroup, day: string): RatePair | undefined {
    if (g.each) return g.each.get(day);
    return g.daySet.has(day) ? (g.steady ?? undefined) : undefined;
  }

  get(key: string): RatePair | undefined {
    const cut = key.lastIndexOf("|");
    if (cut < 0) return undefined;
    const g = this.byPrefix.get(key.slice(0, cut + 1));
    return g ? EntryRates.dayPair(g, key.slice(cut + 1)) : undefined;
  }
  has(key: string): boolean {
    return this.get(key) !== undefined;
  }
  get size(): number {
    return this.count;
  }
  *entries(): MapIterator<[string, RatePair]> {
    for (const g of this.byPrefix.values()) for (const d of g.days) yield [g.prefix + d, EntryRates.dayPair(g, d)!];
  }
  *keys(): MapIterator<string> {
    for (const [k] of this.entries()) yield k;
  }
  *values(): MapIterator<RatePair> {
    for (const [, v] of this.entries()) yield v;
  }
  [Symbol.iterator](): MapIterator<[string, RatePair]> {
    return this.entries();
  }
  forEach(fn: (value: RatePair, key: string, map: ReadonlyMap<string, RatePair>) => void, thisArg?: unknown): void {
    for (const [k, v] of this.entries()) fn.call(thisArg, v, k, this);
  }
}

// An entry's pair, without its key text when the rates are held by group.
export function entryPair(rates: RateMap, e: Pick<TimeEntry, "account" | "categoryId" | "startedAtUnix">): RatePair | undefined {
  return rates instanceof EntryRates ? rates.pairOf(e.account ?? "", e.categoryId, localDay(e.startedAtUnix)) : rates.get(rateKey(e));
}

// What `resolve_rate` answers: rates per hour in major units, or null.
export interface RateResolution {
  costRate: number | null;
  billRate: number | null;
}

export type ResolveRate = (args: { workspaceId: string; categoryId: string; date: string; personId: string | null }) => Promise<RateResolution>;

// Rates become hundredths an hour through their decimal text (1.005 is 101, not the
// float product's 100).
const toMinor = rateToMinor;

function pairOf(r: RateResolution | undefined): RatePair {
  return r ? { costMinor: toMinor(r.costRate), billMinor: toMinor(r.billRate) } : NO_RATE;
}

// Where a band starts, as `list_workspace_rates_all` lists it.
export interface RateBandStart {
  workspaceId: string | null;
  personId: string;
  categoryId: string | null;
  effectiveFrom: string;
}

// The bands of a workspace for every person ("" for the global sheet).
export type ListBands = (workspaceId: string) => Promise<readonly RateBandStart[]>;

export const bandsThrough = (invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>): ListBands => (workspaceId) =>
  invoke<RateBandStart[]>("list_workspace_rates_all", { workspaceId });

// Whether a band of any cell the group's rate may come from starts after `first` and on or
// before `last`: then equal rates on both days say nothing of the days between (a rate
// that changed and changed back). The cells are those of either chain, own or a member's.
function bandStartsBetween(bands: readonly RateBandStart[], workspaceId: string, person: string, categoryId: string, first: string, last: string): boolean {
  return bands.some(
    (b) =>
      b.effectiveFrom > first &&
      b.effectiveFrom <= last &&
      (b.personId === person || b.personId === "local") &&
      ((b.workspaceId ?? "") === workspaceId || (b.workspaceId ?? "") === "") &&
      ((b.categoryId ?? "") === categoryId || (b.categoryId ?? "") === ""),
  );
}

// The rates of every entry, by rate key. Each (person, category) group asks for its first
// and last day; only when those agree and no band of the group's chain starts between
// them is the pair used for every day, otherwise every day of the group is asked. The
// bands are read once (the workspace's and the global sheet); when they cannot be read
// every day is asked. Without `listBands` the first and last days alone decide. Without
// a rate lookup (no `resolve`) every entry is at no rate.
export async function lookupEntryRates(
  workspaceId: string,
  entries: readonly TimeEntry[],
  defaultPerson: string | null,
  resolve: ResolveRate | null,
  listBands?: ListBands | null,
): Promise<EntryRates> {
  const out = new EntryRates();
  if (!resolve) return out;
  const bandsRead: Promise<readonly RateBandStart[] | null> | null =
    listBands && entries.length > 0
      ? Promise.all([listBands(workspaceId), workspaceId === "" ? Promise.resolve([]) : listBands("")]).then(
          ([a, b]) => (Array.isArray(a) && Array.isArray(b) ? [...a, ...b] : null),
          () => null,
        )
      : null;
  // By person, then category (no key text made per entry), in the order first met.
  type Group = { account: string; categoryId: string; days: Set<string> };
  const groups = new Map<string, Map<string, Group>>();
  const order: Group[] = [];
  for (const e of entries) {
    const account = e.account ?? "";
    let byCategory = groups.get(account);
    if (!byCategory) groups.set(account, (byCategory = new Map()));
    let g = byCategory.get(e.categoryId);
    if (!g) {
      byCategory.set(e.categoryId, (g = { account, categoryId: e.categoryId, days: new Set() }));
      order.push(g);
    }
    g.days.add(localDay(e.startedAtUnix));
  }
  const ask = (g: { account: string; categoryId: string }, date: string) =>
    resolve({ workspaceId, categoryId: g.categoryId, date, personId: g.account !== "" ? g.account : defaultPerson }).then(pairOf, () => NO_RATE);
  await Promise.all(
    order.map(async (g) => {
      const days = [...g.days].sort();
      const [first, last, bands] = await Promise.all([ask(g, days[0]), ask(g, days[days.length - 1]), bandsRead]);
      const person = g.account !== "" ? g.account : (defaultPerson ?? "local");
      const steady = !bandsRead || (bands !== null && !bandStartsBetween(bands, workspaceId, person, g.categoryId, days[0], days[days.length - 1]));
      if (steady && first.costMinor === last.costMinor && first.billMinor === last.billMinor) {
        out.add(g.account, g.categoryId, days, g.days, first, null);
        return;
      }
      const each = await Promise.all(days.map((d) => ask(g, d)));
      out.add(g.account, g.categoryId, days, g.days, null, new Map(days.map((d, i) => [d, each[i]])));
    }),
  );
  return out;
}

// Under the name the projects and home screens use.
export const ratesForTimeEntries = lookupEntryRates;

export interface CategorySummaryRow {
  categoryId: string;
  name: string;
  chargeable: boolean;
  workedSeconds: number;
  billedSeconds: number;
  costMinor: number;
  billableMinor: number;
  plMinor: number;
  // The row's time at each of its rate pairs, in the order the pairs were met: a line of an
  // invoice prices its time at the rate it was valued at, so time at two rates is two lines.
  parts: RatePart[];
}

export interface RatePart {
  pair: RatePair;
  // The entries valued at this pair, each with its seconds.
  entries: { id: string; seconds: number }[];
  workedSeconds: number;
  billedSeconds: number;
  costMinor: number;
  billableMinor: number;
}

export interface CategorySummary {
  rows: CategorySummaryRow[];
  totalWorkedSeconds: number;
  totalCostMinor: number;
  totalBillableMinor: number;
  totalPlMinor: number;
}

// Amounts land on the step of the settings' currency when they name one.
type ValuationSettings = Pick<BillingSettings, "incrementMinutes" | "billingMode"> & { currency?: string };

export function summariseByCategory(
  entries: readonly TimeEntry[],
  settings: ValuationSettings,
  rates: RateMap,
): CategorySummary {
  const cats = new Map<string, { name: string; chargeable: boolean; pairs: Map<string, { pair: RatePair; durations: number[]; entries: { id: string; seconds: number }[] }> }>();
  // Entries share their pair objects (a group's rate serves all its days): each one's text
  // is made once.
  const pairKeys = new Map<RatePair, string>();
  const grouped = rates instanceof EntryRates ? rates : null;
  for (const e of entries) {
    const pair = (grouped ? grouped.pairOf(e.account ?? "", e.categoryId, localDay(e.startedAtUnix)) : rates.get(rateKey(e))) ?? NO_RATE;
    let c = cats.get(e.categoryId);
    if (!c) cats.set(e.categoryId, (c = { name: e.categoryName, chargeable: e.chargeable, pairs: new Map() }));
    let pk = pairKeys.get(pair);
    if (pk === undefined) pairKeys.set(pair, (pk = `${pair.costMinor}|${pair.billMinor}`));
    let g = c.pairs.get(pk);
    if (!g) c.pairs.set(pk, (g = { pair, durations: [], entries: [] }));
    g.durations.push(e.durationSeconds);
    g.entries.push({ id: e.id, seconds: e.durationSeconds });
  }
  const rows: CategorySummaryRow[] = [];
  for (const [categoryId, c] of cats) {
    const row: CategorySummaryRow = { categoryId, name: c.name, chargeable: c.chargeable, workedSeconds: 0, billedSeconds: 0, costMinor: 0, billableMinor: 0, plMinor: 0, parts: [] };
    for (const g of c.pairs.values()) {
      const worked = g.durations.reduce((s, d) => s + d, 0);
      const billed = billedSeconds(g.durations, settings.incrementMinutes, settings.billingMode);
      const part: RatePart = {
        pair: g.pair,
        entries: g.entries,
        workedSeconds: worked,
        billedSeconds: billed,
        costMinor: moneyForTime(g.pair.costMinor, worked, settings.currency),
        billableMinor: c.chargeable ? moneyForTime(g.pair.billMinor, billed, settings.currency) : 0,
      };
      row.workedSeconds += worked;
      row.billedSeconds += billed;
      row.costMinor += part.costMinor;
      row.billableMinor += part.billableMinor;
      row.parts.push(part);
    }
    row.plMinor = row.billableMinor - row.costMinor;
    rows.push(row);
  }
  rows.sort((a, b) => b.workedSeconds - a.workedSeconds);
  const sum = (f: (r: CategorySummaryRow) => number) => rows.reduce((s, r) => s + f(r), 0);
  return {
    rows,
    totalWorkedSeconds: sum((r) => r.workedSeconds),
    totalCostMinor: sum((r) => r.costMinor),
    totalBillableMinor: sum((r) => r.billableMinor),
    totalPlMinor: sum((r) => r.plMinor),
  };
}

// Under the name the projects view uses.
export const timeSummaryByCategory = summariseByCategory;

export interface EntryValue {
  costMinor: number;
  billableMinor: number;
  plMinor: number;
  costRateMinor: number;
  billRateMinor: number;
}

export function valueEntry(e: TimeEntry, rates: RateMap, settings: ValuationSettings): EntryValue {
  const pair = entryPair(rates, e) ?? NO_RATE;
  const billed = incrementPolicy(settings.incrementMinutes) === "perEntry" ? roundToIncrement(e.durationSeconds, settings.incrementMinutes, settings.billingMode) : e.durationSeconds;
  const costMinor = moneyForTime(pair.costMinor, e.durationSeconds, settings.currency);
  const billableMinor = e.chargeable ? moneyForTime(pair.billMinor, billed, settings.currency) : 0;
  return { costMinor, billableMinor, plMinor: billableMinor - costMinor, costRateMinor: pair.costMinor, billRateMinor: pair.billMinor };
}

// Hours to two decimals, as every figure of time shows them: seconds ÷ 36 to the nearest
// whole number, halves up, ÷ 100 (5400 s is 1.5). Worked and billed hours both take it, so
// the same seconds never read as two figures.
export function hoursOf(seconds: number): number {
  return hundredthsOf(seconds) / 100;
}
export function hundredthsOf(seconds: number): number {
  return Math.floor(seconds / 36 + 0.5);
}

// The three lines that explain the billing setting under the timesheet's figures.
export function billingExplanation(incrementMinutes: number, mode: BillingMode): [string, string, string] {
  const unit = incrementMinutes === 60 ? "1-hour" : `${incrementMinutes}-minute`;
  return [
    mode === "start"
      ? `Time is billed in ${unit} increments, each one charged in full as soon as it starts.`
      : `Time is billed in ${unit} increments, each one charged only once it is complete.`,
    incrementMinutes === 6
      ? "Every entry is rounded on its own (the 6-minute legal convention), which is why Billed Hours can differ from the hours worked."
      : "Rounding applies to each task's total for the period rather than to each session, which is why Billed Hours can differ from the hours worked.",
    "Hours on the Summary and Detailed Activity sheets are as worked.",
  ];
}

// ---- Billing periods -------------------------------------------------------------------

export type PeriodRule =
  | { kind: "month"; day: number | "last" }
  | { kind: "quarter" }
  | { kind: "week"; start: number }
  | { kind: "cycle"; weeks: number; from: string };

export const DEFAULT_RULE: PeriodRule = { kind: "month", day: 1 };
const WEEKDAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"] as const;
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const short = (m: number) => MONTHS[m].slice(0, 3);

// A 'YYYY-MM-DD' that names a real calendar day, as a local midnight.
export function parseDay(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const y = Number(m[1]), mo = Number(m[2]) - 1, d = Number(m[3]);
  const date = new Date(y, mo, d);
  return date.getFullYear() === y && date.getMonth() === mo && date.getDate() === d ? date : null;
}

export function parsePeriodRule(text: string | null | undefined): PeriodRule {
  const t = (text ?? "").trim().toLowerCase();
  if (t === "last-day") return { kind: "month", day: "last" };
  if (t === "quarterly" || t === "start_of_every_quarter") return { kind: "quarter" };
  let m = /^day-(\d{1,2})$/.exec(t);
  if (m) {
    const n = Number(m[1]);
    if (n >= 2 && n <= 30) return { kind: "month", day: n };
    if (n === 31) return { kind: "month", day: "last" };
  }
  m = /^(?:weekly-|every_)(sun|mon|tue|wed|thu|fri|sat)[a-z]*$/.exec(t);
  if (m) return { kind: "week", start: WEEKDAYS.indexOf(m[1] as (typeof WEEKDAYS)[number]) };
  m = /^every-(\d{1,2})-weeks-from-(\d{4}-\d{2}-\d{2})$/.exec(t);
  if (m) {
    const n = Number(m[1]);
    if (n >= 1 && n <= 52 && parseDay(m[2])) return { kind: "cycle", weeks: n, from: m[2] };
  }
  return DEFAULT_RULE;
}

export function formatPeriodRule(rule: PeriodRule): string {
  switch (rule.kind) {
    case "cycle":
      return `every-${rule.weeks}-weeks-from-${rule.from}`;
    case "quarter":
      return "quarterly";
    case "week":
      return `weekly-${WEEKDAYS[((rule.start % 7) + 7) % 7]}`;
    case "month":
      if (rule.day === "last") return "last-day";
      return rule.day <= 1 ? "first-of-month" : `day-${rule.day}`;
  }
}

export function periodWords(rule: PeriodRule): { adjective: string; noun: string; abbreviation: string } {
  if (rule.kind === "week" || (rule.kind === "cycle" && rule.weeks === 1)) return { adjective: "Weekly", noun: "week", abbreviation: "wk" };
  if (rule.kind === "quarter") return { adjective: "Quarterly", noun: "quarter", abbreviation: "qtr" };
  if (rule.kind === "cycle") {
    if (rule.weeks === 2) return { adjective: "Fortnightly", noun: "fortnight", abbreviation: "2 wks" };
    if (rule.weeks === 4) return { adjective: "Four-weekly", noun: "four weeks", abbreviation: "4 wks" };
    return { adjective: `${rule.weeks}-weekly`, noun: `${rule.weeks} weeks`, abbreviation: `${rule.weeks} wks` };
  }
  return { adjective: "Monthly", noun: "month", abbreviation: "mo" };
}

export interface Period {
  start: Date;
  end: Date;
}

const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
const daysIn = (y: number, m: number) => new Date(y, m + 1, 0).getDate();
// Whole calendar days from a to b, counted on the calendar so a summer-time change
// does not shift the count.
const dayCount = (a: Date, b: Date) => Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86400000);

// Day d of a month, "last" or a day the month lacks meaning its last day.
function monthDay(y: number, m: number, day: number | "last"): Date {
  const norm = new Date(y, m, 1);
  const len = daysIn(norm.getFullYear(), norm.getMonth());
  return new Date(norm.getFullYear(), norm.getMonth(), day === "last" ? len : Math.min(Math.max(day, 1), len));
}

export function currentPeriod(date: Date, rule: PeriodRule): Period {
  const d = midnight(date);
  switch (rule.kind) {
    case "week": {
      const start = addDays(d, -((d.getDay() - (((rule.start % 7) + 7) % 7) + 7) % 7));
      return { start, end: addDays(start, 7) };
    }
    case "quarter": {
      const q = Math.floor(d.getMonth() / 3) * 3;
      return { start: new Date(d.getFullYear(), q, 1), end: new Date(d.getFullYear(), q + 3, 1) };
    }
    case "cycle": {
      const anchor = parseDay(rule.from) ?? d;
      const len = 7 * rule.weeks;
      const k = Math.floor(dayCount(anchor, d) / len);
      const start = addDays(anchor, k * len);
      return { start, end: addDays(start, len) };
    }
    case "month": {
      let start = monthDay(d.getFullYear(), d.getMonth(), rule.day);
      let m = d.getMonth();
      if (start > d) {
        m -= 1;
        start = monthDay(d.getFullYear(), m, rule.day);
      }
      return { start, end: monthDay(d.getFullYear(), m + 1, rule.day) };
    }
  }
}

export function periodBefore(date: Date, rule: PeriodRule, n: number): Period {
  const cur = currentPeriod(date, rule);
  switch (rule.kind) {
    case "week": {
      const start = addDays(cur.start, -7 * n);
      return { start, end: addDays(start, 7) };
    }
    case "quarter":
      return { start: new Date(cur.start.getFullYear(), cur.start.getMonth() - 3 * n, 1), end: new Date(cur.start.getFullYear(), cur.start.getMonth() - 3 * n + 3, 1) };
    case "cycle": {
      const len = 7 * rule.weeks;
      const start = addDays(cur.start, -n * len);
      return { start, end: addDays(start, len) };
    }
    case "month": {
      const y = cur.start.getFullYear(), m = cur.start.getMonth() - n;
      return { start: monthDay(y, m, rule.day), end: monthDay(y, m + 1, rule.day) };
    }
  }
}

const ymd = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
const unixOf = (d: Date) => Math.floor(d.getTime() / 1000);

export function periodKey(start: Date, rule: PeriodRule): string {
  switch (rule.kind) {
    case "week":
      return `week-${ymd(start)}`;
    case "cycle":
      return `cycle-${ymd(start)}`;
    case "quarter":
      return `quarter-${start.getFullYear()}-${Math.floor(start.getMonth() / 3) + 1}`;
    case "month":
      return `month-${start.getFullYear()}-${start.getMonth()}`;
  }
}

export function periodLabel(p: Period, rule: PeriodRule, today: Date): string {
  const last = addDays(p.end, -1);
  const year = today.getFullYear();
  if (rule.kind === "month" && rule.day === 1) return MONTHS[p.start.getMonth()] + (p.start.getFullYear() !== year ? ` ${p.start.getFullYear()}` : "");
  if (rule.kind === "quarter") {
    const oneYear = p.start.getFullYear() === last.getFullYear() && last.getFullYear() === year;
    return `${short(p.start.getMonth())} - ${short(last.getMonth())}` + (oneYear ? "" : ` ${last.getFullYear()}`);
  }
  const bothThisYear = p.start.getFullYear() === year && last.getFullYear() === year;
  const a = `${p.start.getDate()} ${short(p.start.getMonth())}` + (p.start.getFullYear() !== last.getFullYear() ? ` ${p.start.getFullYear()}` : "");
  const b = `${last.getDate()} ${short(last.getMonth())}` + (bothThisYear ? "" : ` ${last.getFullYear()}`);
  return `${a} - ${b}`;
}

export interface PeriodChoice {
  key: string;
  label: string;
  startUnix: number;
  endUnix: number;
  current?: boolean;
}

const choice = (key: string, label: string, p: Period): PeriodChoice => ({ key, label, startUnix: unixOf(p.start), endUnix: unixOf(p.end) });

export function periodChoices(date: Date, count = 5, rule: PeriodRule = DEFAULT_RULE): PeriodChoice[] {
  const d = midnight(date);
  const out: PeriodChoice[] = [choice("today", "Today", { start: d, end: addDays(d, 1) })];
  if (!(rule.kind === "week" || (rule.kind === "cycle" && rule.weeks === 1))) {
    const monday = addDays(d, -((d.getDay() + 6) % 7));
    out.push(choice("week", "This week", { start: monday, end: addDays(monday, 7) }));
  }
  for (let n = 0; n <= count; n++) {
    const p = periodBefore(date, rule, n);
    const c = choice(periodKey(p.start, rule), periodLabel(p, rule, date), p);
    if (n === 0) c.current = true;
    out.push(c);
  }
  return out;
}

export function currentPeriodSeconds(date: Date, rule: PeriodRule): { startUnix: number; endUnix: number } {
  const p = currentPeriod(date, rule);
  return { startUnix: unixOf(p.start), endUnix: unixOf(p.end) };
}

export function recentPeriodsSeconds(n: number, date: Date, rule: PeriodRule): { startUnix: number; endUnix: number }[] {
  const out = [];
  for (let i = n - 1; i >= 0; i--) {
    const p = periodBefore(date, rule, i);
    out.push({ startUnix: unixOf(p.start), endUnix: unixOf(p.end) });
  }
  return out;
}

export function periodResetLabel(date: Date, rule: PeriodRule): string {
  const e = currentPeriod(date, rule).end;
  return `${e.getDate()} ${short(e.getMonth())}`;
}

export function customPeriod(startText: string, endText: string): PeriodChoice | null {
  const a = parseDay(startText), b = parseDay(endText);
  if (!a || !b || b < a) return null;
  const label = `${a.getDate()} ${short(a.getMonth())}` + (a.getFullYear() !== b.getFullYear() ? ` ${a.getFullYear()}` : "") + ` - ${b.getDate()} ${short(b.getMonth())} ${b.getFullYear()}`;
  return { key: `custom-${startText}-${endText}`, label, startUnix: unixOf(a), endUnix: unixOf(addDays(b, 1)) };
}

// The timesheet's own choices besides the billing periods: this and last week (Monday
// weeks) and this and last month.
export function calendarChoices(date: Date): PeriodChoice[] {
  const d = midnight(date);
  const monday = addDays(d, -((d.getDay() + 6) % 7));
  const first = new Date(d.getFullYear(), d.getMonth(), 1);
  return [
    choice("cal-week", "This week", { start: monday, end: addDays(monday, 7) }),
    choice("cal-last-week", "Last week", { start: addDays(monday, -7), end: monday }),
    choice("cal-month", "This month", { start: first, end: new Date(d.getFullYear(), d.getMonth() + 1, 1) }),
    choice("cal-last-month", "Last month", { start: new Date(d.getFullYear(), d.getMonth() - 1, 1), end: first }),
  ];
}

// The choices of the "Billing period starts on" selector, in their three groups.
export function periodStartOptions(): { group: string; options: { value: string; label: string }[] }[] {
  const ordinal = (n: number) => {
    const t = n % 100;
    if (t >= 11 && t <= 13) return `${n}th`;
    return `${n}${["th", "st", "nd", "rd"][n % 10] ?? "th"}`;
  };
  const monthly = [{ value: "first-of-month", label: "1st of the month" }];
  for (let d = 2; d <= 30; d++) monthly.push({ value: `day-${d}`, label: `${ordinal(d)} of the month` });
  monthly.push({ value: "last-day", label: "Last day of the month" });
  const days = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
  return [
    { group: "Monthly", options: monthly },
    { group: "Weekly", options: days.map((n) => ({ value: `weekly-${n.slice(0, 3).toLowerCase()}`, label: `Every ${n}` })) },
    { group: "Quarterly", options: [{ value: "quarterly", label: "Every quarter (1 Jan, 1 Apr, 1 Jul, 1 Oct)" }] },
  ];
}

export const INCREMENT_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 1, label: "1 minute" },
  { value: 6, label: "6 minutes (legal)" },
  { value: 15, label: "15 minutes" },
  { value: 30, label: "30 minutes" },
  { value: 60, label: "1 hour" },
  { value: 240, label: "4 hours" },
  { value: 480, label: "8 hours" },
];

export const CURRENCY_CODES = ["GBP", "USD", "CAD", "NZD", "EUR", "JPY", "CNY", "ZAR", "SEK", "NOK", "DKK", "PLN", "CHF", "INR", "AED"] as const;

// Settings as the backend answers them, with odd synced values made safe to compute with.
export function readBillingSettings(raw: unknown): BillingSettings {
  const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const int = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : null);
  return {
    retainerMinor: int(o.retainerMinor),
    incrementMinutes: int(o.incrementMinutes) ?? 1,
    billingMode: typeof o.billingMode === "string" ? o.billingMode : "start",
    currency: typeof o.currency === "string" && o.currency.trim() !== "" ? o.currency : "GBP",
    periodStart: typeof o.periodStart === "string" ? o.periodStart : "first-of-month",
    retainerBurnPct: int(o.retainerBurnPct),
  };
}
