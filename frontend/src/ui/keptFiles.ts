// The files of kept changes as Settings lists them, whatever became of their workspace: apart
// from Home's offers so that only the settings screen loads them.
import { counted } from "./plural";

// A file of kept changes as Settings lists it, whatever became of its workspace.
export interface KeptFile {
  file: string;
  workspaceId: string;
  workspaceName: string;
  // "workspace", the area whose access was withdrawn ("contacts", "calendar", "financials", ...),
  // or "issued": a draft edit set aside when its invoice was issued on another computer
  area: string;
  // for "issued": the number the invoice was issued under, when known ("" otherwise)
  invoiceNumber?: string;
  keptAt: number;
  changes: number;
  // per kind of record: its words for the count, its plural, the count
  kinds: { kind: string; words: string; many: string; count: number }[];
  workspaceHere: boolean;
  // put back, and waiting for the server to take them (the file goes once it has)
  sending?: boolean;
  // how many of them the server had refused when they were kept (once put back: refused again)
  refused?: number;
  // how many of them met a newer change when put back, and are offered with "Keep mine"
  offered?: number;
  // how many of them the records on this computer hold as they stand
  heldHere?: number;
  // the records it holds, as [collection, id]
  records?: [string, string][];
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
  const issued = f.area === "issued";
  // An invoice by its number: two kept drafts of one workspace read apart.
  const invoice: KeptPiece[] = f.invoiceNumber ? ["invoice ", { name: f.invoiceNumber }, " of "] : ["an invoice of "];
  const what: KeptPiece[] = f.area === "workspace" ? [name] : issued ? [...invoice, name] : [`${AREA_WORDS[f.area] ?? f.area} of `, name];
  const lost = f.area === "workspace" ? "access to it was lost" : issued ? "it was issued on your other computer" : "access to them was withdrawn";
  const day = dayText(f.keptAt);
  const kinds = f.kinds.map((k) => `${k.count} ${k.words}`).join(", ");
  const pieces: KeptPiece[] = [`${counted(f.changes, "change")} to `, ...what, ` made on this computer ${verb} not sent before ${lost}${day ? ` (kept ${day})` : ""}: ${kinds}.`];
  const refused = f.refused ?? 0;
  if (refused > 0) pieces.push(refused >= f.changes ? (f.changes === 1 ? " The server refused it." : " The server refused them.") : ` The server refused ${refused} of them.`);
  if (!f.workspaceHere) pieces.push(" ", name, " is no longer on this computer.");
  const offered = Math.min(f.offered ?? 0, f.changes);
  if (offered > 0)
    pieces.push(
      offered >= f.changes
        ? f.changes === 1
          ? ' It was put back and met a newer change: "Keep mine" on Home sends it again.'
          : ' They were put back and met newer changes: "Keep mine" on Home sends them again.'
        : ` ${offered} of them met newer changes when put back: "Keep mine" on Home sends them again.`,
    );
  if (f.sending) pieces.push(offered > 0 ? " The others wait for the server to take them." : " They were put back and wait for the server to take them.");
  return pieces;
}
