// The server's refusals of the user's changes, as the screens hear them: a form that saved a
// record sends it at once and hears whether the server refused it, so that it can say so
// and keep what was typed rather than close as if the change had gone.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";

export const CHANGES_REFUSED_EVENT = "sync-changes-refused";

// One refused change, as the backend tells it (the event) and lists it (sync_refused_list).
export interface RefusedChange {
  collection: string;
  id: string;
  workspaceId: string | null;
  label: string;
  reason: string;
  // the reason as the user reads it: "you no longer have access", ...
  words: string;
}

export function refusedText(words: string): string {
  return `The server refused it: ${words}.`;
}

// Where a refused change waits, for the form that made it.
export const KEPT_WAITING_TEXT = "It is saved on this computer and waits in Settings › Kept changes.";

// What a form says of its record's refusal.
export const refusalNotice = (r: RefusedChange): string => `${refusedText(r.words)} ${KEPT_WAITING_TEXT}`;

// A record a form saved: a row of one synced collection.
export interface SavedRecord {
  collection: string;
  id: string;
}

const named = (list: unknown, records: readonly SavedRecord[]): RefusedChange | null => {
  if (!Array.isArray(list)) return null;
  return (list as RefusedChange[]).find((r) => r && records.some((s) => r.collection === s.collection && r.id === s.id)) ?? null;
};

// Sends the outbox now and answers the refusal of that record, or null when the server took
// it, or when it could not be sent now (offline: the change waits and is sent later; a
// refusal then is told and listed in Settings › Kept changes).
export function sendAndHearRefusal(be: Backend, collection: string, id: string): Promise<RefusedChange | null> {
  return sendAndHearRefusalOf(be, [{ collection, id }]);
}

// The same for a save that wrote several records (an invoice and its lines): the first
// of them refused.
export async function sendAndHearRefusalOf(be: Backend, records: readonly SavedRecord[]): Promise<RefusedChange | null> {
  if (!be.has("sync_push") || records.length === 0) return null;
  let heard: RefusedChange | null = null;
  const off = bridgeAvailable()
    ? listen<unknown>(CHANGES_REFUSED_EVENT, (list) => {
        heard = heard ?? named(list, records);
      })
    : () => {};
  try {
    await be.invoke("sync_push");
  } catch {
    return null;
  } finally {
    off();
  }
  if (heard) return heard;
  // A refusal told before this push (another one's answer) still waits in the list.
  if (!be.has("sync_refused_list")) return null;
  return named(await be.invoke<unknown>("sync_refused_list").catch(() => []), records);
}

// For an editor that saves one record and closes: hears the server's refusal of what it
// saved, keeps the id of a new record it made (saving again edits that one rather than
// making another) and the words it says; both are forgotten when another record is opened.
export function useRefusal(be: Backend, collection: string, opened: unknown) {
  const [savedId, setSavedId] = useState<string | null>(null);
  const [told, setTold] = useState<string | null>(null);
  useEffect(() => {
    setSavedId(null);
    setTold(null);
  }, [opened]);
  // Sends the record now: true when the editor may close (or clear), false when it was refused.
  const heard = async (id: string | null, made: boolean): Promise<boolean> => {
    setTold(null);
    const refused = id ? await sendAndHearRefusal(be, collection, id) : null;
    // Taken, the record is done with: the next new one is made afresh.
    if (!refused) {
      setSavedId(null);
      return true;
    }
    if (made) setSavedId(id);
    setTold(refusalNotice(refused));
    return false;
  };
  return { savedId, told, heard };
}
