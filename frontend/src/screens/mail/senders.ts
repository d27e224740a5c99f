// The accepted senders' rule: a trimmed, lower-cased address of the plain form
// "local@domain.tld", not in the list yet. None when the text is not one to add.
export function senderToAdd(text: string, list: readonly string[]): string | null {
  const s = text.trim().toLowerCase();
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/u.test(s)) return null;
  return list.includes(s) ? null : s;
}
