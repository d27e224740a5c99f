// Asking before a local change of an imported calendar event (or of one of ours whose
// provider copy has guests) also goes to Google Calendar or Outlook, and queuing what the
// user agreed to. The pure parts (candidates, changed fields, guests, wording) and the two
// flows, after-update and remove, take the question as a function so that any screen can
// show it; the hook below chains the questions one at a time.
import { useCallback, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { isImported, type CalendarEntry } from "../calendar/logic";
import type { ExtcalStatus } from "./extcal";

export type WritebackField = "title" | "start" | "end" | "all_day";
export type WritebackAction = "update" | "delete";
export type WritebackAnswer = "yes" | "no" | "cancel";

// The entry as the consent needs it: what the calendar and the boards hold.
export type ConsentEntry = Pick<
  CalendarEntry,
  "id" | "workspaceId" | "title" | "startUnix" | "endUnix" | "allDay" | "createdBy" | "attendeeEmails" | "externalOrigin" |
  "externalProvider" | "isOrganizer" | "occurrenceUnix"
>;

export interface WritebackQuestion {
  action: WritebackAction;
  title: string;
  text: string;
  // Deletes offer Cancel besides Yes and No.
  cancellable: boolean;
}
export interface AskedAnswer {
  answer: WritebackAnswer;
  remember: boolean;
}
export type Ask = (q: WritebackQuestion) => Promise<AskedAnswer>;

export const isWritebackCandidate = (e: ConsentEntry) => isImported(e as CalendarEntry);

// The consentable fields an edit changed: the title (trimmed), or the three of the time
// together; none when the new times are not both known.
export function changedFields(
  before: Pick<ConsentEntry, "title" | "startUnix" | "endUnix" | "allDay">,
  after: { title?: string | null; startUnix?: number | null; endUnix?: number | null; allDay?: boolean | null },
): WritebackField[] {
  if (after.startUnix == null || after.endUnix == null) return [];
  const out: WritebackField[] = [];
  if ((before.title ?? "").trim() !== (after.title ?? "").trim()) out.push("title");
  if (before.startUnix !== after.startUnix || before.endUnix !== after.endUnix || !!before.allDay !== !!after.allDay)
    out.push("start", "end", "all_day");
  return out;
}

// Whether someone besides the user is on the event's guest list.
export function hasOtherGuests(list: unknown, accountEmail: string | null): boolean {
  if (list == null) return false;
  let items: unknown = list;
  if (typeof list === "string") {
    if (list === "") return false;
    try {
      items = JSON.parse(list);
    } catch {
      return true;
    }
  }
  if (!Array.isArray(items)) return true;
  if (items.length === 0) return false;
  const me = (accountEmail ?? "").trim().toLowerCase();
  if (!me.includes("@")) return true;
  return items.some((g) => {
    if (typeof g !== "string") return true;
    const a = g.trim().toLowerCase();
    return a === "" || a === "(series)" || a !== me;
  });
}

export const providerDisplayName = (provider: string | null | undefined) => (provider === "google" ? "Google Calendar" : "Outlook");

export function writebackWording(action: WritebackAction, provider: string | null | undefined, guests: boolean): WritebackQuestion {
  const p = providerDisplayName(provider);
  const del = action === "delete";
  const title = guests ? `${del ? "Delete" : "Update"} in ${p} for everyone?` : `${del ? "Delete" : "Update"} in ${p} too?`;
  let text: string;
  if (guests && del)
    text = `If you say Yes, this entry will be deleted in ${p} and all stakeholders will receive a cancellation email from ${p}. Click No (default) to remove it from Zorvane only.`;
  else if (guests)
    text = `If you say Yes, this entry will be updated in ${p} and all stakeholders will receive an email from ${p} with the changes. Click No (default) to keep the change local.`;
  else if (del)
    text = `If you say Yes, this entry will also be deleted in ${p}. No one else is invited, so no emails are sent. Click No (default) to remove it from Zorvane only.`;
  else
    text = `If you say Yes, this entry will also be updated in ${p}. No one else is invited, so no emails are sent. Click No (default) to keep the change local.`;
  return { action, title, text, cancellable: del };
}

// The debug line before a question: counts only, never an address.
export function promptNote(e: ConsentEntry, guests: boolean, accountEmail: string | null): string {
  const n = Array.isArray(e.attendeeEmails) ? e.attendeeEmails.length : 0;
  return `CAL-WB: prompt for ${e.id} - ${e.externalProvider ?? ""} ${guests ? "for everyone" : "too"}: list=${n} guest(s) me=${accountEmail ? "known" : "unknown"}`;
}

export interface Decision {
  answer: WritebackAnswer;
  asked: boolean;
}

const quietly = async <T,>(p: Promise<T>): Promise<T | undefined> => p.catch(() => undefined);

// Whether the change goes to the provider: stays local, always yes, or the user's answer.
export async function decideWriteback(be: Backend, e: ConsentEntry, action: WritebackAction, ask: Ask): Promise<Decision> {
  const local: Decision = { answer: "no", asked: false };
  try {
    if (!isWritebackCandidate(e) || !e.workspaceId || e.occurrenceUnix != null || e.isOrganizer === false) return local;
    const session = be.has("sync_session")
      ? await quietly(be.invoke<{ accountId?: unknown } | null>("sync_session"))
      : undefined;
    const me = typeof session?.accountId === "string" ? session.accountId : null;
    if (!me || me !== e.createdBy) return local;
    if (!be.has("extcal_status")) return local;
    const status = await quietly(be.invoke<ExtcalStatus>("extcal_status", { workspaceId: e.workspaceId }));
    if (!status || status.status !== "connected" || !status.provider || status.provider !== e.externalProvider) return local;
    if (status.writeback === "never") return local;
    if (status.writeback === "always") return { answer: "yes", asked: false };
    const guests = hasOtherGuests(e.attendeeEmails, status.accountEmail);
    if (be.has("debug_note")) void quietly(be.invoke("debug_note", { line: promptNote(e, guests, status.accountEmail) }));
    const got = await ask(writebackWording(action, e.externalProvider, guests));
    if (got.remember && got.answer !== "cancel" && be.has("extcal_set_writeback_pref"))
      await quietly(be.invoke("extcal_set_writeback_pref", { workspaceId: e.workspaceId, pref: got.answer === "yes" ? "always" : "never" }));
    return { answer: got.answer, asked: true };
  } catch {
    return local;
  }
}

const syncSoon = (be: Backend, workspaceId: string | null) => {
  if (workspaceId && be.has("extcal_sync_now")) void quietly(be.invoke("extcal_sync_now", { workspaceId }));
};

// After a local edit was saved: queue the agreed fields against the entry as it was, or
// take back a waiting change of those fields when the user said No.
export async function writebackAfterUpdate(be: Backend, before: ConsentEntry, fields: WritebackField[], ask: Ask): Promise<void> {
  if (fields.length === 0 || !isWritebackCandidate(before)) return;
  const d = await decideWriteback(be, before, "update", ask);
  if (d.answer !== "yes") {
    if (d.asked) await quietly(be.invoke("extcal_writeback_withdraw", { entryId: before.id, fields }));
    return;
  }
  const queued = await quietly(
    be.invoke<boolean>("extcal_writeback_queue", {
      entryId: before.id,
      action: "update",
      fields,
      base: { title: before.title, startUnix: before.startUnix, endUnix: before.endUnix, allDay: !!before.allDay },
    }),
  );
  if (queued === true) syncSoon(be, before.workspaceId);
}

// A delete: Cancel keeps the entry (false); Yes queues the provider's delete first; a local
// delete that fails takes the queued one back and passes its failure on.
export async function writebackRemove(be: Backend, e: ConsentEntry | null, deleteLocally: () => Promise<void>, ask: Ask): Promise<boolean> {
  let queued = false;
  if (e && isWritebackCandidate(e)) {
    const d = await decideWriteback(be, e, "delete", ask);
    if (d.answer === "cancel") return false;
    if (d.answer === "yes")
      queued = (await quietly(be.invoke<boolean>("extcal_writeback_queue", { entryId: e.id, action: "delete", fields: [] }))) === true;
  }
  try {
    await deleteLocally();
  } catch (err) {
    if (queued && e) await quietly(be.invoke("extcal_writeback_cancel", { entryId: e.id }));
    throw err;
  }
  if (queued && e) syncSoon(be, e.workspaceId);
  return true;
}

export interface OpenQuestion extends WritebackQuestion {
  seq: number;
  answer(a: AskedAnswer): void;
}

export interface WritebackConsent {
  question: OpenQuestion | null;
  afterUpdate(before: ConsentEntry | null | undefined, fields: WritebackField[]): Promise<void>;
  remove(e: ConsentEntry | null | undefined, deleteLocally: () => Promise<void>): Promise<boolean>;
}

// One question at a time: each request waits for the one before it.
export function useWritebackConsent(be: Backend): WritebackConsent {
  const [question, setQuestion] = useState<OpenQuestion | null>(null);
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const seq = useRef(0);
  const ask = useCallback<Ask>(
    (q) =>
      new Promise<AskedAnswer>((resolve) => {
        let done = false;
        const n = ++seq.current;
        setQuestion({
          ...q,
          seq: n,
          answer: (a) => {
            if (done) return;
            done = true;
            setQuestion((cur) => (cur?.seq === n ? null : cur));
            resolve(a);
          },
        });
      }),
    [],
  );
  const queue = useCallback(<T,>(work: () => Promise<T>): Promise<T> => {
    const next = chain.current.then(work, work);
    chain.current = next.catch(() => undefined);
    return next;
  }, []);
  const afterUpdate = useCallback(
    (before: ConsentEntry | null | undefined, fields: WritebackField[]) =>
      before ? queue(() => writebackAfterUpdate(be, before, fields, ask)) : Promise.resolve(),
    [be, ask, queue],
  );
  const remove = useCallback(
    (e: ConsentEntry | null | undefined, deleteLocally: () => Promise<void>) =>
      queue(() => writebackRemove(be, e ?? null, deleteLocally, ask)),
    [be, ask, queue],
  );
  return { question, afterUpdate, remove };
}
