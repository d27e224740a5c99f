// The name given to a page saved from a tab (stickies): its title when that reads as a
// name, else a word made from its host.
const TLD_TAIL = new Set(["co", "com", "org", "net", "gov", "edu", "ac", "io", "uk", "us"]);
const HEAD = new Set(["www", "app", "my", "portal", "mail", "web", "login", "secure", "go"]);

function hostFor(url: string): string | null {
  for (const u of [url, "https://" + url]) {
    try {
      const h = new URL(u).hostname;
      if (h) return h;
    } catch {
      /* try the next form */
    }
  }
  return null;
}

export function nameForPage(url: string, title?: string | null): string {
  const t = (title ?? "").trim();
  if (t && !/^https?:\/\//i.test(t) && !/^[A-Za-z0-9_.-]+\.[A-Za-z]{2,}$/.test(t)) return t;
  const host = hostFor(url);
  if (host === null) return url;
  const labels = host.split(".").filter((l) => l !== "");
  while (labels.length > 1 && TLD_TAIL.has(labels[labels.length - 1].toLowerCase())) labels.pop();
  while (labels.length > 1 && HEAD.has(labels[0].toLowerCase())) labels.shift();
  const last = labels[labels.length - 1] ?? host;
  return last.charAt(0).toUpperCase() + last.slice(1);
}
