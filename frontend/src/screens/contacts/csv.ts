// Contacts as CSV: the file the address book exports, and the reading of files other
// programs exported (encoding, readability, parsing, column guesses, conversion) for the
// import dialog. Pure logic; the dialogs call it.

import { guardCell, unguardCell } from "../../ui/csv";

/** The contact as the all-workspaces list gives it (the fields the export reads). */
export interface ExportContact {
  name: string;
  firstName: string | null;
  lastName: string | null;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  links: string | null;
  tags: string | null;
  dnd: boolean;
  workspaceName: string;
  notes: string | null;
}

export const EXPORT_FILE_NAME = "zorvane-contacts.csv";
export const EXPORT_HEADERS = [
  "First name",
  "Last name",
  "Role",
  "Company",
  "Email",
  "Phone",
  "Link",
  "Tags",
  "Do not email",
  "Workspace",
  "Notes",
] as const;

/** The string elements of a stored tags text; none when it is not a JSON array. */
export function tagList(tags: string | null): string[] {
  if (tags == null) return [];
  try {
    const parsed: unknown = JSON.parse(tags);
    return Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === "string") : [];
  } catch {
    return [];
  }
}

/** One field, always in double quotes; a cell a spreadsheet would run as a formula gets a leading apostrophe. */
export function quotedField(value: string | null): string {
  return '"' + guardCell(value).replace(/"/g, '""') + '"';
}

export function buildContactsCsv(contacts: readonly ExportContact[]): string {
  const lines = [EXPORT_HEADERS.join(",")];
  for (const c of contacts) {
    lines.push(
      [
        c.firstName ?? c.name,
        c.lastName,
        c.role,
        c.company,
        c.email,
        c.phone,
        c.links,
        tagList(c.tags).join("; "),
        c.dnd ? "yes" : "no",
        c.workspaceName,
        c.notes,
      ]
        .map(quotedField)
        .join(","),
    );
  }
  return lines.join("\r\n");
}

// ---- reading a file --------------------------------------------------------------------

export const MAX_IMPORT_BYTES = 20 * 1024 * 1024;

export function tooLargeText(name: string): string {
  return `${name} is too large to import.`;
}
export function unreadableText(name: string): string {
  return `"${name}" doesn't look like a CSV file - much of it isn't readable text. Export or save your contacts as CSV (UTF-8) and choose that file.`;
}
export function noRowsText(name: string): string {
  return `"${name}" has no rows to import.`;
}

export type CsvEncoding = "utf-8" | "utf-16le" | "utf-16be";

export function sniffEncoding(bytes: Uint8Array): CsvEncoding {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return "utf-16le";
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return "utf-16be";
  const n = Math.floor(Math.min(bytes.length, 4096) / 2);
  if (n >= 8) {
    let z0 = 0;
    let z1 = 0;
    for (let i = 0; i < n; i++) {
      if (bytes[2 * i] === 0) z0++;
      if (bytes[2 * i + 1] === 0) z1++;
    }
    if (z1 > 0.4 * n && z0 < 0.05 * n) return "utf-16le";
    if (z0 > 0.4 * n && z1 < 0.05 * n) return "utf-16be";
  }
  return "utf-8";
}

export function decodeBytes(bytes: Uint8Array): string {
  const encoding = sniffEncoding(bytes);
  // The decoder drops a byte-order mark of its own encoding; bad sequences become U+FFFD.
  return new TextDecoder(encoding, { fatal: false, ignoreBOM: false }).decode(bytes);
}

function unreadable(code: number): boolean {
  return (code < 32 && code !== 9 && code !== 10 && code !== 13) || (code >= 127 && code <= 159) || code === 0xfffd;
}

export function unreadableShare(text: string): number {
  if (text.length === 0) return 0;
  let bad = 0;
  for (let i = 0; i < text.length; i++) if (unreadable(text.charCodeAt(i))) bad++;
  return bad / text.length;
}

export function stripControls(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g, "");
}

/** Rows of cells; rows whose cells are all blank are left out. One pass, no backtracking. */
export function parseCsv(input: string): string[][] {
  const text = input.startsWith("\ufeff") ? input.slice(1) : input;
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  const endRow = () => {
    row.push(field);
    field = "";
    if (row.some((c) => c.trim() !== "")) rows.push(row);
    row = [];
  };
  // Plain runs are copied as slices; only quotes, commas and line breaks are looked at.
  const n = text.length;
  let i = 0;
  while (i < n) {
    if (quoted) {
      const q = text.indexOf('"', i);
      if (q < 0) {
        field += text.slice(i);
        break;
      }
      field += text.slice(i, q);
      if (text.charCodeAt(q + 1) === 34) {
        field += '"';
        i = q + 2;
      } else {
        quoted = false;
        i = q + 1;
      }
      continue;
    }
    let j = i;
    for (; j < n; j++) {
      const c = text.charCodeAt(j);
      if (c === 34 || c === 44 || c === 10 || c === 13) break;
    }
    field += text.slice(i, j);
    if (j >= n) break;
    const c = text.charCodeAt(j);
    i = j + 1;
    if (c === 34) {
      quoted = true;
    } else if (c === 44) {
      row.push(field);
      field = "";
    } else {
      if (c === 13 && text.charCodeAt(i) === 10) i++;
      endRow();
    }
  }
  if (field !== "" || row.length > 0) endRow();
  return rows;
}

export type ReadResult = { ok: true; rows: string[][] } | { ok: false; error: string };

/** The whole reading of a chosen file, up to its rows, or the text to show. */
export function readCsvBytes(name: string, bytes: Uint8Array): ReadResult {
  if (bytes.length > MAX_IMPORT_BYTES) return { ok: false, error: tooLargeText(name) };
  const text = decodeBytes(bytes);
  if (unreadableShare(text) > 0.25) return { ok: false, error: unreadableText(name) };
  const rows = parseCsv(stripControls(text));
  if (rows.length === 0) return { ok: false, error: noRowsText(name) };
  return { ok: true, rows };
}

// ---- matching columns --------------------------------------------------------------------

export type ContactField =
  | "firstName"
  | "lastName"
  | "fullName"
  | "role"
  | "company"
  | "email"
  | "phone"
  | "links"
  | "tags"
  | "notes"
  | "dnd";

export const FIELD_LABELS: ReadonlyArray<readonly [ContactField, string]> = [
  ["firstName", "First name"],
  ["lastName", "Last name"],
  ["fullName", "Full name (auto-split)"],
  ["role", "Role"],
  ["company", "Company"],
  ["email", "Email"],
  ["phone", "Phone"],
  ["links", "Link"],
  ["tags", "Tags"],
  ["notes", "Notes"],
  ["dnd", "Do not email"],
];
export const SKIP_LABEL = "Skip this column";

const HEADER_FORMS: Record<ContactField, readonly string[]> = {
  firstName: ["firstname", "first", "forename", "givenname"],
  lastName: ["lastname", "last", "surname", "familyname"],
  fullName: ["name", "fullname", "contact", "contactname"],
  role: ["role", "jobtitle", "title", "position"],
  company: ["company", "organisation", "organization", "org", "business"],
  email: ["email", "emailaddress", "mail"],
  phone: ["phone", "phonenumber", "mobile", "tel", "telephone", "cell"],
  links: ["link", "links", "website", "url", "linkedin", "web"],
  tags: ["tags", "tag", "labels", "groups"],
  notes: ["notes", "note", "comments", "description"],
  dnd: ["donotemail", "dnd", "unsubscribed", "optout"],
};

export function guessField(header: string): ContactField | null {
  const key = header.toLowerCase().replace(/[^a-z]/g, "");
  for (const [field] of FIELD_LABELS) if (HEADER_FORMS[field].includes(key)) return field;
  return null;
}

export function firstRowIsHeaders(rows: readonly string[][]): boolean {
  return rows.length > 0 && rows[0].filter((c) => guessField(c) !== null).length >= 2;
}

/** Per column, the field it starts matched to (null: skipped). */
export function initialMatching(rows: readonly string[][], headers: boolean): (ContactField | null)[] {
  const width = rows.reduce((w, r) => Math.max(w, r.length), 0);
  const taken = new Set<ContactField>();
  const out: (ContactField | null)[] = [];
  for (let col = 0; col < width; col++) {
    const guess = headers ? guessField(rows[0][col] ?? "") : null;
    if (guess && !taken.has(guess)) {
      taken.add(guess);
      out.push(guess);
    } else {
      out.push(null);
    }
  }
  return out;
}

/** Gives `field` to `col`, taking it from any other column. */
export function rematch(matching: readonly (ContactField | null)[], col: number, field: ContactField | null) {
  return matching.map((f, i) => (i === col ? field : f === field && field !== null ? null : f));
}

export function hasNameColumn(matching: readonly (ContactField | null)[]): boolean {
  return matching.some((f) => f === "firstName" || f === "fullName" || f === "email");
}

// ---- converting rows ------------------------------------------------------------------

export interface ImportRow {
  firstName: string;
  lastName: string;
  role: string | null;
  company: string | null;
  email: string | null;
  phone: string | null;
  links: string | null;
  notes: string | null;
  tags: string | null;
  dnd: boolean;
  problem: "empty" | "duplicate" | null;
}

export function convertRow(
  row: readonly string[],
  matching: readonly (ContactField | null)[],
  known: ReadonlySet<string>,
  importDuplicates: boolean,
): ImportRow {
  const value = (field: ContactField): string => {
    const col = matching.indexOf(field);
    if (col < 0) return "";
    const cell = unguardCell(row[col] ?? "").trim();
    if (field === "notes") return cell.replace(/\r\n?/g, "\n");
    return cell.replace(/\s*[\t\r\n]+\s*/g, " ");
  };
  const orNone = (v: string) => (v === "" ? null : v);
  let firstName = value("firstName");
  let lastName = value("lastName");
  const full = value("fullName");
  if (firstName === "" && lastName === "" && full !== "") {
    const cut = full.lastIndexOf(" ");
    if (cut > 0) {
      firstName = full.slice(0, cut).trim();
      lastName = full.slice(cut + 1).trim();
    } else {
      firstName = full;
    }
  }
  const email = orNone(value("email"));
  if (firstName === "" && lastName === "" && email) firstName = email.split("@")[0];
  const pieces = value("tags")
    .split(/[,;]/)
    .map((t) => t.trim())
    .filter((t) => t !== "");
  const dnd = ["yes", "y", "true", "1", "x"].includes(value("dnd").toLowerCase());
  let problem: ImportRow["problem"] = null;
  if (firstName === "" && lastName === "") problem = "empty";
  else if (!importDuplicates && email && known.has(email.toLowerCase())) problem = "duplicate";
  return {
    firstName,
    lastName,
    role: orNone(value("role")),
    company: orNone(value("company")),
    email,
    phone: orNone(value("phone")),
    links: orNone(value("links")),
    notes: orNone(value("notes")),
    tags: pieces.length > 0 ? JSON.stringify(pieces) : null,
    dnd,
    problem,
  };
}

// ---- importing --------------------------------------------------------------------------

export type SaveContact = (input: Record<string, unknown>) => Promise<unknown>;

export type ImportOutcome = { saved: number; total: number; error: string | null };

/** Saves the ready rows one at a time; a failure stops the import, the rows saved stay. */
export async function importRows(
  workspaceId: string,
  rows: readonly ImportRow[],
  save: SaveContact,
  progress: (done: number, total: number) => void = () => {},
): Promise<ImportOutcome> {
  const ready = rows.filter((r) => r.problem === null);
  let saved = 0;
  for (const r of ready) {
    try {
      await save({
        workspaceId,
        firstName: r.firstName,
        lastName: r.lastName,
        role: r.role,
        company: r.company,
        email: r.email,
        phone: r.phone,
        links: r.links,
        notes: r.notes,
        tags: r.tags,
        dnd: r.dnd,
      });
    } catch (e) {
      return { saved, total: ready.length, error: e instanceof Error ? e.message : String(e) };
    }
    saved++;
    progress(saved, ready.length);
  }
  return { saved, total: ready.length, error: null };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function importSummaryText(outcome: ImportOutcome, skipped: number): string {
  if (outcome.error !== null) return `Imported ${outcome.saved} of ${outcome.total} - ${outcome.error}`;
  let text = `Imported ${plural(outcome.saved, "contact")}`;
  if (skipped > 0) text += ` ${plural(skipped, "row")} skipped (empty or already here).`;
  return text;
}
