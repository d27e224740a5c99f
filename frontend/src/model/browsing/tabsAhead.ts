// A toolbar's first reading of its window's tabs, asked as its page starts rather than once
// its chunk is in and drawn: the answer is there by its first draw.
import { call } from "./backend";

let ahead: { key: string; answer: Promise<unknown>; settled?: { value: unknown } } | null = null;

export function askTabsAhead(args: Record<string, unknown>): void {
  const asked: NonNullable<typeof ahead> = { key: JSON.stringify(args), answer: call<unknown>("get_tabs", args) };
  void asked.answer.then((value) => (asked.settled = { value }));
  ahead = asked;
}

function take(args: Record<string, unknown>) {
  if (!ahead || ahead.key !== JSON.stringify(args)) return null;
  const taken = ahead;
  ahead = null;
  return taken;
}

// The answer asked ahead with these arguments, taken once.
export function takeTabsAskedAhead(args: Record<string, unknown>): Promise<unknown> | undefined {
  return take(args)?.answer;
}

// The same, taken only once it has come: for a first draw, which cannot wait.
export function takeTabsIfIn(args: Record<string, unknown>): unknown {
  if (!ahead?.settled || ahead.key !== JSON.stringify(args)) return undefined;
  return take(args)?.settled?.value;
}
