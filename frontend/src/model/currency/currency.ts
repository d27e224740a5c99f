// Once per account, the default currency is set from the user's locale.
import type { Backend } from "../../bridge/commands";
import type { InvoiceSettings } from "../../bridge/types";

const ZONE_COUNTRY: Record<string, string> = {
  "Europe/London": "GB", "Europe/Belfast": "GB", "Europe/Dublin": "IE",
  "America/Toronto": "CA", "America/Vancouver": "CA", "America/Edmonton": "CA", "America/Winnipeg": "CA",
  "America/Halifax": "CA", "America/St_Johns": "CA", "America/Regina": "CA",
  "Pacific/Auckland": "NZ", "Asia/Tokyo": "JP", "Asia/Shanghai": "CN", "Asia/Kolkata": "IN", "Asia/Dubai": "AE",
  "Africa/Johannesburg": "ZA", "Europe/Stockholm": "SE", "Europe/Oslo": "NO", "Europe/Copenhagen": "DK",
  "Europe/Warsaw": "PL", "Europe/Zurich": "CH", "Europe/Berlin": "DE", "Europe/Paris": "FR", "Europe/Madrid": "ES",
  "Europe/Rome": "IT", "Europe/Amsterdam": "NL", "Europe/Brussels": "BE", "Europe/Vienna": "AT",
  "Europe/Lisbon": "PT", "Europe/Helsinki": "FI", "Europe/Athens": "GR", "Europe/Luxembourg": "LU",
};

const EURO_COUNTRIES = ["DE", "FR", "ES", "IT", "NL", "BE", "AT", "PT", "FI", "GR", "LU", "CY", "MT", "SK", "SI", "EE", "LV", "LT", "HR"];

// Australia maps to USD: the offered currencies have no AUD.
const COUNTRY_CURRENCY: Record<string, string> = {
  GB: "GBP", IE: "EUR", US: "USD", CA: "CAD", AU: "USD", NZ: "NZD", JP: "JPY", CN: "CNY", ZA: "ZAR", SE: "SEK",
  CH: "CHF", IN: "INR", AE: "AED", NO: "NOK", DK: "DKK", PL: "PLN",
  ...Object.fromEntries(EURO_COUNTRIES.map((c) => [c, "EUR"])),
};

function zoneCountry(zone: string | undefined): string | undefined {
  if (!zone) return undefined;
  if (Object.hasOwn(ZONE_COUNTRY, zone)) return ZONE_COUNTRY[zone];
  if (zone.startsWith("America/")) return "US";
  if (zone.startsWith("Australia/")) return "AU";
  return undefined;
}

function languageRegion(tag: string): string | undefined {
  try {
    const region = new Intl.Locale(tag).region;
    if (region) return region.toUpperCase();
  } catch {
    // fall through to the plain split
  }
  const i = tag.indexOf("-");
  return i >= 0 ? tag.slice(i + 1).toUpperCase() : undefined;
}

export function localeCurrency(timeZone: string | undefined, languageTag: string | undefined): string {
  try {
    const byZone = zoneCountry(timeZone);
    if (byZone && Object.hasOwn(COUNTRY_CURRENCY, byZone)) return COUNTRY_CURRENCY[byZone];
    const region = languageRegion(languageTag || "en-GB");
    if (region && Object.hasOwn(COUNTRY_CURRENCY, region)) return COUNTRY_CURRENCY[region];
  } catch {
    // any failure falls back to pounds
  }
  return "GBP";
}

export function webViewLocale(): { timeZone: string | undefined; language: string | undefined } {
  let timeZone: string | undefined;
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    timeZone = undefined;
  }
  return { timeZone, language: typeof navigator !== "undefined" ? navigator.language : undefined };
}

// Any failure ends the step quietly; the marker is only set after success, so the step is
// tried again at the next start.
// The locale is read only once the step is known to be due: the engine's first date format
// costs the page milliseconds, and an account seeded before (every start but the first) needs none.
export async function seedCurrencyOnce(be: Backend, locale?: ReturnType<typeof webViewLocale>): Promise<void> {
  try {
    const seeded = await be.invoke<string | null>("account_pref_get", { key: "currency_seeded" });
    if (seeded !== null) return;
    const settings = await be.invoke<InvoiceSettings>("get_invoice_settings");
    const { timeZone, language } = locale ?? webViewLocale();
    const currency = localeCurrency(timeZone, language);
    if (currency !== settings.defaultCurrency) {
      await be.invoke("set_invoice_settings", { settings: { ...settings, defaultCurrency: currency } });
    }
    await be.invoke("account_pref_set", { key: "currency_seeded", value: "1" });
  } catch {
    // tried again at the next start
  }
}
