// A sign-up consent record that could not reach the server waits in local storage, tied
// to the account it belongs to, until one delivery succeeds.
import type { Backend } from "../../bridge/commands";

export const PENDING_CONSENTS_KEY = "zorvane.pendingConsents";

export interface PendingConsents {
  accountId: string;
  payload: unknown;
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function storage(): Store | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function keepPendingConsents(accountId: string, payload: unknown, store: Store | null = storage()): void {
  try {
    store?.setItem(PENDING_CONSENTS_KEY, JSON.stringify({ accountId, payload } satisfies PendingConsents));
  } catch {
    // nowhere to keep it; the record is lost, the sign-up stands
  }
}

export function readPendingConsents(store: Store | null = storage()): PendingConsents | null {
  let raw: string | null = null;
  try {
    raw = store?.getItem(PENDING_CONSENTS_KEY) ?? null;
  } catch {
    return null;
  }
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    if (v && typeof v === "object" && typeof (v as PendingConsents).accountId === "string" && "payload" in v) {
      return v as PendingConsents;
    }
  } catch {
    // unreadable: treated as absent below
  }
  return null;
}

function drop(store: Store | null) {
  try {
    store?.removeItem(PENDING_CONSENTS_KEY);
  } catch {
    // nothing more to do
  }
}

// Sends the waiting record when it belongs to the signed-in account. A record of another
// account, or one that cannot be read, is dropped; a failed delivery keeps it.
export async function deliverPendingConsents(be: Backend, accountId: string, store: Store | null = storage()): Promise<void> {
  let raw: string | null = null;
  try {
    raw = store?.getItem(PENDING_CONSENTS_KEY) ?? null;
  } catch {
    return;
  }
  if (raw === null) return;
  const pending = readPendingConsents(store);
  if (!pending || pending.accountId !== accountId) {
    drop(store);
    return;
  }
  if (!be.has("consents_set")) return;
  try {
    await be.invoke("consents_set", { payload: pending.payload });
    drop(store);
  } catch {
    // tried again the next time the shell shows
  }
}

export interface ConsentToggles {
  onboarding: boolean;
  marketing: boolean;
}

// A missing entry or a missing `granted` counts as not granted.
export function consentToggles(reply: unknown): ConsentToggles {
  const all = reply && typeof reply === "object" ? (reply as { consents?: unknown }).consents : undefined;
  const granted = (name: string) => {
    const entry = all && typeof all === "object" ? (all as Record<string, unknown>)[name] : undefined;
    return !!entry && typeof entry === "object" && (entry as { granted?: unknown }).granted === true;
  };
  return { onboarding: granted("onboarding"), marketing: granted("marketing") };
}
