// A bridge for screen tests: window.__ZV__ with an answer per command, the calls made, and
// events a test raises as the backend would.
import { act } from "@testing-library/react";

type Listener = (e: { event: string; payload: unknown }) => void;

export function installTestBridge(answer: (name: string, args: Record<string, unknown>) => unknown = () => null) {
  const listeners = new Map<string, Set<Listener>>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  window.__ZV__ = {
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      return answer(name, args);
    },
    listen: (name, cb) => {
      const set = listeners.get(name) ?? new Set();
      set.add(cb);
      listeners.set(name, set);
      return () => set.delete(cb);
    },
  };
  return {
    calls,
    emit: (name: string, payload: unknown) => act(() => listeners.get(name)?.forEach((cb) => cb({ event: name, payload }))),
    count: (name: string) => listeners.get(name)?.size ?? 0,
  };
}
