// The Files screen's rules, apart from React: file types, sizes and dates, sorting and
// filtering, selection, the drag threshold, which menu entries apply, transfer rows, the
// folder-download texts and the no-access test.

export interface FolderEntry {
  id: string;
  name: string;
  workspaceId?: string;
  updatedAt?: string | number | null;
}

export interface FileEntry {
  id: string;
  name: string;
  size?: number;
  updatedAt?: string | number | null;
  version?: number;
  starred?: boolean;
  lockOwner?: string | null;
  lockExpiresAt?: string | number | null;
}

export interface FileType {
  label: string;
  code: string;
  colour: string;
}

const TYPES: [string[], string, string | null, string][] = [
  [["pdf"], "PDF document", "PDF", "#c94342"],
  [["doc", "docx"], "Word document", "DOC", "#3b6fd4"],
  [["rtf"], "Rich text", "RTF", "#3b6fd4"],
  [["odt"], "Document", "ODT", "#3b6fd4"],
  [["xls", "xlsx"], "Excel spreadsheet", "XLS", "#1a8248"],
  [["csv"], "CSV file", "CSV", "#1a8248"],
  [["ods"], "Spreadsheet", "ODS", "#1a8248"],
  [["ppt", "pptx"], "Presentation", "PPT", "#aa5d23"],
  [["jpg", "jpeg"], "JPEG image", "JPG", "#8055e2"],
  [["png"], "PNG image", "PNG", "#0b7d8b"],
  [["gif"], "GIF image", "GIF", "#8055e2"],
  [["webp"], "WebP image", "WEBP", "#8055e2"],
  [["svg"], "SVG image", "SVG", "#8055e2"],
  [["heic"], "Image", "HEIC", "#0b7d8b"],
  [["mp4"], "MP4 video", "MP4", "#c53f73"],
  [["mov", "avi", "mkv", "webm"], "Video", null, "#c53f73"],
  [["mp3", "wav"], "Audio", null, "#0b7d8b"],
  [["zip", "rar", "7z"], "Archive", null, "#8a6d34"],
  [["txt"], "Text file", "TXT", "#61617a"],
  [["md"], "Markdown", "MD", "#61617a"],
  [["json"], "JSON file", "JSON", "#61617a"],
  [["fig"], "Figma file", "FIG", "#8f4ee0"],
  [["exe"], "Application", "EXE", "#61617a"],
  [["msi"], "Installer", "MSI", "#61617a"],
];

export function typeKey(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function fileType(name: string): FileType {
  const key = typeKey(name);
  if (key === "") return { label: "File", code: "?", colour: "#707086" };
  for (const [keys, label, code, colour] of TYPES) {
    if (keys.includes(key)) return { label, code: code ?? key.toUpperCase(), colour };
  }
  return { label: `${key.toUpperCase()} file`, code: key.slice(0, 4).toUpperCase(), colour: "#707086" };
}

const IMAGE_KEYS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico"];
export function isImage(name: string): boolean {
  return IMAGE_KEYS.includes(typeKey(name));
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${Math.max(0, Math.floor(bytes))} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v).toString()} ${units[i]}`;
}

export function formatDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === "") return "—";
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return "—";
  return d.toLocaleDateString(undefined, { day: "2-digit", month: "short", year: "numeric" });
}

export type SortKey = "name" | "modified" | "size" | "type";
export interface Sort {
  key: SortKey;
  asc: boolean;
}

// Sorts by a key computed once per item; equal keys keep their order, and a descending
// sort is the ascending one reversed.
function sortedBy<T>(items: T[], key: (v: T) => string | number, asc: boolean): T[] {
  const keyed = items.map((v, i) => ({ v, i, k: key(v) }));
  keyed.sort((a, b) => (a.k < b.k ? -1 : a.k > b.k ? 1 : a.i - b.i));
  const out = keyed.map((x) => x.v);
  return asc ? out : out.reverse();
}

const dateValue = (v: string | number | null | undefined) => (v === null || v === undefined ? "" : String(v));

export function matches(name: string, search: string): boolean {
  const s = search.trim().toLowerCase();
  return s === "" || name.toLowerCase().includes(s);
}

function filtered<T extends { name: string }>(items: T[], search: string): T[] {
  const s = search.trim().toLowerCase();
  return s === "" ? items : items.filter((f) => f.name.toLowerCase().includes(s));
}

export function shownFolders(folders: FolderEntry[], search: string, sort: Sort): FolderEntry[] {
  const kept = filtered(folders, search);
  return sort.key === "modified"
    ? sortedBy(kept, (f) => dateValue(f.updatedAt), sort.asc)
    : sortedBy(kept, (f) => f.name.toLowerCase(), sort.asc);
}

export function shownFiles(files: FileEntry[], search: string, sort: Sort): FileEntry[] {
  const kept = filtered(files, search);
  const key: Record<SortKey, (f: FileEntry) => string | number> = {
    size: (f) => f.size ?? 0,
    modified: (f) => dateValue(f.updatedAt),
    type: (f) => fileType(f.name).label,
    name: (f) => f.name.toLowerCase(),
  };
  return sortedBy(kept, key[sort.key], sort.asc);
}

// ---- selection ---------------------------------------------------------------------------------

export interface Selection {
  ids: Set<string>;
  anchor: string | null;
}

export function clickSelect(sel: Selection, id: string, order: string[], mods: { ctrl: boolean; shift: boolean }): Selection {
  if (mods.shift && sel.anchor !== null) {
    const a = order.indexOf(sel.anchor);
    const b = order.indexOf(id);
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a <= b ? [a, b] : [b, a];
      return { ids: new Set(order.slice(lo, hi + 1)), anchor: sel.anchor };
    }
  }
  if (mods.ctrl) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

// A press becomes a drag once the pointer moved more than 6 px either way.
export const DRAG_THRESHOLD = 6;
export function dragStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) > DRAG_THRESHOLD || Math.abs(dy) > DRAG_THRESHOLD;
}

// ---- locks and menus ----------------------------------------------------------------------------

export function isLocked(f: FileEntry, now: number): boolean {
  if (f.lockExpiresAt === null || f.lockExpiresAt === undefined) return false;
  const t = new Date(f.lockExpiresAt).getTime();
  return !Number.isNaN(t) && t > now;
}

export function lockedByMe(f: FileEntry, holder: string | null, now: number): boolean {
  return isLocked(f, now) && holder !== null && f.lockOwner === holder;
}

export type Section = "files" | "recent" | "starred" | "trash" | "archived";

export interface MenuEntry {
  key: string;
  label: string;
}

export function fileMenu(f: FileEntry, section: Section, holder: string | null, now: number): MenuEntry[] {
  if (section === "trash") {
    return [
      { key: "restore", label: "Restore" },
      { key: "purge", label: "Delete forever" },
    ];
  }
  const out: MenuEntry[] = [
    { key: "open", label: "Open" },
    { key: "download", label: "Download" },
    { key: "rename", label: "Rename" },
    { key: "star", label: f.starred ? "Unstar" : "Star" },
  ];
  if (!isLocked(f, now)) out.push({ key: "lock", label: "Lock (check out)" });
  else if (lockedByMe(f, holder, now)) out.push({ key: "unlock", label: "Unlock" });
  out.push({ key: "replace", label: "Replace…" }, { key: "delete", label: "Delete" });
  return out;
}

export function isAccessError(text: string): boolean {
  const t = text.toLowerCase();
  return ["no_files_access", "no_write_access", "forbidden", "403"].some((k) => t.includes(k));
}

// ---- transfers ------------------------------------------------------------------------------------

export interface Transfer {
  id: string;
  label: string;
  kind: "upload" | "download";
  pct: number | null;
  state: "running" | "done" | "failed";
  error?: string;
  endedAt?: number;
}

export const TRANSFER_GONE_MS = 2500;
export const THROTTLE_MS = 1200;
export const SILENT_REFRESH_MS = 8000;

export function progress(rows: Transfer[], id: string, pct: number): Transfer[] {
  return rows.map((r) => (r.id === id && r.state === "running" ? { ...r, pct } : r));
}

// A transfer's end: a text containing "cancel" is the user's own cancel, and the row goes.
export function ended(rows: Transfer[], id: string, error: string | null, now: number): Transfer[] {
  if (error !== null && error.toLowerCase().includes("cancel")) return rows.filter((r) => r.id !== id);
  return rows.map((r) =>
    r.id === id ? { ...r, state: error === null ? "done" : "failed", error: error ?? undefined, endedAt: now } : r,
  );
}

export function visibleTransfers(rows: Transfer[], now: number): Transfer[] {
  return rows.filter((r) => r.endedAt === undefined || now - r.endedAt < TRANSFER_GONE_MS);
}

export function transferText(r: Transfer): string {
  if (r.state === "failed") return r.error ?? "Failed";
  return r.pct === null ? "…" : `${r.pct}%`;
}

// Whether a throttled refresh may run now; the last start it counted.
export function throttleAllows(last: number | null, now: number): boolean {
  return last === null || now - last > THROTTLE_MS;
}

// ---- folder download ---------------------------------------------------------------------------------

export const LARGE_DOWNLOAD = 52_428_800;

export function folderDownloadTitle(name: string, bytes: number): string {
  return bytes > LARGE_DOWNLOAD ? "This is a large download" : `Download "${name}"`;
}

export function folderDownloadText(files: number, bytes: number): string {
  return `${files} ${files === 1 ? "file" : "files"}, about ${formatSize(bytes)} in total, saved as a folder with its structure intact.`;
}

export function emptyFolderText(name: string): string {
  return `"${name}" has no files to download.`;
}

export function folderDownloadSummary(files: number, failed: string[]): string | null {
  if (failed.length === 0) return null;
  const named = failed.slice(0, 3).join(", ");
  const more = failed.length > 3 ? ` and ${failed.length - 3} more` : "";
  return `Downloaded ${files - failed.length} of ${files} files. Couldn't fetch: ${named}${more}.`;
}

// ---- copy and photo ---------------------------------------------------------------------------------

export function copyFooter(count: number): string {
  return count === 1 ? "1 file will be copied." : `${count} files will be copied.`;
}

// The crop's output: a square of 256 px.
export const AVATAR_SIZE = 256;
export const AVATAR_QUALITY = 0.88;
export function cropSquare(width: number, height: number, zoom: number): { side: number; x: number; y: number } {
  const side = Math.min(width, height) / Math.max(1, zoom);
  return { side, x: (width - side) / 2, y: (height - side) / 2 };
}
