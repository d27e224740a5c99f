// Money as the program stores it: every amount is a whole number of hundredths of the
// major unit, whatever the currency (peers and accounting packages read the figures so).
// Each currency rounds to its own step: a whole unit (100 hundredths) where the currency
// has no minor unit, one hundredth otherwise. Amounts are integers throughout; the only
// floating-point figures are the rates per hour, which are read through their shortest
// decimal text so that 1.005 an hour means 1.005 and not the float just below it.

// ISO 4217 minor-unit digits of the currencies that do not have two. Any other code
// (known or not) has two.
const DIGITS: Readonly<Record<string, number>> = {
  BIF: 0, CLP: 0, DJF: 0, GNF: 0, ISK: 0, JPY: 0, KMF: 0, KRW: 0, PYG: 0, RWF: 0, UGX: 0,
  UYI: 0, VND: 0, VUV: 0, XAF: 0, XOF: 0, XPF: 0,
  BHD: 3, IQD: 3, JOD: 3, KWD: 3, LYD: 3, OMR: 3, TND: 3,
  CLF: 4, UYW: 4,
};

export function currencyDigits(code: string): number {
  return Object.hasOwn(DIGITS, code) ? DIGITS[code] : 2;
}

// Hundredths per rounding step of the currency.
export function currencyStep(code: string): number {
  return currencyDigits(code) === 0 ? 100 : 1;
}

export const TOO_LARGE = "These amounts are too large.";

const I64_MAX = (1n << 63n) - 1n;
const I64_MIN = -(1n << 63n);

// Throws unless the value fits the 64 bits the backend stores.
export function checkedI64(v: bigint): bigint {
  if (v > I64_MAX || v < I64_MIN) throw new Error(TOO_LARGE);
  return v;
}

// n / d rounded to a whole number of steps, halves away from zero; d > 0. Exact for any
// size of n.
export function divRound(n: bigint, d: bigint, step: bigint = 1n): bigint {
  const den = d * step;
  const neg = n < 0n;
  const a = neg ? -n : n;
  let q = a / den;
  if ((a % den) * 2n >= den) q += 1n;
  return (neg ? -q : q) * step;
}

const SAFE = Number.MAX_SAFE_INTEGER;

// The same rule on numbers, taking the exact path while the product stays below 2^53.
function divRoundNumber(n: number, d: number, step: number): number {
  const den = d * step;
  if (Math.abs(n) <= SAFE && den <= SAFE) {
    const a = Math.abs(n);
    let q = Math.floor(a / den);
    // The float quotient may land one off near a whole number; the remainder mends it.
    let r = a - q * den;
    if (r < 0) {
      q -= 1;
      r += den;
    } else if (r >= den) {
      q += 1;
      r -= den;
    }
    if (r * 2 >= den) q += 1;
    const out = q * step;
    return n < 0 ? -out : out;
  }
  return Number(checkedI64(divRound(BigInt(n), BigInt(d), BigInt(step))));
}

// Amounts a screen holds as numbers must stay exact: past 2^53 they are refused too.
function toNumber(v: bigint): number {
  checkedI64(v);
  if (v > BigInt(SAFE) || v < -BigInt(SAFE)) throw new Error(TOO_LARGE);
  return Number(v);
}

function mustBeInteger(name: string, v: number): void {
  if (!Number.isSafeInteger(v)) throw new Error(`${name} must be integer minor units, got ${v}`);
}

// A plain or exponent decimal text as an integer of digits and a power of ten.
function decimalOf(text: string): { digits: bigint; exp: number } | null {
  const m = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-]?\d+))?$/i.exec(text);
  if (!m) return null;
  const frac = m[3] ?? "";
  const digits = BigInt(m[2] + frac) * (m[1] === "-" ? -1n : 1n);
  return { digits, exp: Number(m[4] ?? 0) - frac.length };
}

// digits × 10^exp × k, rounded to whole hundredths-steps.
function scaled(dec: { digits: bigint; exp: number }, k: bigint, step: bigint): bigint {
  const p = dec.digits * k;
  return dec.exp >= 0 ? divRound(p * 10n ** BigInt(dec.exp), 1n, step) : divRound(p, 10n ** BigInt(-dec.exp), step);
}

// An hourly rate in major units as hundredths per hour, from its shortest decimal text:
// 85.5 → 8550, 1.005 → 101, 0.125 → 13. Null, a failed lookup or a non-finite rate is 0.
export function rateToMinor(rate: number | null | undefined): number {
  if (typeof rate !== "number" || !Number.isFinite(rate)) return 0;
  const dec = decimalOf(String(rate));
  return dec ? toNumber(checkedI64(scaled(dec, 100n, 1n))) : 0;
}

// ---- Exact forms: 64-bit results or "These amounts are too large." --------------------

export function timeValueExact(rateMinor: bigint, seconds: bigint, currency = ""): bigint {
  return checkedI64(divRound(rateMinor * seconds, 3600n, BigInt(currencyStep(currency))));
}

export function taxExact(baseMinor: bigint, rateBps: bigint, currency = ""): bigint {
  if (rateBps <= 0n) return 0n;
  return checkedI64(divRound(baseMinor * rateBps, 10000n, BigInt(currencyStep(currency))));
}

// Each partial sum must fit, as the backend's checked additions do.
export function sumExact(values: readonly bigint[]): bigint {
  let s = 0n;
  for (const v of values) s = checkedI64(s + checkedI64(v));
  return s;
}

// ---- Number forms, for what screens hold ---------------------------------------------

// The value of `seconds` of time at `rateMinor` hundredths an hour, on the currency's step.
export function timeValue(rateMinor: number, seconds: number, currency = ""): number {
  mustBeInteger("hourlyRateMinor", rateMinor);
  if (!Number.isFinite(seconds) || seconds < 0) throw new Error(`seconds must be a non-negative finite number, got ${seconds}`);
  const s = Math.round(seconds);
  const step = currencyStep(currency);
  const p = rateMinor * s;
  if (Math.abs(p) <= SAFE) return divRoundNumber(p, 3600, step);
  return toNumber(timeValueExact(BigInt(rateMinor), BigInt(s), currency));
}

// Quantity × unit price on the step. The quantity is a decimal number typed or built
// (1.5 hours); it is read through its shortest text, so 0.1 × 3 is 0.3 units.
export function lineAmount(quantity: number, unitPriceMinor: number, currency = ""): number {
  mustBeInteger("unitPriceMinor", unitPriceMinor);
  if (!Number.isFinite(quantity)) return 0;
  const dec = decimalOf(String(quantity));
  return dec ? toNumber(checkedI64(scaled(dec, BigInt(unitPriceMinor), BigInt(currencyStep(currency))))) : 0;
}

// Tax on a taxable base at a rate in basis points, on the step. A negative base rounds as
// a positive one does: −8 at 20 % is −2, the mirror of 8's 2.
export function taxOn(baseMinor: number, rateBps: number, currency = ""): number {
  mustBeInteger("taxableMinor", baseMinor);
  if (!Number.isSafeInteger(rateBps) || rateBps <= 0) return 0;
  return toNumber(taxExact(BigInt(baseMinor), BigInt(rateBps), currency));
}

// A sum of amounts that refuses to pass what it can hold exactly.
export function sumMinor(values: readonly number[]): number {
  let fast = 0;
  for (const v of values) {
    mustBeInteger("amountMinor", v);
    fast += v;
    if (Math.abs(fast) > SAFE) throw new Error(TOO_LARGE);
  }
  return fast;
}

// A number of hundredths on the currency's step, halves away from zero.
export function onStep(minor: number, currency: string): number {
  const step = currencyStep(currency);
  return step === 1 ? Math.round(minor) : divRoundNumber(Math.round(minor), 1, step);
}

// ---- Typed amounts ----------------------------------------------------------------------

export type TypedAmount = { ok: true; minor: number } | { ok: false; error: string };

// What a refused amount says: an example in the currency's own form.
export function amountHint(currency: string): string {
  const d = currencyDigits(currency);
  return d === 0 ? "Enter an amount like 1234" : `Enter an amount like 1234.${"5".padEnd(d, "0")}`;
}

// Reads an amount typed in major units: "." is the decimal mark and needs digits on both
// sides, commas may only group threes (1,234.50), a leading "-" makes it negative. More
// decimals than the currency has are refused rather than rounded away; a third decimal
// (KWD) is held in hundredths, halves away from zero.
export function parseAmountExact(text: string, currency: string): { ok: true; minor: bigint } | { ok: false; error: string } {
  const t = text.trim();
  const refused = { ok: false as const, error: amountHint(currency) };
  const m = /^(-?)(\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?$/.exec(t);
  if (!m) return refused;
  const frac = m[3] ?? "";
  if (frac.length > currencyDigits(currency)) return refused;
  const digits = BigInt(m[2].replace(/,/g, "") + frac);
  const signed = m[1] === "-" ? -digits : digits;
  const minor = frac.length <= 2 ? signed * 10n ** BigInt(2 - frac.length) : divRound(signed, 10n ** BigInt(frac.length - 2));
  try {
    return { ok: true, minor: checkedI64(minor) };
  } catch {
    return { ok: false, error: TOO_LARGE };
  }
}

export function parseAmount(text: string, currency: string): TypedAmount {
  const r = parseAmountExact(text, currency);
  if (!r.ok) return r;
  if (r.minor > BigInt(SAFE) || r.minor < -BigInt(SAFE)) return { ok: false, error: TOO_LARGE };
  return { ok: true, minor: Number(r.minor) };
}

// Hundredths back to the text a field shows: no grouping, no symbol, the currency's own
// decimals (capped at two): 150 GBP → "1.50", −25 → "-0.25", 123400 JPY → "1234".
export function amountText(minor: number, currency: string): string {
  const digits = Math.min(currencyDigits(currency), 2);
  const neg = minor < 0;
  const a = BigInt(Math.abs(Math.round(minor)));
  const whole = a / 100n;
  const frac = (a % 100n).toString().padStart(2, "0");
  const body = digits === 0 ? (a % 100n === 0n ? whole.toString() : `${whole}.${frac}`) : `${whole}.${frac}`;
  return (neg ? "-" : "") + body;
}

// A percentage typed as a decimal ("17.5") as basis points, halves away from zero; 0
// for text that is not a number.
export function percentToBps(text: string): number {
  const t = text.trim();
  const m = /^(-?)(\d*)(?:\.(\d*))?/.exec(t);
  if (!m || (m[2] === "" && (m[3] ?? "") === "")) return 0;
  const frac = m[3] ?? "";
  const digits = BigInt((m[2] || "0") + frac);
  const v = divRound(digits * 100n, 10n ** BigInt(frac.length));
  return Number(checkedI64(m[1] === "-" ? -v : v));
}
