// Checks on what an issued invoice shows: a number another device issued too, a package's
// number that an invoice finalised here carries too, and whether a stored link to the
// accounting package may be opened.
import { providerLabel } from "../../model/invoicing/types";
import { plainName } from "../../ui/Name";
import { issueDayOf } from "../../model/invoicing/period";
import { documentIssueDay } from "./document";
import { NUMBER_UNCONFIRMED_TEXT, isNumberUnconfirmed } from "../../model/invoicing/unconfirmed";

export const DUPLICATE_NUMBER_TEXT = "Another invoice has this number too - one of them was finalised while its device was offline or could not send it to the server.";
export { NUMBER_UNCONFIRMED_TEXT };
export const DUPLICATE_AT_ONCE_TEXT = "Another invoice has this number too - it was finalised on another device at the same moment, while both were online.";

type Numbered = {
  status: string;
  number: string | null;
  provider?: string | null;
  providerNumber?: string | null;
  numberedOnline?: boolean;
  numberUnconfirmed?: boolean;
  issueDate?: number | null;
  issueDay?: string | null;
};

// An invoice raised in a package carries the package's own number, of a sequence apart
// from ours.
const packageNumbered = (inv: Numbered) => !!inv.provider && inv.providerNumber?.trim() === inv.number;

// What an invoice tells of its number, from duplicateNumbers' answer: nothing when no
// other invoice finalised here carries it.
export function sharedNumberNotice(twice: ReadonlyMap<string, string>, inv: Numbered): string | undefined {
  return inv.status === "finalised" && inv.number && !packageNumbered(inv) ? twice.get(inv.number) : undefined;
}

// An invoice finalised online whose push has not landed yet: its number may still change.
export function unconfirmedNumberNotice(inv: Numbered): string | undefined {
  return isNumberUnconfirmed(inv) ? NUMBER_UNCONFIRMED_TEXT : undefined;
}

// The numbers more than one invoice finalised here carries, each with what to tell of it:
// when every one of them was numbered right after its computer had brought in the
// account's invoices, they were finalised at the same moment; otherwise one of them was
// numbered offline, or its push failed. Invoices numbered by their package are left out.
export function duplicateNumbers(list: readonly Numbered[]): Map<string, string> {
  const sharers = new Map<string, Numbered[]>();
  for (const inv of list) {
    if (inv.status !== "finalised" || !inv.number) continue;
    if (packageNumbered(inv)) continue;
    const same = sharers.get(inv.number);
    if (same) same.push(inv);
    else sharers.set(inv.number, [inv]);
  }
  const twice = new Map<string, string>();
  for (const [number, same] of sharers)
    if (same.length > 1) twice.set(number, same.every((i) => i.numberedOnline === true) ? DUPLICATE_AT_ONCE_TEXT : DUPLICATE_NUMBER_TEXT);
  return twice;
}

// The numbers of invoices finalised here (not by a package), each with the day the first of
// them was issued.
export function numbersIssuedHere(list: readonly Numbered[]): Map<string, string | null> {
  const here = new Map<string, string | null>();
  for (const inv of list) {
    if (inv.status !== "finalised" || !inv.number || packageNumbered(inv)) continue;
    const day = issueDayOf({ issueDate: inv.issueDate ?? null, issueDay: inv.issueDay });
    const seen = here.get(inv.number);
    if (!here.has(inv.number) || (day !== null && (seen === null || seen === undefined || day < seen))) here.set(inv.number, day);
  }
  return here;
}

const issuedOn = (day: string | null | undefined) => (day ? ` of ${documentIssueDay({ issueDate: null, issueDay: day })}` : "");

// A package numbers its own invoices from 1, with the prefix these settings use too: what an
// invoice raised there tells when one finalised here carries its number. The package's
// number stays the invoice's; the remedy is another prefix here.
export function packageNumberNotice(here: ReadonlyMap<string, string | null>, inv: Numbered): string | undefined {
  if (inv.status !== "finalised" || !inv.number || !packageNumbered(inv) || !here.has(inv.number)) return undefined;
  const n = plainName(inv.number);
  return `${providerLabel(inv.provider)} gave this invoice ${n}, which ${n}${issuedOn(here.get(inv.number))} also has: set another prefix in Invoice numbering.`;
}

// The same, told in the numbering settings: every package whose numbers meet ours, with the
// numbers (the first three, then how many more).
export function packageNumberClashes(list: readonly Numbered[]): string[] {
  const here = numbersIssuedHere(list);
  const byPackage = new Map<string, string[]>();
  for (const inv of list) {
    if (!packageNumberNotice(here, inv)) continue;
    const key = inv.provider ?? "";
    const numbers = byPackage.get(key) ?? [];
    if (!numbers.includes(inv.number!)) numbers.push(inv.number!);
    byPackage.set(key, numbers);
  }
  return [...byPackage].map(([provider, numbers]) => {
    const name = providerLabel(provider);
    if (numbers.length === 1) {
      const n = plainName(numbers[0]);
      return `${name} gave an invoice ${n}, which ${n}${issuedOn(here.get(numbers[0]))} also has: set another prefix here.`;
    }
    const shown = numbers.slice(0, 3).map(plainName);
    const more = numbers.length - shown.length;
    const listed = more > 0 ? `${shown.join(", ")} and ${more} more` : `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`;
    return `${name} gave invoices ${listed}, which invoices finalised here also have: set another prefix here.`;
  });
}

// The web hosts of each package; a link opens only over https on one of them (the link is
// stored and synced, so it is not trusted as it stands). FreeAgent companies each have a
// subdomain (in the sandbox under "sandbox."); Zoho Books has a host per region.
const ZOHO_REGIONS = ["zoho.com", "zoho.eu", "zoho.in", "zoho.com.au", "zoho.com.cn", "zoho.jp", "zohocloud.ca", "zoho.sa", "zoho.uk"];
const PROVIDER_HOSTS: Readonly<Record<string, (host: string) => boolean>> = {
  xero: (h) => h === "go.xero.com",
  quickbooks: (h) => h === "app.qbo.intuit.com" || h === "app.sandbox.qbo.intuit.com",
  freeagent: (h) => /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.(sandbox\.)?freeagent\.com$/.test(h),
  zoho: (h) => ZOHO_REGIONS.some((r) => h === `books.${r}`),
};

export function providerLinkAllowed(provider: string, link: string): boolean {
  const allowed = Object.hasOwn(PROVIDER_HOSTS, provider) ? PROVIDER_HOSTS[provider] : () => false;
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port) return false;
  return allowed(url.hostname.toLowerCase());
}
