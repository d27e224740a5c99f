// A backend for tests: exactly the given commands, each answered by its handler; a
// handler that throws fails the command with that text.
import type { Backend } from "../../bridge/commands";

export type Handler = (args: Record<string, unknown>) => unknown;

export function fakeBackend(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const be: Backend = {
    has: (name) => name in handlers,
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return h(args) as T;
    },
  };
  return { be, calls, names: () => calls.map((c) => c[0]) };
}

export const fail = (text: string) => () => {
  throw text;
};

export function memoryStorage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  };
}
