// What sync kept on this computer for the user to take back: versions of records that a
// newer change from another computer replaced ("Keep mine" sends one again), and the unsent
// changes of a workspace (or an area of one) this computer lost, offered back on Home once
// the access is back (Settings lists their files whatever became of them: keptFiles.ts).
import type { Backend } from "../bridge/commands";
import { counted } from "./plural";

export interface KeptVersion {
  collection: string;
  id: string;
  label: string;
  workspaceId: string | null;
  fields: string[];
  replacedAt: number;
  until: number;
  // what stands is this computer's own newer change, which a change put back met
  newerHere?: boolean;
  // records offered in this one offer (a draft's lines with their invoice): its Keep mine
  // and Dismiss act on them too, and `fields` names what was lost of them
  with?: [string, string][];
}

export interface KeptUnsent {
  file: string;
  workspaceId: string;
  workspaceName: string;
  keptAt: number;
  changes: number;
  // how many of them the server refused when they were last sent
  refused?: number;
  // how many of them the records on this computer hold as they stand (put back, refused again)
  heldHere?: number;
}

// A file is offered once its workspace is here and its area open again: records a backfill
// brought in a round that is otherwise quiet say so with "sync-applied" alone, and a role
// read again with "memberships-changed".
export const KEPT_EVENTS = [
  "sync-replaced-changed",
  "sync-unsent-changed",
  "sync-round-ended",
  "workspaces-changed",
  "sync-applied",
  "memberships-changed",
] as const;

// "a", "a and b", "a, b and c".
export function joinWords(words: readonly string[]): string {
  if (words.length <= 1) return words[0] ?? "";
  return `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`;
}

export function versionText(v: KeptVersion): string {
  const base = v.newerHere
    ? `Your kept change to ${v.label} was put back over a newer change made on this computer, which stands.`
    : `Your change to ${v.label} made on this computer was replaced by a newer change from another computer.`;
  const yours = v.newerHere ? "Your kept version" : "Your version";
  return `${base} ${yours}${v.fields.length > 0 ? ` of ${joinWords(v.fields)}` : ""} is kept here.`;
}

export function unsentText(u: KeptUnsent): string {
  const verb = u.changes === 1 ? "was" : "were";
  const kept = `${counted(u.changes, "change")} to ${u.workspaceName} made on this computer ${verb} not sent before access to it was lost.`;
  const refused = u.refused ?? 0;
  if (refused <= 0) return `${kept} You have access again.`;
  // Put back and refused again (or refused before they were kept): the access is not known to be back.
  const which = refused >= u.changes ? (u.changes === 1 ? "it" : "them") : `${refused} of them`;
  return `${kept} The server refused ${which} when last sent.`;
}

// What discarding a file of kept changes loses: nothing of what the records here hold too.
export function discardText(f: { changes: number; heldHere?: number }): string {
  const held = Math.min(f.heldHere ?? 0, f.changes);
  const gone = "once discarded, they cannot be had back.";
  if (held <= 0) return `They are nowhere else: ${gone}`;
  if (held >= f.changes)
    return f.changes === 1
      ? "The record on this computer holds it too: discarding the file leaves the record as it is."
      : "The records on this computer hold them too: discarding the file leaves the records as they are.";
  return `The records on this computer hold ${held} of them too; the others are nowhere else: ${gone}`;
}

export async function readKept(be: Backend): Promise<{ versions: KeptVersion[]; unsent: KeptUnsent[] }> {
  const list = async <T,>(name: string): Promise<T[]> => (be.has(name) ? ((await be.invoke<T[]>(name).catch(() => [])) ?? []) : []);
  const [versions, unsent] = await Promise.all([list<KeptVersion>("sync_replaced_list"), list<KeptUnsent>("sync_unsent_list")]);
  return { versions, unsent };
}
