// The road from the chrome views to the backend: calls that never throw past the view
// (a failed command leaves state as it was), and commands gated on the backend having them.
import { hasCommand } from "../../bridge/available";
import { bridgeAvailable, invoke, listen } from "../../bridge/index";

export const has = hasCommand;
export { MODIFIER_NAME as MODIFIER } from "../../ui/keys";

// Resolves with the answer, or undefined when the command is missing or failed.
export async function call<T>(name: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  if (!hasCommand(name) || !bridgeAvailable()) return undefined;
  try {
    return await invoke<T>(name, args);
  } catch {
    return undefined;
  }
}

// True when the command ran and succeeded.
export async function ok(name: string, args: Record<string, unknown> = {}): Promise<boolean> {
  if (!hasCommand(name) || !bridgeAvailable()) return false;
  try {
    await invoke(name, args);
    return true;
  } catch {
    return false;
  }
}

export function on<T>(name: string, cb: (payload: T) => void): () => void {
  if (!bridgeAvailable()) return () => {};
  try {
    return listen<T>(name, cb);
  } catch {
    return () => {};
  }
}

export function note(text: string): void {
  void call("debug_note", { line: text });
}

// The label the shell gives a workspace window.
export const windowLabel = (ws: string) => "ws_" + ws.replace(/-/g, "_");
