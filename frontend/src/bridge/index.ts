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

// Readings the main page's starter sent before this script ran, by command and arguments
// (public/assets/first-screen.js); it drops them all when something they read changes.
interface EarlyReadings {
  readings: Record<string, Promise<unknown> | undefined>;
  stop(): void;
}

declare global {
  interface Window {
    __ZV__?: ZvTransport;
    __ZV_EARLY__?: EarlyReadings;
  }
}

// The starter's answer to this very ask, taken so that it serves one asker only.
function takeEarly(name: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  const early = typeof window === "undefined" ? undefined : window.__ZV_EARLY__;
  if (!early) return undefined;
  const key = `${name} ${JSON.stringify(args)}`;
  const answer = early.readings[key];
  if (answer) delete early.readings[key];
  return answer;
}

// The first screen is drawn: what the starter read and nobody took is of that moment only.
export function endEarlyReadings(): void {
  const early = typeof window === "undefined" ? undefined : window.__ZV_EARLY__;
  if (!early) return;
  window.__ZV_EARLY__ = undefined;
  early.stop();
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
  const early = takeEarly(name, args);
  if (early) return early as Promise<T>;
  return transport().invoke(name, args) as Promise<T>;
}

// Returns the function that stops listening.
export function listen<T>(name: string, cb: (payload: T) => void): () => void {
  return transport().listen(name, (e) => cb(e.payload as T));
}
