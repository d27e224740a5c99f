// The browser profiles that bookmarks can be imported from, as the backend lists them.
export interface BrowserProfile {
  browser: string;
  dir: string;
  name: string;
}

export function readProfiles(p: unknown): BrowserProfile[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((o) => {
    if (!o || typeof o !== "object") return [];
    const r = o as Record<string, unknown>;
    if (typeof r.browser !== "string" || typeof r.dir !== "string") return [];
    return [{ browser: r.browser, dir: r.dir, name: typeof r.name === "string" ? r.name : r.dir }];
  });
}

// The short name ("Import from Chromium · Work") and the dialog's line under a profile.
export function browserLabel(browser: string): string {
  return browser === "edge" ? "Edge" : browser === "chromium" ? "Chromium" : "Chrome";
}

export function browserLine(p: Pick<BrowserProfile, "browser" | "dir">): string {
  const product = p.browser === "edge" ? "Microsoft Edge" : p.browser === "chromium" ? "Chromium" : "Google Chrome";
  return p.dir === "" ? product : `${product} · ${p.dir}`;
}
