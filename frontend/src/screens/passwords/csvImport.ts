// Reading another password manager's CSV export on this device: the table, the columns it
// names, its rows as import items and the filing of its folders into workspaces. Nothing of
// the file leaves the machine but the items handed to the vault.
import type { ImportItem } from "../../model/vault/credentials";
import { plural } from "../../ui/plural";

export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const TOO_LARGE = "That file is too large to import.";
export const NO_DATA_ROWS = "That file has no data rows.";

// Quotes, doubled quotes, CR, LF and CRLF; rows whose cells are all blank are dropped. A
// byte-order mark is dropped; a quote left open ends the table at that row.
export function parseCsv(input: string): string[][] {
  const text = input.charCodeAt(0) === 0xfeff ? input.slice(1) : input;
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  let quoteStartRow = 0;
  const endRow = () => {
    row.push(cell);
    cell = "";
    if (row.some((c) => c.trim() !== "")) rows.push(row);
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i++;
        } else quoted = false;
      } else cell += ch;
      continue;
    }
    if (ch === '"') {
      quoted = true;
      quoteStartRow = rows.length;
    } else if (ch === ",") {
      row.push(cell);
      cell = "";
    } else if (ch === "\n") endRow();
    else if (ch === "\r") {
      if (text[i + 1] === "\n") i++;
      endRow();
    } else cell += ch;
  }
  // An unterminated quote: the rows before the one it opened in stand, that row does not.
  if (quoted) return rows.slice(0, quoteStartRow);
  if (cell !== "" || row.length > 0) endRow();
  return rows;
}

export type Field = "website" | "username" | "password" | "notes" | "folder";
export const CANDIDATES: Record<Field, readonly string[]> = {
  website: ["url", "login_uri", "website", "web site", "origin", "uri", "web address"],
  username: ["username", "login_username", "user name", "email", "login", "user"],
  password: ["password", "login_password", "pass"],
  notes: ["notes", "note", "extra", "comments"],
  folder: ["grouping", "folder", "vault", "group", "category", "collection"],
};
export type Columns = Record<Field, number>;

export function detectColumns(header: string[]): Columns {
  const cells = header.map((h) => h.trim().toLowerCase());
  const pick = (f: Field) => {
    for (const c of CANDIDATES[f]) {
      const i = cells.indexOf(c);
      if (i >= 0) return i;
    }
    return -1;
  };
  return { website: pick("website"), username: pick("username"), password: pick("password"), notes: pick("notes"), folder: pick("folder") };
}

export function columnLabel(header: string[], i: number): string {
  const h = header[i]?.trim();
  return h ? h : `Column ${i + 1}`;
}

// The origin of a website cell, or none when it is blank or no address.
export function originOf(cell: string): string | null {
  const t = cell.trim();
  if (!t) return null;
  // Another scheme's address (ftp://, android://) is no website, not a host named "ftp".
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(t) && !/^https?:\/\//i.test(t)) return null;
  try {
    const u = new URL(/^https?:\/\//i.test(t) ? t : `https://${t}`);
    if (u.protocol !== "http:" && u.protocol !== "https:") return null;
    return u.origin;
  } catch {
    return null;
  }
}

export interface ParsedRow {
  item: ImportItem;
  folder: string;
}
export function rowsToItems(table: string[][], cols: Columns): { rows: ParsedRow[]; skipped: number } {
  const rows: ParsedRow[] = [];
  let skipped = 0;
  const cell = (r: string[], i: number) => (i >= 0 ? (r[i] ?? "").trim() : "");
  for (const r of table.slice(1)) {
    const origin = cols.website >= 0 ? originOf(r[cols.website] ?? "") : null;
    const password = cell(r, cols.password);
    if (!origin || !password) {
      skipped++;
      continue;
    }
    rows.push({ item: { origin, username: cell(r, cols.username), password, notes: cell(r, cols.notes) }, folder: cell(r, cols.folder) });
  }
  return { rows, skipped };
}

export interface WorkspaceChoice {
  id: string;
  name: string;
}
// Folder names by count, largest first.
export function folderCounts(rows: ParsedRow[]): { name: string; count: number }[] {
  const by = new Map<string, number>();
  for (const r of rows) if (r.folder) by.set(r.folder, (by.get(r.folder) ?? 0) + 1);
  return [...by.entries()].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count);
}

// A folder's default filing: a workspace of its name (its part before a backslash),
// ignoring case, else one whose name holds it or is held in it; else the dialog's choice.
export function defaultFolderChoice(folder: string, workspaces: WorkspaceChoice[]): string {
  const key = folder.toLowerCase().split("\\")[0].trim();
  if (!key) return "";
  const sorted = [...workspaces].sort((a, b) => a.name.localeCompare(b.name));
  const exact = sorted.find((w) => w.name.toLowerCase() === key);
  if (exact) return `ws:${exact.id}`;
  const near = sorted.find((w) => w.name.toLowerCase().includes(key) || key.includes(w.name.toLowerCase()));
  return near ? `ws:${near.id}` : "";
}

// The items to send: rows whose folder is filed somewhere carry their own destination.
export function itemsWithFolders(rows: ParsedRow[], choices: Record<string, string>, byFolder: boolean): { items: ImportItem[]; filed: number } {
  let filed = 0;
  const items = rows.map(({ item, folder }) => {
    const choice = byFolder && folder ? (choices[folder] ?? "") : "";
    if (choice.startsWith("ws:")) {
      filed++;
      return { ...item, scope: "workspace" as const, workspaceId: choice.slice(3) };
    }
    if (choice === "scope:personal" || choice === "scope:personal_xteam") {
      filed++;
      return { ...item, scope: choice.slice(6) as "personal" | "personal_xteam" };
    }
    return item;
  });
  return { items, filed };
}

export function readySummary(items: number, filed: number, skipped: number): string {
  let line = `${items} ${plural(items, "row")} ready`;
  if (filed > 0) line += ` - ${filed} filed by folder`;
  if (skipped > 0) line += ` - ${skipped} skipped (no website or password)`;
  return `${line}. Anything already in your vault is skipped automatically.`;
}

export function csvOutcome(imported: number, skipped: number): string {
  let line = `${imported} ${plural(imported, "password")} imported`;
  if (skipped > 0) line += ` - ${skipped} skipped (already saved, or rows missing a website or password)`;
  return `${line}.`;
}
