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

function toNumber(v: bigint): number {
  return Number(checkedI64(v));
}

function mustBeInteger(name: string, v: number): void {
  if (!Number.isSafeInteger(v)) throw new Error(`${name} must be integer minor units, got ${v}`);
}

// An hourly rate in major units as hundredths per hour, from its shortest decimal text:
// 85.5 → 8550, 1.005 → 101, 0.125 → 13. Null, a failed lookup or a non-finite rate is 0.
export function rateToMinor(rate: number | null | undefined): number {
  if (typeof rate !== "number" || !Number.isFinite(rate)) return 0;
  const dec = decimalOf(String(rate));
  if (!dec) return 0;
  // hundredths = digits × 10^(exp + 2)
  const shift = dec.exp + 2;
  if (shift >= 0) return toNumber(dec.digits * 10n ** BigInt(shift));
  return toNumber(divRound(dec.digits, 10n ** BigInt(-shift)));
}

// A plain or exponent decimal text as an integer of digits and a power of ten.
function decimalOf(text: string): { digits: bigint; exp: number } | null {
  const m = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-]?\d+))?$/i.exec(text);
  if (!m) return null;
  const frac = m[3] ?? "";
  const digits = BigInt(m[2] + frac) * (m[1] === "-" ? -1n : 1n);
  return { digits, exp: Number(m[4] ?? 0) - frac.length };
}

// The value of `seconds` of time at `rateMinor` hundredths an hour, on the currency's step.
export function timeValue(rateMinor: number, seconds: number, currency = ""): number {
  mustBeInteger("hourlyRateMinor", rateMinor);
  if (!Number.isFinite(seconds) || seconds < 0) throw new Error(`seconds must be a non-negative finite number, got ${seconds}`);
  const s = Math.round(seconds);
  const step = currencyStep(currency);
  const p = rateMinor * s;
  if (Math.abs(p) <= SAFE) return divRoundNumber(p, 3600, step);
  return toNumber(divRound(BigInt(rateMinor) * BigInt(s), 3600n, BigInt(step)));
}

// Quantity × unit price on the step. The quantity is a decimal number typed or built
// (1.5 hours); it is read through its shortest text, so 0.1 × 3 is 0.3 units.
export function lineAmount(quantity: number, unitPriceMinor: number, currency = ""): number {
  mustBeInteger("unitPriceMinor", unitPriceMinor);
  if (!Number.isFinite(quantity)) return 0;
  const dec = decimalOf(String(quantity));
  if (!dec) return 0;
  const p = dec.digits * BigInt(unitPriceMinor);
  const step = BigInt(currencyStep(currency));
  if (dec.exp >= 0) {
    const v = p * 10n ** BigInt(dec.exp);
    return toNumber(divRound(v, 1n, step));
  }
  return toNumber(divRound(p, 10n ** BigInt(-dec.exp), step));
}

// Tax on a taxable base at a rate in basis points, on the step. A negative base rounds as
// a positive one does: −8 at 20 % is −2, the mirror of 8's 2.
export function taxOn(baseMinor: number, rateBps: number, currency = ""): number {
  mustBeInteger("taxableMinor", baseMinor);
  if (!Number.isSafeInteger(rateBps) || rateBps <= 0) return 0;
  return toNumber(divRound(BigInt(baseMinor) * BigInt(rateBps), 10000n, BigInt(currencyStep(currency))));
}

// A sum of amounts that refuses to pass 64 bits.
export function sumMinor(values: readonly number[]): number {
  let fast = 0;
  let exact = true;
  for (const v of values) {
    mustBeInteger("amountMinor", v);
    fast += v;
    if (Math.abs(fast) > SAFE) exact = false;
  }
  if (exact) return fast;
  return toNumber(values.reduce((s, v) => s + BigInt(v), 0n));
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
  return currencyDigits(currency) === 0 ? "Enter an amount like 1234" : "Enter an amount like 1234.50";
}

// Reads an amount typed in major units: "." is the decimal mark, commas may only group
// threes (1,234.50), a leading "-" makes it negative. More decimals than the currency has
// are refused rather than rounded away; a three-digit currency's third decimal cannot be
// held in hundredths and is refused too. Blank is refused.
export function parseAmount(text: string, currency: string): TypedAmount {
  const t = text.trim();
  const refused = { ok: false as const, error: amountHint(currency) };
  const m = /^(-?)(\d{1,3}(?:,\d{3})+|\d+)?(?:\.(\d*))?$/.exec(t);
  if (!m || (m[2] === undefined && (m[3] === undefined || m[3] === ""))) return refused;
  const whole = (m[2] ?? "0").replace(/,/g, "");
  const frac = m[3] ?? "";
  const digits = Math.min(currencyDigits(currency), 2);
  if (frac.length > digits) return refused;
  const hundredths = BigInt(whole) * 100n + BigInt((frac + "00").slice(0, 2));
  const v = m[1] === "-" ? -hundredths : hundredths;
  if (v > I64_MAX || v < I64_MIN || Math.abs(Number(v)) > SAFE) return refused;
  return { ok: true, minor: Number(v) };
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
