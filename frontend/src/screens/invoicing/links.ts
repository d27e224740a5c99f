// Checks on what an issued invoice shows: a number another device issued too, and whether
// a stored link to the accounting package may be opened.

export const DUPLICATE_NUMBER_TEXT = "Another invoice has this number too - it was finalised on another device while offline.";

// The numbers more than one finalised invoice carries.
export function duplicateNumbers(list: readonly { status: string; number: string | null }[]): Set<string> {
  const seen = new Set<string>();
  const twice = new Set<string>();
  for (const inv of list) {
    if (inv.status !== "finalised" || !inv.number) continue;
    if (seen.has(inv.number)) twice.add(inv.number);
    seen.add(inv.number);
  }
  return twice;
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
