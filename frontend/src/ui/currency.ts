// The symbol shown beside an amount in a currency ("£" for GBP); the code itself when
// the system knows no symbol or the code is not one.
export function currencySymbol(code: string): string {
  try {
    const parts = new Intl.NumberFormat("en-GB", { style: "currency", currency: code, currencyDisplay: "narrowSymbol" }).formatToParts(0);
    return parts.find((p) => p.type === "currency")?.value ?? code;
  } catch {
    return code;
  }
}
