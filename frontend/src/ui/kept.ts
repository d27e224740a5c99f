// What sync kept on this computer for the user to take back: versions of records that a
// newer change from another computer replaced ("Keep mine" sends one again), and the unsent
// changes of a workspace (or an area of one) this computer lost, offered back on Home once
// the access is back and listed in Settings whatever became of it.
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
}

export interface KeptUnsent {
  file: string;
  workspaceId: string;
  workspaceName: string;
  keptAt: number;
  changes: number;
}

// A file of kept changes as Settings lists it, whatever became of its workspace.
export interface KeptFile {
  file: string;
  workspaceId: string;
  workspaceName: string;
  // "workspace", or the area whose access was withdrawn ("contacts", "calendar", "financials", ...)
  area: string;
  keptAt: number;
  changes: number;
  // per kind of record: its words for the count, its plural, the count
  kinds: { kind: string; words: string; many: string; count: number }[];
  workspaceHere: boolean;
  canPutBack: boolean;
}

const AREA_WORDS: Record<string, string> = {
  contacts: "the contacts",
  funnel: "the deals",
  calendar: "the calendar",
  projects: "the projects",
  emails: "the filed e-mails",
  financials: "the money figures",
};

function dayText(ms: number): string {
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
}

// The sentence for a kept file, in pieces: texts of the program, and the workspace's name
// (outside text, shown isolated) as `{ name }`.
export type KeptPiece = string | { name: string };

export function keptFilePieces(f: KeptFile): KeptPiece[] {
  const verb = f.changes === 1 ? "was" : "were";
  const name = { name: f.workspaceName };
  const what: KeptPiece[] = f.area === "workspace" ? [name] : [`${AREA_WORDS[f.area] ?? f.area} of `, name];
  const lost = f.area === "workspace" ? "access to it was lost" : "access to them was withdrawn";
  const day = dayText(f.keptAt);
  const kinds = f.kinds.map((k) => `${k.count} ${k.words}`).join(", ");
  const pieces: KeptPiece[] = [`${counted(f.changes, "change")} to `, ...what, ` made on this computer ${verb} not sent before ${lost}${day ? ` (kept ${day})` : ""}: ${kinds}.`];
  if (!f.workspaceHere) pieces.push(" ", name, " is no longer on this computer.");
  return pieces;
}

export function keptFileText(f: KeptFile): string {
  return keptFilePieces(f)
    .map((p) => (typeof p === "string" ? p : p.name))
    .join("");
}

export const KEPT_EVENTS = ["sync-replaced-changed", "sync-unsent-changed", "sync-round-ended", "workspaces-changed"] as const;

// "a", "a and b", "a, b and c".
export function joinWords(words: readonly string[]): string {
  if (words.length <= 1) return words[0] ?? "";
  return `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`;
}

export function versionText(v: KeptVersion): string {
  const base = `Your change to ${v.label} made on this computer was replaced by a newer change from another computer.`;
  return v.fields.length > 0 ? `${base} Your version of ${joinWords(v.fields)} is kept here.` : `${base} Your version is kept here.`;
}

export function unsentText(u: KeptUnsent): string {
  const verb = u.changes === 1 ? "was" : "were";
  return `${counted(u.changes, "change")} to ${u.workspaceName} made on this computer ${verb} not sent before access to it was lost. You have access again.`;
}

export async function readKept(be: Backend): Promise<{ versions: KeptVersion[]; unsent: KeptUnsent[] }> {
  const list = async <T,>(name: string): Promise<T[]> => (be.has(name) ? ((await be.invoke<T[]>(name).catch(() => [])) ?? []) : []);
  const [versions, unsent] = await Promise.all([list<KeptVersion>("sync_replaced_list"), list<KeptUnsent>("sync_unsent_list")]);
  return { versions, unsent };
}
