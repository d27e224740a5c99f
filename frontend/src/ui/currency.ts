import { currencyDigits } from "./money";

// The program's own symbols for the currencies it offers; other codes ask the system.
const SYMBOLS: Readonly<Record<string, string>> = {
  GBP: "£", USD: "$", CAD: "CA$", NZD: "NZ$", EUR: "€", JPY: "¥", CNY: "CN¥", ZAR: "R", SEK: "SEK", NOK: "NOK",
  DKK: "DKK", PLN: "zł", CHF: "CHF", INR: "₹", AED: "AED",
};

// The symbol shown beside an amount in a currency ("£" for GBP); the code itself when
// the system knows no symbol or the code is not one.
export function currencySymbol(code: string): string {
  const own = SYMBOLS[code];
  if (own) return own;
  try {
    const parts = new Intl.NumberFormat("en-GB", { style: "currency", currency: code, currencyDisplay: "narrowSymbol" }).formatToParts(0);
    return parts.find((p) => p.type === "currency")?.value ?? code;
  } catch {
    return code;
  }
}

// The prefix of an amount in the projects' screens: the six currencies projects are
// billed in most get their short sign, any other code is written out before the number.
const PROJECT_SIGNS: Readonly<Record<string, string>> = { GBP: "£", USD: "$", EUR: "€", AUD: "A$", NZD: "NZ$", CAD: "C$" };
export function moneySymbol(code: string): string {
  return PROJECT_SIGNS[code] ?? `${code} `;
}

// The currencies the program offers, in the order its choices list them.
export const CURRENCIES: readonly { code: string; symbol: string; label: string }[] = [
  { code: "GBP", symbol: "£", label: "Pound" },
  { code: "USD", symbol: "$", label: "Dollar" },
  { code: "CAD", symbol: "CA$", label: "Canadian Dollar" },
  { code: "NZD", symbol: "NZ$", label: "New Zealand Dollar" },
  { code: "EUR", symbol: "€", label: "Euro" },
  { code: "JPY", symbol: "¥", label: "Yen" },
  { code: "CNY", symbol: "CN¥", label: "Renminbi" },
  { code: "ZAR", symbol: "R", label: "Rand" },
  { code: "SEK", symbol: "SEK", label: "Swedish Krona" },
  { code: "NOK", symbol: "NOK", label: "Norwegian Krone" },
  { code: "DKK", symbol: "DKK", label: "Danish Krone" },
  { code: "PLN", symbol: "zł", label: "Złoty" },
  { code: "CHF", symbol: "CHF", label: "Swiss Franc" },
  { code: "INR", symbol: "₹", label: "Rupee" },
  { code: "AED", symbol: "AED", label: "Dirham" },
];

// The table's symbol, or the code itself for a currency outside it: what a money field
// and a printed document show.
export function symbolOrCode(code: string): string {
  return SYMBOLS[code] ?? code;
}

// The table's symbol, or nothing for a currency outside it: what screens show.
export function screenSymbol(code: string): string {
  return SYMBOLS[code] ?? "";
}

function digitsShown(code: string): number {
  return Math.min(currencyDigits(code), 2);
}

// The locale amounts are written in. An engine started under the C locale reports its
// POSIX variant, which writes numbers without grouping ("12000.00"): that variant is a
// machine's default, not a person's choice, so the plain language stands in for it.
export function moneyLocale(locale?: string): string {
  const tag = locale ?? new Intl.NumberFormat().resolvedOptions().locale;
  try {
    const l = new Intl.Locale(tag);
    if (l.language === "en" && /posix/i.test(tag)) return new Intl.Locale(l.language, { region: l.region }).toString();
    return l.toString();
  } catch {
    return "en-GB";
  }
}

function amountPart(minor: number, code: string, locale?: string): string {
  const d = digitsShown(code);
  return (Math.abs(minor) / 100).toLocaleString(moneyLocale(locale), { minimumFractionDigits: d, maximumFractionDigits: d });
}

// An amount on screen: "−" for a negative one, the table's symbol (none outside it), the
// amount in the locale's grouping with the currency's decimals, at most two (¥1,235).
export function formatMoney(minor: number, code = "GBP", locale?: string): string {
  return (minor < 0 ? "\u2212" : "") + screenSymbol(code) + amountPart(minor, code, locale);
}

// An amount on a printed document: the symbol or the code, then the signed amount, so a
// negative amount shows its minus after the symbol.
export function documentMoney(minor: number, code: string, locale?: string): string {
  return symbolOrCode(code) + (minor < 0 ? "-" : "") + amountPart(minor, code, locale);
}

// An amount on screen that names a currency outside the table by its code (peers' records
// may carry one), so it never passes for another currency.
export function labelledMoney(minor: number, code: string, locale?: string): string {
  return screenSymbol(code) ? formatMoney(minor, code, locale) : `${formatMoney(minor, code, locale)} ${code}`;
}
