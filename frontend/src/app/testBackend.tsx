// What the account screens' tests share: the shell's transport answering from handlers
// (every call written down, a keyed reading as "name:key"; backend events raised by the
// test), the root drawn as the window draws it, and the layout observer jsdom lacks.
import { render } from "@testing-library/react";
import type { Backend } from "../bridge/commands";
import { NoticeProvider } from "../ui/Notice";
import { AccountRoot } from "./AccountRoot";
import type { BootReading } from "../screens/account/boot";

export type Handler = (args: Record<string, unknown>) => unknown;

// What the home screen reads when it first draws, with no workspaces.
export const homeHandlers: Record<string, Handler> = {
  list_workspaces: () => [],
  list_pending_workspaces: () => [],
  account_pref_get: () => null,
  account_pref_set: () => null,
  get_invoice_settings: () => ({ defaultCurrency: "GBP" }),
  set_invoice_settings: () => null,
  core_version: () => "2.1.4",
  "plugin:window|is_maximized": () => false,
};

export function installBackend(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  window.__ZV__ = {
    invoke: async (name, args) => {
      calls.push(typeof args?.key === "string" ? `${name}:${args.key}` : name);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return h(args ?? {});
    },
    listen: (name, cb) => {
      const set = listeners.get(name) ?? new Set();
      set.add(cb);
      listeners.set(name, set);
      return () => set.delete(cb);
    },
  };
  const be: Backend = { invoke: (n, a) => window.__ZV__!.invoke(n, a) as never, has: (n) => n in handlers };
  const emit = (name: string, payload: unknown = null) => listeners.get(name)?.forEach((cb) => cb({ event: name, payload }));
  return { be, calls, emit };
}

export const mountRoot = (be: Backend, boot?: BootReading) =>
  render(
    <NoticeProvider>
      <AccountRoot be={be} boot={boot} />
    </NoticeProvider>,
  );

export function stubResizeObserver() {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
