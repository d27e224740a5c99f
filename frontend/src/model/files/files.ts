// The Files screen's rules, apart from React: file types, sizes and dates, sorting and
// filtering, selection, dragging, the context menu, navigation, transfer rows, the
// folder-download and copy texts and the no-access test.
import { parseDayOrInstant } from "../days";
import { counted } from "../../ui/plural";
import { formatSize } from "../../ui/size";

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
  // The person whose lock it is, when the server names another account's holder.
  lockedBy?: string | null;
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

// The size as the file lists show it; the problem report shares it without the rest of this file.
export { formatSize };

export function formatDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === "") return "—";
  const d = typeof value === "string" ? parseDayOrInstant(value) : new Date(value);
  if (!d || Number.isNaN(d.getTime())) return "—";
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

// A press becomes a drag once the pointer has moved 6 px, counted as the horizontal plus
// the vertical distance.
export const DRAG_THRESHOLD = 6;
export function dragStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) >= DRAG_THRESHOLD;
}

export function dragLabel(count: number): string {
  return `Move ${count} item${count === 1 ? "" : "s"}`;
}

// The items a press on a row drags: the whole selection when the row is part of a
// selection of several, otherwise the row alone.
export function draggedItems<T extends { id: string }>(row: T, selected: T[]): T[] {
  return selected.length > 1 && selected.some((s) => s.id === row.id) ? selected : [row];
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

// Locked under a holder other than this installation: the server refuses its changes.
export function lockedByOther(f: FileEntry, holder: string | null, now: number): boolean {
  return isLocked(f, now) && !lockedByMe(f, holder, now);
}

function lockerName(f: FileEntry | undefined): string {
  return typeof f?.lockedBy === "string" ? f.lockedBy.trim() : "";
}

// The lock mark's words: whose lock it is.
export function lockTitle(f: FileEntry, holder: string | null, now: number): string {
  if (lockedByMe(f, holder, now)) return "Checked out by you";
  const who = lockerName(f);
  return who ? `Locked by ${who}` : "Locked on another device";
}

// A change the server refused under another holder's lock says whose lock it is instead of
// the bare reply code; every other failure keeps its text.
export function lockRefusal(text: string, f: FileEntry | undefined): string {
  if (text !== "file_locked") return text;
  const who = lockerName(f);
  return who ? `Locked by ${who}` : "Locked on another device";
}

export type Section = "files" | "recent" | "starred" | "trash" | "archived";

export interface MenuEntry {
  key: string;
  label: string;
}

export type MenuTarget = { kind: "empty" } | { kind: "folder"; folder: FolderEntry } | { kind: "file"; file: FileEntry };

export interface MenuContext {
  workspaceId: string | null;
  folderId: string | null;
  atAllRoot: boolean;
  holder: string | null;
  now: number;
}

// The context menu's entries, in their order, each where it applies.
export function contextMenu(t: MenuTarget, c: MenuContext): MenuEntry[] {
  if (t.kind === "empty") {
    const out: MenuEntry[] = [];
    if (c.workspaceId !== null && c.folderId !== null) {
      out.push(
        { key: "new-folder", label: "New folder…" },
        { key: "upload-files", label: "Upload files…" },
        { key: "upload-folder", label: "Upload folder…" },
      );
    }
    out.push({ key: "refresh", label: "Refresh" });
    return out;
  }
  const out: MenuEntry[] = [
    { key: "open", label: "Open" },
    { key: "download", label: "Download" },
  ];
  // Another holder's lock refuses a new version, a new name and the trash.
  const held = t.kind === "file" && lockedByOther(t.file, c.holder, c.now);
  if (t.kind === "file") {
    const f = t.file;
    out.push({ key: "star", label: f.starred ? "Unstar" : "Star" });
    if (!c.atAllRoot && !held) out.push({ key: "replace", label: "Replace…" });
    if (!isLocked(f, c.now) && !c.atAllRoot) out.push({ key: "lock", label: "Lock (check out)" });
    if (lockedByMe(f, c.holder, c.now)) out.push({ key: "unlock", label: "Unlock" });
  }
  if (!c.atAllRoot && !held) out.push({ key: "rename", label: "Rename" });
  if (t.kind === "file" && !c.atAllRoot) out.push({ key: "copy", label: "Copy to another workspace…" });
  if (!c.atAllRoot && !held) out.push({ key: "delete", label: "Delete" });
  return out;
}

// Where a menu opened at (x, y) goes so that it stays 8 px inside the window.
export function menuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number): { x: number; y: number } {
  const clamp = (v: number, size: number, max: number) => Math.max(8, Math.min(v, max - size - 8));
  return { x: clamp(x, w, winW), y: clamp(y, h, winH) };
}

export type DeleteAsk =
  | { kind: "folder"; folder: FolderEntry }
  | { kind: "file"; file: FileEntry }
  | { kind: "selection"; count: number }
  | { kind: "purge"; name: string; folderId?: string; fileId?: string };

export function deleteQuestion(a: DeleteAsk): { message: string; action: string } {
  switch (a.kind) {
    case "folder":
      return { message: `Delete folder "${a.folder.name}" and everything in it?`, action: "Delete folder" };
    case "file":
      return { message: `Delete "${a.file.name}"?`, action: "Delete" };
    case "selection":
      return { message: `Delete ${a.count} item${a.count === 1 ? "" : "s"}?`, action: "Delete" };
    case "purge":
      return { message: `Permanently delete "${a.name}"? This can't be undone.`, action: "Delete forever" };
  }
}

export function isAccessError(text: string): boolean {
  const t = text.toLowerCase();
  return ["no_files_access", "no_write_access", "forbidden", "403"].some((k) => t.includes(k));
}

// ---- transfers ------------------------------------------------------------------------------------

export interface Transfer {
  id: string;
  name: string;
  kind: "up" | "down";
  status: "active" | "done" | "error";
  pct: number | null;
}

export const TRANSFER_GONE_MS = 2500;
export const THROTTLE_MS = 1200;
export const SILENT_REFRESH_MS = 8000;

export function progress(rows: Transfer[], id: string, pct: number): Transfer[] {
  return rows.map((r) => (r.id === id ? { ...r, pct } : r));
}

// Only the backend's own word for the user's cancel counts: a file or a server error that
// merely contains "cancel" is an error like any other.
export const USER_CANCEL = "upload cancelled";
export function isUserCancel(text: string): boolean {
  return text.trim() === USER_CANCEL;
}

// A transfer's end: the user's cancel removes the row at once; otherwise it shows done or
// failed until it goes 2500 ms later.
export function ended(rows: Transfer[], id: string, error: string | null): Transfer[] {
  if (error !== null && isUserCancel(error)) return rows.filter((r) => r.id !== id);
  return rows.map((r) => (r.id === id ? { ...r, status: error === null ? "done" : "error" } : r));
}

export function transferText(r: Transfer): string {
  if (r.status === "done") return "✓";
  if (r.status === "error") return "✕";
  return r.pct === null ? "…" : `${r.pct}%`;
}

// Whether a throttled refresh may run now, given when the last one started.
export function throttleAllows(last: number | null, now: number): boolean {
  return last === null || now - last > THROTTLE_MS;
}

export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// ---- navigation ------------------------------------------------------------------------------------

export interface Place {
  id: string | null;
  name: string;
  workspaceId: string | null;
}

// The path from the root to the current folder, and the places "Back" took off it, newest first.
export interface Nav {
  path: Place[];
  forward: Place[];
}

export const openPlace = (n: Nav, p: Place): Nav => ({ path: [...n.path, p], forward: [] });
export const cutPath = (n: Nav, index: number): Nav => ({ path: n.path.slice(0, index + 1), forward: [] });
export const canBack = (n: Nav) => n.path.length > 1;
export const canForward = (n: Nav) => n.forward.length > 0;
export function back(n: Nav): Nav {
  if (!canBack(n)) return n;
  return { path: n.path.slice(0, -1), forward: [n.path[n.path.length - 1], ...n.forward] };
}
export function forward(n: Nav): Nav {
  if (!canForward(n)) return n;
  return { path: [...n.path, n.forward[0]], forward: n.forward.slice(1) };
}

// ---- listings ---------------------------------------------------------------------------------------

export interface WorkspaceRecord {
  id: string;
  name: string;
  colour?: string | null;
  archivedAt?: string | null;
  parentId?: string | null;
}

// The all-workspaces root: in "archived" the roots of archived workspaces, in "files" those of
// workspaces neither archived nor nested; one folder per workspace, the one with the smallest id.
export function allRootFolders(folders: FolderEntry[], workspaces: WorkspaceRecord[], section: Section): FolderEntry[] {
  const archived = new Set(workspaces.filter((w) => w.archivedAt).map((w) => w.id));
  const nested = new Set(workspaces.filter((w) => w.parentId).map((w) => w.id));
  const kept = folders.filter((f) => {
    const ws = f.workspaceId ?? "";
    return section === "archived" ? archived.has(ws) : !archived.has(ws) && !nested.has(ws);
  });
  const best = new Map<string, FolderEntry>();
  for (const f of kept) {
    const ws = f.workspaceId ?? "";
    const had = best.get(ws);
    if (!had || f.id < had.id) best.set(ws, f);
  }
  return kept.filter((f) => best.get(f.workspaceId ?? "") === f);
}

// The workspaces whose roots show inside the given workspace's root folder.
export function subWorkspaces(workspaces: WorkspaceRecord[], workspaceId: string): WorkspaceRecord[] {
  return workspaces.filter((w) => w.parentId === workspaceId && !w.archivedAt);
}

export function withSubRoots(listed: FolderEntry[], roots: FolderEntry[]): FolderEntry[] {
  const have = new Set(listed.map((f) => f.id));
  return [...listed, ...roots.filter((f) => !have.has(f.id))];
}

export function isSubRoot(f: FolderEntry, place: Place | null): boolean {
  return !!place?.workspaceId && !!f.workspaceId && f.workspaceId !== place.workspaceId;
}

export function emptyText(o: { loading: boolean; section: Section; atAllRoot: boolean; searching: boolean }): string {
  if (o.loading) return "Loading…";
  if (o.section === "recent") return "No recent files.";
  if (o.section === "starred") return "No starred files yet — ⭐ a file to find it here.";
  if (o.section === "archived") return "No files belong to an archived Workspace.";
  if (o.section === "trash") return "Trash is empty.";
  if (o.atAllRoot) return "No Workspace files yet.";
  if (o.searching) return "No files match your search.";
  return "This folder is empty — drop files here, or use Upload.";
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
  return `Downloaded ${files - failed.length} of ${counted(files, "file")}. Couldn't fetch: ${named}${more}.`;
}

// ---- copy and photo ---------------------------------------------------------------------------------

export function copyTitle(count: number): string {
  return `Copy ${count} file${count === 1 ? "" : "s"} to another workspace`;
}

export function copyFooter(dest: { name: string } | null, last: { id: string | null; name: string } | null): string {
  if (dest === null) return "Pick a destination workspace";
  if (last === null || last.id === null) return "Open a folder to copy into";
  return `Into ${dest.name} / "${last.name}"`;
}

// The crop's output: a square of 256 px.
export const AVATAR_SIZE = 256;
export const AVATAR_QUALITY = 0.88;
export function cropSquare(width: number, height: number, zoom: number): { side: number; x: number; y: number } {
  const side = Math.min(width, height) / Math.max(1, zoom);
  return { side, x: (width - side) / 2, y: (height - side) / 2 };
}
