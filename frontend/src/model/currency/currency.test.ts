import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { localeCurrency, seedCurrencyOnce } from "./currency";

describe("currency of the locale", () => {
  it.each([
    ["Australia/Sydney", "en-AU", "USD"],
    ["Asia/Singapore", "en-SG", "GBP"],
    ["America/New_York", "en-US", "USD"],
    ["America/Toronto", "en-US", "CAD"],
    ["Europe/Dublin", "en-GB", "EUR"],
    ["Europe/Berlin", "de-DE", "EUR"],
    ["Europe/Stockholm", "sv-SE", "SEK"],
    ["Asia/Kolkata", "en-US", "INR"],
    ["Asia/Singapore", "de-AT", "EUR"],
    ["Asia/Singapore", "zh-Hans-CN", "CNY"],
    ["Europe/Prague", "cs", "GBP"],
    ["Europe/Prague", "", "GBP"],
    [undefined, "fr-CH", "CHF"],
    [undefined, undefined, "GBP"],
    ["Etc/UTC", "pt-br", "GBP"],
  ])("zone %s with language %j gives %s", (zone, lang, want) => {
    expect(localeCurrency(zone, lang)).toBe(want);
  });
});

describe("first-run currency step", () => {
  const invoice = { defaultCurrency: "GBP", invoiceNextNumber: 7, taxLabel: "VAT" };

  function backend(answers: Record<string, () => unknown>) {
    const calls: Array<[string, unknown]> = [];
    const be: Backend = {
      has: () => true,
      invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
        calls.push([name, args]);
        return answers[name]() as T;
      },
    };
    return { be, calls };
  }

  const usLocale = { timeZone: "America/Chicago", language: "en-US" };
  const ukLocale = { timeZone: "Europe/London", language: "en-GB" };

  it.each<[string, { timeZone: string; language: string }, Record<string, () => unknown>, unknown[]]>([
    [
      "sets a differing currency, keeping the rest, then marks the account",
      usLocale, { account_pref_get: () => null, get_invoice_settings: () => invoice, set_invoice_settings: () => null, account_pref_set: () => null },
      [
        ["account_pref_get", { key: "currency_seeded" }],
        ["get_invoice_settings", {}],
        ["set_invoice_settings", { settings: { ...invoice, defaultCurrency: "USD" } }],
        ["account_pref_set", { key: "currency_seeded", value: "1" }],
      ],
    ],
    [
      "leaves a matching currency alone but still marks the account",
      ukLocale, { account_pref_get: () => null, get_invoice_settings: () => invoice, account_pref_set: () => null },
      [["account_pref_get", { key: "currency_seeded" }], ["get_invoice_settings", {}], ["account_pref_set", { key: "currency_seeded", value: "1" }]],
    ],
    ["does nothing once marked", usLocale, { account_pref_get: () => "1" }, [["account_pref_get", { key: "currency_seeded" }]]],
    [
      "does not mark the account when saving fails",
      usLocale, { account_pref_get: () => null, get_invoice_settings: () => invoice, set_invoice_settings: () => { throw "locked"; } },
      [["account_pref_get", { key: "currency_seeded" }], ["get_invoice_settings", {}], ["set_invoice_settings", { settings: { ...invoice, defaultCurrency: "USD" } }]],
    ],
  ])("%s", async (_, locale, answers, want) => {
    const b = backend(answers);
    await expect(seedCurrencyOnce(b.be, locale)).resolves.toBeUndefined();
    expect(b.calls).toEqual(want);
  });

  // The engine's first date format costs the page's first screen milliseconds: an account
  // seeded before reads no locale at all; an unseeded one reads the engine's own.
  describe("the engine's locale", () => {
    afterEach(() => vi.restoreAllMocks());
    it.each<[string, Record<string, () => unknown>, number]>([
      ["is not read for an account seeded before", { account_pref_get: () => "1" }, 0],
      ["is read once the step is due", { account_pref_get: () => null, get_invoice_settings: () => invoice, set_invoice_settings: () => null, account_pref_set: () => null }, 1],
    ])("%s", async (_, answers, reads) => {
      const format = vi.spyOn(Intl, "DateTimeFormat");
      await seedCurrencyOnce(backend(answers).be);
      expect(format).toHaveBeenCalledTimes(reads);
    });
  });
});
