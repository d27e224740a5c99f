// A toolbar's first readings (its window's tabs, its workspace), asked as its page starts
// rather than once its chunk is in and drawn: answers that are in by its first draw give it
// the tabs and the rows they decide at once. The toolbar reads them again as it starts
// listening, so nothing that changed meanwhile is missed.
import { call } from "./backend";

interface Asked {
  settled?: { value: unknown };
}
const asked = new Map<string, Asked>();
const keyOf = (name: string, args: Record<string, unknown>) => `${name} ${JSON.stringify(args)}`;

export function askAhead(name: string, args: Record<string, unknown>): void {
  const a: Asked = {};
  void call<unknown>(name, args).then((value) => (a.settled = { value }));
  asked.set(keyOf(name, args), a);
}

// The answer asked ahead with this command and these arguments, taken once, if it has come.
export function takeIfIn(name: string, args: Record<string, unknown>): unknown {
  const key = keyOf(name, args);
  const a = asked.get(key);
  if (!a?.settled) return undefined;
  asked.delete(key);
  return a.settled.value;
}
