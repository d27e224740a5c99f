// A toolbar's first readings (its window's tabs, its workspace), asked as its page starts
// rather than once its chunk is in and drawn: the answers are there by its first draw, which
// then shows the tabs and the rows they decide at once.
import { call } from "./backend";

interface Asked {
  answer: Promise<unknown>;
  settled?: { value: unknown };
}
const asked = new Map<string, Asked>();
const keyOf = (name: string, args: Record<string, unknown>) => `${name} ${JSON.stringify(args)}`;

export function askAhead(name: string, args: Record<string, unknown>): void {
  const a: Asked = { answer: call<unknown>(name, args) };
  void a.answer.then((value) => (a.settled = { value }));
  asked.set(keyOf(name, args), a);
}

function take(name: string, args: Record<string, unknown>): Asked | undefined {
  const key = keyOf(name, args);
  const a = asked.get(key);
  asked.delete(key);
  return a;
}

// The answer asked ahead with this command and these arguments, taken once.
export function takeAskedAhead(name: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  return take(name, args)?.answer;
}

// The same, taken only once it has come: for a first draw, which cannot wait.
export function takeIfIn(name: string, args: Record<string, unknown>): unknown {
  return asked.get(keyOf(name, args))?.settled ? take(name, args)?.settled?.value : undefined;
}
