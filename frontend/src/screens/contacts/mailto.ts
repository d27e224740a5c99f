// The "mailto:" link of the contact e-mail menu's "Use system email app" entry, built only
// for an address a mail program reads as exactly one recipient.

export const MAILTO_REFUSED_HINT = "This address can't be used in a mail link";

// The contacts view's e-mail pattern: something, one "@", something with a dot in it.
export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// Characters that would add headers, recipients or a fragment to the link.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[?&#%,;"\s\u0000-\u001f\u007f]/;

/** Percent-encoding of one value, "@" kept readable. */
function encode(value: string): string {
  return encodeURIComponent(value).replace(/%40/g, "@");
}

/** The link, or null when the address can't be used in one (the entry is then disabled). */
export function mailtoFor(address: string, opts: { bcc?: string | null; subject?: string | null } = {}): string | null {
  if (!EMAIL_PATTERN.test(address) || UNSAFE.test(address)) return null;
  const params: string[] = [];
  if (opts.bcc) params.push(`bcc=${encode(opts.bcc)}`);
  const subject = opts.subject?.trim();
  if (subject) params.push(`subject=${encode(subject)}`);
  return `mailto:${encode(address)}${params.length > 0 ? "?" + params.join("&") : ""}`;
}
