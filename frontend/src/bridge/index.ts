// The one road from the front end to the backend: invoke a named command, listen to
// named events. The transport (the desktop shell's message handler, or the test
// harness's HTTP face) installs window.__ZV__ before the app script runs.

export interface ZvEvent<T> {
  event: string;
  payload: T;
}

interface ZvTransport {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, cb: (e: ZvEvent<unknown>) => void): () => void;
}

declare global {
  interface Window {
    __ZV__?: ZvTransport;
  }
}

function transport(): ZvTransport {
  const t = window.__ZV__;
  if (!t) throw new Error("the command bridge is not available");
  return t;
}

export function bridgeAvailable(): boolean {
  return typeof window !== "undefined" && window.__ZV__ !== undefined;
}

// Resolves with the command's value; rejects with the backend's error text.
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(name, args) as Promise<T>;
}

// Returns the function that stops listening.
export function listen<T>(name: string, cb: (payload: T) => void): () => void {
  return transport().listen(name, (e) => cb(e.payload as T));
}
