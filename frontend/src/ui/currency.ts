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
