import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { hasCommand } from "../../bridge/available";
import { bridgeAvailable, invoke, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { DEFAULT_WORKSPACE_COLOUR } from "../../model/browsing/colour";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { Name, plainName } from "../../ui/Name";
import { initials } from "../../ui/initials";
import { everyWhileShown } from "../../ui/usePolled";
import { KeptPlace } from "../../ui/KeptPlace";
import { CopyDialog } from "./CopyDialog";
import { FolderIcon } from "./FolderIcon";
import { MoreButton, SECTION_NAMES, SectionButton, TypeSquare } from "./FileParts";
import { NamePrompt, type Prompt } from "./NamePrompt";
import {
  SILENT_REFRESH_MS,
  TRANSFER_GONE_MS,
  allRootFolders,
  back,
  canBack,
  canForward,
  clickSelect,
  contextMenu,
  cutPath,
  deleteQuestion,
  dragLabel,
  dragStarted,
  draggedItems,
  emptyFolderText,
  emptyText,
  ended,
  fileType,
  folderDownloadSummary,
  folderDownloadText,
  folderDownloadTitle,
  formatDate,
  formatSize,
  forward,
  isAccessError,
  isImage,
  isLocked,
  isSubRoot,
  isUserCancel,
  lockedByMe,
  lockRefusal,
  lockTitle,
  openPlace,
  progress,
  shownFiles,
  shownFolders,
  subWorkspaces,
  throttleAllows,
  transferText,
  withSubRoots,
  type DeleteAsk,
  type FileEntry,
  type FolderEntry,
  type MenuTarget,
  type Nav,
  type Place,
  type Section,
  type Selection,
  type Sort,
  type SortKey,
  type Transfer,
  type WorkspaceRecord,
} from "../../model/files/files";
import { useMenuInWindow } from "../../model/files/useMenuInWindow";
import { folderUploadFailed, uploadDropped, uploadFolder, uploadPaths, type BatchDeps, type PickedFolder } from "./transfers";

interface Listing {
  folders?: FolderEntry[];
  files?: FileEntry[];
}
type Lists = { folders: FolderEntry[]; files: FileEntry[] };

const COLUMNS: [SortKey, string][] = [
  ["name", "Name"],
  ["modified", "Modified"],
  ["size", "Size"],
  ["type", "File Type"],
];

const newId = () =>
  crypto.randomUUID
    ? crypto.randomUUID()
    : "10000000-1000-4000-8000-100000000000".replace(/[018]/g, (c) =>
        (Number(c) ^ (crypto.getRandomValues(new Uint8Array(1))[0] & (15 >> (Number(c) / 4)))).toString(16),
      );
const errorText = (e: unknown) => stripErrorPrefix(asText(e));
// A change of one file: a refusal under another holder's lock names the holder.
const onFile = <T,>(f: FileEntry, work: Promise<T>): Promise<T> =>
  work.catch((e: unknown) => {
    throw lockRefusal(errorText(e), f);
  });
const inTextField = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName));

interface Drag {
  x0: number;
  y0: number;
  items: { id: string; folder: boolean }[];
  active: boolean;
  x: number;
  y: number;
  target: string | null;
}
interface Offer {
  folder: FolderEntry;
  files: number;
  bytes: number;
  dir: string;
}

// The workspace file store: one workspace's files (a tab page), or every workspace's ("All
// files" in the main window).
export default function FilesScreen({ workspaceId = null, folder = null }: { workspaceId?: string | null; folder?: string | null }) {
  const [nav, setNav] = useState<Nav>({ path: [], forward: [] });
  const [section, setSection] = useState<Section>("files");
  const [listing, setListing] = useState<Lists>({ folders: [], files: [] });
  const [usage, setUsage] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [noAccess, setNoAccess] = useState(false);
  const [loading, setLoading] = useState(false);
  const [holder, setHolder] = useState<string | null>(null);
  const [workspaces, setWorkspaces] = useState<WorkspaceRecord[]>([]);
  const [selection, setSelection] = useState<Selection>({ ids: new Set(), anchor: null });
  const [sort, setSort] = useState<Sort>({ key: "name", asc: true });
  const [view, setView] = useState<"list" | "grid">("list");
  const [search, setSearch] = useState("");
  const [transfers, setTransfers] = useState<Transfer[]>([]);
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  const [confirm, setConfirm] = useState<DeleteAsk | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; target: MenuTarget } | null>(null);
  const [uploadMenu, setUploadMenu] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropping, setDropping] = useState(false);
  const [preview, setPreview] = useState<Record<string, string>>({});
  const [offer, setOffer] = useState<Offer | null>(null);
  const [sizing, setSizing] = useState(false);
  const [copying, setCopying] = useState<FileEntry[] | null>(null);
  const [clock, setClock] = useState(Date.now());

  const roots = useRef(new Set<string>());
  const lastThrottle = useRef<number | null>(null);
  const stop = useRef(false);
  const alive = useRef(true);
  const timers = useRef(new Set<number>());
  const dragRef = useRef<Drag | null>(null);
  const endedDrag = useRef(false);
  const menuRef = useRef<HTMLDivElement | null>(null);

  const path = nav.path;
  const place = path[path.length - 1] ?? null;
  const atAllRoot = place !== null && place.workspaceId === null;
  const canAdd = section === "files" && place?.workspaceId != null;
  const hasArchived = workspaces.some((w) => w.archivedAt);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      pending.forEach((t) => window.clearTimeout(t));
    };
  }, []);

  // Start: the holder once, then the mode's start sequence.
  useEffect(() => {
    if (!bridgeAvailable()) return;
    let gone = false;
    void invoke<string>("cfm_holder").then((h) => !gone && setHolder(h), () => undefined);
    // Without access the root cannot even be made: that is the no-access panel too.
    const failed = (e: unknown) => {
      if (gone) return;
      const text = errorText(e);
      if (isAccessError(text)) setNoAccess(true);
      else setError(text);
      setLoading(false);
    };
    void (async () => {
      if (workspaceId) {
        try {
          const ws = await invoke<WorkspaceRecord>("get_workspace", { id: workspaceId });
          const root = await invoke<{ folder: FolderEntry }>("cfm_ensure_root", { workspaceId, name: ws.name });
          if (gone) return;
          roots.current.add(root.folder.id);
          void invoke<WorkspaceRecord[]>("list_workspaces").then((all) => !gone && setWorkspaces(all), () => undefined);
          const start: Place[] = [{ id: root.folder.id, name: root.folder.name, workspaceId }];
          if (folder) {
            const l = await invoke<Listing>("cfm_list", { workspaceId, parentId: root.folder.id }).catch(() => ({}) as Listing);
            const sub = (l.folders ?? []).find((f) => f.id === folder);
            if (sub) start.push({ id: sub.id, name: sub.name, workspaceId });
          }
          if (!gone) setNav({ path: start, forward: [] });
        } catch (e) {
          failed(e);
        }
      } else {
        try {
          const all = await invoke<WorkspaceRecord[]>("list_workspaces");
          if (gone) return;
          setWorkspaces(all);
          await Promise.all(
            all
              .filter((w) => !w.archivedAt)
              .map((w) =>
                invoke<{ folder: FolderEntry }>("cfm_ensure_root", { workspaceId: w.id, name: w.name }).then(
                  (r) => void roots.current.add(r.folder.id),
                  () => undefined,
                ),
              ),
          );
          if (!gone) setNav({ path: [{ id: null, name: "All files", workspaceId: null }], forward: [] });
        } catch (e) {
          failed(e);
        }
      }
    })();
    return () => {
      gone = true;
    };
  }, [workspaceId, folder]);

  // Which listing a reply belongs to: a reply for another place or section is dropped.
  const context = `${workspaceId}|${section}|${place?.workspaceId}|${place?.id}`;
  const contextRef = useRef(context);
  contextRef.current = context;

  const fetchLists = useCallback(async (): Promise<Lists> => {
    const ws = workspaceId ? { workspaceId } : {};
    if (section === "recent") return { folders: [], files: (await invoke<Listing>("cfm_recent", ws)).files ?? [] };
    if (section === "starred") return { folders: [], files: (await invoke<Listing>("cfm_starred", ws)).files ?? [] };
    if (section === "trash") {
      const t = await invoke<Listing>("cfm_trash", ws);
      return { folders: t.folders ?? [], files: t.files ?? [] };
    }
    const args: Record<string, unknown> = {};
    if (place?.workspaceId) args.workspaceId = place.workspaceId;
    if (place?.id) args.parentId = place.id;
    const l = await invoke<Listing>("cfm_list", args);
    let folders = l.folders ?? [];
    if (place?.id && place.workspaceId && roots.current.has(place.id)) {
      const subs = subWorkspaces(workspaces, place.workspaceId);
      if (subs.length > 0) {
        const found = await Promise.all(
          subs.map((w) =>
            invoke<{ folder: FolderEntry }>("cfm_ensure_root", { workspaceId: w.id, name: w.name }).then(
              (r): FolderEntry | null => ({ ...r.folder, workspaceId: r.folder.workspaceId ?? w.id }),
              () => null,
            ),
          ),
        );
        const subRoots = found.filter((f): f is FolderEntry => f !== null);
        subRoots.forEach((f) => roots.current.add(f.id));
        folders = withSubRoots(folders, subRoots);
      }
    }
    return { folders, files: l.files ?? [] };
  }, [section, place, workspaceId, workspaces]);

  const load = useCallback(
    async (silent: boolean) => {
      if (!place) return;
      const ctx = contextRef.current;
      const current = () => alive.current && contextRef.current === ctx;
      if (!silent) {
        setLoading(true);
        setError(null);
        setSelection({ ids: new Set(), anchor: null });
      }
      try {
        const lists = await fetchLists();
        const used = await invoke<{ bytesStored?: number }>("cfm_usage");
        if (!current()) return;
        setListing(lists);
        setUsage(used.bytesStored ?? 0);
        setNoAccess(false);
      } catch (e) {
        if (!current()) return;
        const text = errorText(e);
        if (isAccessError(text)) {
          setListing({ folders: [], files: [] });
          setNoAccess(true);
        } else if (!silent) {
          setError(text);
        }
      } finally {
        if (!silent && current()) setLoading(false);
      }
    },
    [place, fetchLists],
  );
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    void load(false);
  }, [load]);
  useEffect(() => {
    return everyWhileShown(() => void loadRef.current(true), SILENT_REFRESH_MS);
  }, [context]);
  const throttled = useCallback(() => {
    const now = Date.now();
    if (!throttleAllows(lastThrottle.current, now)) return;
    lastThrottle.current = now;
    void loadRef.current(true);
  }, []);
  const fullLoad = useCallback(() => loadRef.current(false), []);

  // Progress events, the tab's "back to the root" and files dragged onto the window.
  const dropRef = useRef<(paths: string[]) => void>(() => undefined);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const onPct = (p: { id: string; pct: number }) => setTransfers((rows) => progress(rows, p.id, p.pct));
    const offs = [
      listen("cfm://upload-progress", onPct),
      listen("cfm://download-progress", onPct),
      listen<{ workspaceId?: string }>("cfm-reset", (p) => {
        if (workspaceId && p.workspaceId === workspaceId) setNav((n) => ({ path: n.path.slice(0, 1), forward: [] }));
      }),
      listen("file-drop-enter", () => setDropping(true)),
      listen("file-drop-over", () => setDropping(true)),
      listen("file-drop-leave", () => setDropping(false)),
      listen<{ paths?: string[] }>("file-drop", (p) => {
        setDropping(false);
        dropRef.current(Array.isArray(p.paths) ? p.paths : []);
      }),
    ];
    const stopTick = everyWhileShown(() => setClock(Date.now()), 15000);
    return () => {
      offs.forEach((off) => off());
      stopTick();
    };
  }, [workspaceId]);

  const folders = useMemo(() => {
    const base = atAllRoot && (section === "files" || section === "archived") ? allRootFolders(listing.folders, workspaces, section) : listing.folders;
    return shownFolders(base, search, sort);
  }, [listing, search, sort, atAllRoot, section, workspaces]);
  const files = useMemo(() => shownFiles(listing.files, search, sort), [listing, search, sort]);
  const order = useMemo(() => [...folders.map((f) => f.id), ...files.map((f) => f.id)], [folders, files]);
  const selFolders = useMemo(() => folders.filter((f) => selection.ids.has(f.id)), [folders, selection]);
  const selFiles = useMemo(() => files.filter((f) => selection.ids.has(f.id)), [files, selection]);
  const selCount = selFolders.length + selFiles.length;

  const fail = useCallback((e: unknown) => alive.current && setError(errorText(e)), []);
  // An action: its failure shows in the error box; its success is followed by a full load.
  const act = useCallback(
    async (work: () => Promise<unknown>) => {
      try {
        await work();
      } catch (e) {
        fail(e);
        return;
      }
      await fullLoad();
    },
    [fail, fullLoad],
  );

  // ---- transfers -----------------------------------------------------------------------------

  const transfer = useCallback(async (name: string, kind: Transfer["kind"], step: (progressId: string) => Promise<unknown>) => {
    const id = newId();
    setTransfers((rows) => [...rows, { id, name, kind, status: "active", pct: null }]);
    let out: unknown;
    try {
      out = await step(id);
      setTransfers((rows) => ended(rows, id, null));
    } catch (e) {
      const text = errorText(e);
      setTransfers((rows) => ended(rows, id, text));
      if (!isUserCancel(text) && alive.current) setError(text);
    }
    const t = window.setTimeout(() => {
      timers.current.delete(t);
      setTransfers((rows) => rows.filter((r) => r.id !== id));
    }, TRANSFER_GONE_MS);
    timers.current.add(t);
    return out;
  }, []);

  const batch: BatchDeps = useMemo(
    () => ({
      invoke,
      transfer,
      throttled,
      stopped: () => stop.current,
      resetStop: () => void (stop.current = false),
    }),
    [transfer, throttled],
  );
  const target = place?.workspaceId && place.id ? { workspaceId: place.workspaceId, folderId: place.id } : null;

  const uploadFiles = async () => {
    if (!target) return;
    const paths = await invoke<string[]>("cfm_pick_files").catch(() => [] as string[]);
    stop.current = false;
    await uploadPaths(batch, target, paths);
    if (paths.length > 0) await fullLoad();
  };
  const uploadPicked = async () => {
    if (!target) return;
    const picked = await invoke<PickedFolder | null>("cfm_pick_folder").catch(() => null);
    if (!picked) return;
    stop.current = false;
    await uploadFolder(batch, target, picked).catch((e) => fail(folderUploadFailed(picked.name, errorText(e))));
    await fullLoad();
  };
  dropRef.current = (paths: string[]) => {
    if (!target || paths.length === 0) return;
    void uploadDropped(batch, target, paths)
      .catch((e) => fail(errorText(e)))
      .then(() => fullLoad());
  };

  const downloadFile = (f: FileEntry) =>
    transfer(f.name, "down", (progressId) => invoke("cfm_download_dialog", { fileId: f.id, name: f.name, progressId }));

  const downloadFiles = async (list: FileEntry[]) => {
    const dir = await invoke<string | null>("cfm_pick_dir").catch(() => null);
    if (!dir) return;
    for (const f of list) {
      await transfer(f.name, "down", (progressId) => invoke("cfm_download_into", { fileId: f.id, dir, name: f.name, progressId }));
    }
  };

  const offerFolderDownload = async (f: FolderEntry) => {
    const ws = place?.workspaceId;
    if (!ws) return;
    setSizing(true);
    try {
      const [size, dir] = await Promise.all([
        invoke<{ files: number; bytes: number }>("cfm_folder_size", { workspaceId: ws, folderId: f.id }),
        invoke<string>("cfm_default_download_dir").catch(() => ""),
      ]);
      if (!alive.current) return;
      if (size.files === 0) setError(emptyFolderText(f.name));
      else setOffer({ folder: f, files: size.files, bytes: size.bytes, dir: dir ?? "" });
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setSizing(false);
    }
  };

  const startFolderDownload = () => {
    const ws = place?.workspaceId;
    if (!offer?.dir || !ws) return;
    const { folder: f, dir } = offer;
    setOffer(null);
    void transfer(f.name, "down", async (progressId) => {
      const r = await invoke<{ files: number; failed: string[] }>("cfm_folder_download", {
        workspaceId: ws, folderId: f.id, folderName: f.name, dir, progressId,
      });
      const summary = folderDownloadSummary(r.files, r.failed ?? []);
      if (summary && alive.current) setError(summary);
      return r;
    });
  };

  // ---- actions ---------------------------------------------------------------------------------

  const openFolder = (f: FolderEntry) => {
    setNav((n) => openPlace(n, { id: f.id, name: f.name, workspaceId: f.workspaceId ?? place?.workspaceId ?? null }));
  };
  // Opening changes nothing in the store, so no listing follows it.
  const openFile = (f: FileEntry) =>
    (workspaceId && f.name.toLowerCase().endsWith(".pdf")
      ? invoke("cfm_open_in_tab", { workspaceId, fileId: f.id, name: f.name })
      : invoke("cfm_open", { fileId: f.id, name: f.name })
    ).catch(fail);
  const newFolder = () => {
    if (!place?.workspaceId || !place.id) return;
    const at = { workspaceId: place.workspaceId, parentId: place.id };
    setPrompt({ title: "New folder", action: "Create folder", value: "", run: (name) => invoke("cfm_create_folder", { ...at, name }) });
  };
  const rename = (t: MenuTarget) => {
    if (t.kind === "empty") return;
    const item = t.kind === "folder" ? t.folder : t.file;
    setPrompt({
      title: t.kind === "folder" ? "Rename folder" : "Rename file",
      action: "Rename",
      value: item.name,
      run: (name) =>
        name === item.name
          ? undefined
          : t.kind === "folder"
            ? invoke("cfm_rename_folder", { id: item.id, name })
            : onFile(t.file, invoke("cfm_rename_file", { id: item.id, name })),
    });
  };
  const askDelete = (t: MenuTarget) => {
    if (t.kind === "empty") return;
    const id = t.kind === "folder" ? t.folder.id : t.file.id;
    if (selection.ids.has(id) && selCount > 1) setConfirm({ kind: "selection", count: selCount });
    else setConfirm(t.kind === "folder" ? { kind: "folder", folder: t.folder } : { kind: "file", file: t.file });
  };
  const confirmed = (a: DeleteAsk) => {
    setConfirm(null);
    void act(async () => {
      if (a.kind === "folder") await invoke("cfm_delete_folder", { id: a.folder.id });
      else if (a.kind === "file") await onFile(a.file, invoke("cfm_delete_file", { id: a.file.id }));
      else if (a.kind === "selection") {
        for (const f of selFolders) await invoke("cfm_delete_folder", { id: f.id });
        for (const f of selFiles) await onFile(f, invoke("cfm_delete_file", { id: f.id }));
      } else if (a.folderId) await invoke("cfm_purge_folder", { folderId: a.folderId });
      else if (a.fileId) await invoke("cfm_purge_file", { fileId: a.fileId });
    });
  };
  const star = (f: FileEntry) => act(() => invoke("cfm_star", { fileId: f.id, starred: !f.starred }));
  const copyOf = (f: FileEntry) => (selection.ids.has(f.id) && selCount > 1 ? selFiles : [f]);

  const menuAction = (key: string, t: MenuTarget) => {
    setMenu(null);
    switch (key) {
      case "new-folder":
        return newFolder();
      case "upload-files":
        return void uploadFiles();
      case "upload-folder":
        return void uploadPicked();
      case "refresh":
        return void fullLoad();
      case "open":
        return t.kind === "folder" ? openFolder(t.folder) : t.kind === "file" ? void openFile(t.file) : undefined;
      case "download":
        return t.kind === "folder" ? void offerFolderDownload(t.folder) : t.kind === "file" ? void downloadFile(t.file) : undefined;
      case "rename":
        return rename(t);
      case "delete":
        return askDelete(t);
    }
    if (t.kind !== "file") return;
    const f = t.file;
    switch (key) {
      case "star":
        return void star(f);
      case "replace":
        return void act(() => onFile(f, invoke("cfm_replace_dialog", { fileId: f.id, name: f.name })));
      case "lock":
        return void act(() => invoke("cfm_lock", { fileId: f.id }));
      case "unlock":
        return void act(() => invoke("cfm_unlock", { fileId: f.id }));
      case "copy":
        return setCopying(copyOf(f));
    }
  };

  const openMenu = (e: ReactMouseEvent, target: MenuTarget, at?: { x: number; y: number }) => {
    e.preventDefault();
    e.stopPropagation();
    if (section === "trash") return;
    const p = at ?? { x: e.clientX, y: e.clientY };
    setMenu({ ...p, target });
  };
  // Keep the menu inside the window once its size is known.
  useMenuInWindow(menuRef, menu);
  useEffect(() => {
    if (!menu && !uploadMenu) return;
    const outside = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (t?.closest?.(".files-menu, .files-upload-wrap")) return;
      setMenu(null);
      setUploadMenu(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("contextmenu", outside);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("contextmenu", outside);
    };
  }, [menu, uploadMenu]);

  // ---- keys and dragging ---------------------------------------------------------------------------

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (inTextField(e.target) || section === "trash" || prompt || confirm || offer || copying) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelection((s) => ({ ids: new Set(order), anchor: s.anchor }));
      } else if (e.key === "Delete" && selCount > 0 && !atAllRoot) {
        setConfirm({ kind: "selection", count: selCount });
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [section, order, selCount, atAllRoot, prompt, confirm, offer, copying]);

  const pressRow = (e: ReactMouseEvent, id: string, isFolder: boolean) => {
    if (e.button !== 0 || view !== "list" || !canAdd) return;
    const row = { id, folder: isFolder };
    const selected = [...selFolders.map((f) => ({ id: f.id, folder: true })), ...selFiles.map((f) => ({ id: f.id, folder: false }))];
    const items = draggedItems(row, selection.ids.has(id) ? selected : []);
    const d: Drag = { x0: e.clientX, y0: e.clientY, items, active: false, x: e.clientX, y: e.clientY, target: null };
    dragRef.current = d;
  };
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active && !dragStarted(e.clientX - d.x0, e.clientY - d.y0)) return;
      const over = (e.target as Element | null)?.closest?.("[data-drop-folder]")?.getAttribute("data-drop-folder") ?? null;
      const next = { ...d, active: true, x: e.clientX, y: e.clientY, target: over && !d.items.some((i) => i.id === over) ? over : null };
      dragRef.current = next;
      setDrag(next);
    };
    const up = () => {
      const d = dragRef.current;
      dragRef.current = null;
      if (!d?.active) return;
      endedDrag.current = true;
      window.setTimeout(() => (endedDrag.current = false), 0);
      setDrag(null);
      const to = d.target;
      if (!to) return;
      void act(async () => {
        for (const item of d.items) {
          if (item.folder) await invoke("cfm_move_folder", { folderId: item.id, parentId: to });
          else await invoke("cfm_move_file", { fileId: item.id, folderId: to });
        }
      });
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    return () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
  }, [act]);

  const clickRow = (e: ReactMouseEvent, id: string) => {
    if (endedDrag.current) return;
    setSelection((s) => clickSelect(s, id, order, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
  };

  // ---- preview ---------------------------------------------------------------------------------------

  const single = selCount === 1 && selFiles.length === 1 ? selFiles[0] : null;
  useEffect(() => {
    if (!single || !isImage(single.name) || preview[single.id] || !bridgeAvailable()) return;
    let gone = false;
    void invoke<string>("cfm_image_url", { fileId: single.id }).then(
      (url) => !gone && setPreview((p) => ({ ...p, [single.id]: url })),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [single, preview]);

  if (!hasCommand("cfm_list")) return <main className="builtin-page" data-page="files" />;

  const title = path[0]?.name ?? "Files";
  // The workspace's own colour, as its card, rail and toolbar show it; the program's accent
  // only for the all-workspaces root.
  const headColour = path[0]?.workspaceId ? (workspaces.find((w) => w.id === path[0].workspaceId)?.colour || DEFAULT_WORKSPACE_COLOUR) : null;
  const chooseSection = (s: Section) => {
    if (s === "archived") setNav((n) => ({ path: n.path.slice(0, 1), forward: [] }));
    setSection(s);
  };
  const menuCtx = { workspaceId: place?.workspaceId ?? null, folderId: place?.id ?? null, atAllRoot, holder, now: clock };
  const nothing = folders.length === 0 && files.length === 0;
  const sortBy = (key: SortKey) => setSort((s) => (s.key === key ? { key, asc: !s.asc } : { key, asc: true }));
  const dropTarget = (id: string | null) => (drag?.active && id && drag.target === id ? " drop-target" : "");

  const folderRow = (f: FolderEntry) => {
    const sub = isSubRoot(f, place);
    const t: MenuTarget = { kind: "folder", folder: f };
    if (section === "trash") return trashRow(f.id, f.name, null, f.updatedAt, () => invoke("cfm_restore_folder", { folderId: f.id }), { kind: "purge", name: f.name, folderId: f.id });
    return (
      <tr
        key={f.id}
        data-drop-folder={f.id}
        className={`files-row${selection.ids.has(f.id) ? " selected" : ""}${dropTarget(f.id)}`}
        onMouseDown={(e) => pressRow(e, f.id, true)}
        onClick={(e) => clickRow(e, f.id)}
        onDoubleClick={() => openFolder(f)}
        onContextMenu={(e) => openMenu(e, t)}
      >
        <td className="files-name-cell">
          <FolderIcon /> <span className="files-name"><Name text={f.name} /></span>
          {sub && <span className="files-sub">SUB</span>}
        </td>
        <td>{formatDate(f.updatedAt)}</td>
        <td>—</td>
        <td>{sub ? "Sub-Workspace" : "Folder"}</td>
        <td className="files-actions">
          <MoreButton onOpen={(e, at) => openMenu(e, t, at)} />
        </td>
      </tr>
    );
  };

  const fileRow = (f: FileEntry) => {
    const ft = fileType(f.name);
    const t: MenuTarget = { kind: "file", file: f };
    if (section === "trash") return trashRow(f.id, f.name, f.size ?? 0, f.updatedAt, () => invoke("cfm_restore_file", { fileId: f.id }), { kind: "purge", name: f.name, fileId: f.id });
    const locked = isLocked(f, clock);
    return (
      <tr
        key={f.id}
        className={`files-row${selection.ids.has(f.id) ? " selected" : ""}`}
        title="Double-click to open in the default app"
        onMouseDown={(e) => pressRow(e, f.id, false)}
        onClick={(e) => clickRow(e, f.id)}
        onDoubleClick={() => void openFile(f)}
        onContextMenu={(e) => openMenu(e, t)}
      >
        <td className="files-name-cell">
          <TypeSquare name={f.name} /> <span className="files-name"><Name text={f.name} /></span>
          <button
            type="button"
            className={`files-star${f.starred ? " on" : ""}`}
            title={f.starred ? "Unstar" : "Star"}
            aria-label={f.starred ? "Unstar" : "Star"}
            onClick={(e) => (e.stopPropagation(), void star(f))}
          >
            {f.starred ? "⭐" : "☆"}
          </button>
          {locked && (
            <span className="files-lock" title={lockTitle(f, holder, clock)}>
              🔒
            </span>
          )}
          {(f.version ?? 1) > 1 && <span className="files-version">v{f.version}</span>}
        </td>
        <td>{formatDate(f.updatedAt)}</td>
        <td>{formatSize(f.size ?? 0)}</td>
        <td>{ft.label}</td>
        <td className="files-actions">
          <button type="button" className="files-icon-btn" title="Download" aria-label="Download" onClick={(e) => (e.stopPropagation(), void downloadFile(f))}>
            ⬇
          </button>
          <MoreButton onOpen={(e, at) => openMenu(e, t, at)} />
        </td>
      </tr>
    );
  };

  const trashRow = (
    id: string,
    name: string,
    size: number | null,
    when: FileEntry["updatedAt"],
    restore: () => Promise<unknown>,
    purge: DeleteAsk,
  ) => (
    <tr key={id} className="files-row">
      <td className="files-name-cell">
        {size === null ? <FolderIcon /> : <TypeSquare name={name} />} <span className="files-name"><Name text={name} /></span>
      </td>
      <td>deleted {formatDate(when)}</td>
      <td>{size === null ? "" : formatSize(size)}</td>
      <td className="files-actions" colSpan={2}>
        <button type="button" className="files-text-btn" onClick={() => void act(restore)}>
          Restore
        </button>
        <button type="button" className="files-text-btn danger" onClick={() => setConfirm(purge)}>
          Delete forever
        </button>
      </td>
    </tr>
  );

  const tile = (t: MenuTarget) => {
    if (t.kind === "empty") return null;
    const isFolder = t.kind === "folder";
    const item = isFolder ? t.folder : t.file;
    return (
      <div
        key={item.id}
        className="files-tile"
        title={isFolder ? undefined : "Double-click to open"}
        onDoubleClick={() => (isFolder ? openFolder(t.folder) : void openFile(t.file))}
        onContextMenu={(e) => openMenu(e, t)}
      >
        {isFolder ? <FolderIcon big /> : <TypeSquare name={item.name} big />}
        <span className="files-name"><Name text={item.name} /></span>
        {isFolder && isSubRoot(t.folder, place) && <span className="files-sub">SUB</span>}
        {!isFolder && (
          <span className="files-tile-meta">
            {isLocked(t.file, clock) ? "🔒 " : ""}
            {formatSize(t.file.size ?? 0)}
          </span>
        )}
      </div>
    );
  };

  const showHeadings = view === "list" && section !== "trash" && !nothing;
  const showPath = section === "files";
  const backOk = section === "files" && canBack(nav);
  const forwardOk = section === "files" && canForward(nav);
  const mainButtonDownload = canAdd && selFolders.length === 1 && selCount === 1;

  return (
    <main className="files-screen" data-testid="files-screen">
      <aside className="files-sidebar">
        <div className="files-head">
          <div className="files-badge" style={headColour ? { background: headColour, color: "#fff" } : undefined} data-testid="files-badge">{initials(title)}</div>
          <div>
            <div className="files-title">
              <Name text={title} />
            </div>
            <div className="files-subtitle">{atAllRoot ? "All workspaces" : "Workspace"}</div>
          </div>
        </div>
        <nav className="files-sections" aria-label="Sections">
          <SectionButton s="files" current={section} onChoose={chooseSection} />
          <SectionButton s="recent" current={section} onChoose={chooseSection} />
          <button type="button" disabled title="Coming soon">
            Shared <span className="files-soon">soon</span>
          </button>
          <SectionButton s="starred" current={section} onChoose={chooseSection} />
          <SectionButton s="trash" current={section} onChoose={chooseSection} />
          {!workspaceId && hasArchived && <SectionButton s="archived" current={section} onChoose={chooseSection} />}
        </nav>
        {folders.length > 0 && section !== "trash" && (
          <div className="files-sidebar-folders">
            <h4>Folders</h4>
            {folders.slice(0, 50).map((f) => (
              <button key={f.id} type="button" onClick={() => openFolder(f)}>
                <FolderIcon /> <Name text={f.name} />
              </button>
            ))}
          </div>
        )}
      </aside>

      <section className="files-main" onContextMenu={(e) => openMenu(e, { kind: "empty" })}>
        <header className="files-toolbar">
          <button type="button" className="files-nav-btn" title="Back" aria-label="Back" disabled={!backOk} onClick={() => setNav(back)}>
            ←
          </button>
          <button type="button" className="files-nav-btn" title="Forward" aria-label="Forward" disabled={!forwardOk} onClick={() => setNav(forward)}>
            →
          </button>
          {showPath ? (
            <nav className="files-path" aria-label="Path">
              {path.map((p, i) => (
                <span key={`${p.id}-${i}`} className="files-path-place">
                  {i > 0 && <span className="files-path-sep" aria-hidden="true">›</span>}
                  <button
                    type="button"
                    data-drop-folder={p.id ?? undefined}
                    className={dropTarget(p.id).trim()}
                    onClick={() => setNav((n) => cutPath(n, i))}
                  >
                    <Name text={p.name} />
                  </button>
                </span>
              ))}
            </nav>
          ) : (
            <h2 className="files-path files-section-name">{SECTION_NAMES[section]}</h2>
          )}
        </header>

        {noAccess ? (
          <div className="files-no-access" data-testid="files-no-access">
            <div className="files-no-access-icon" aria-hidden="true">🔒</div>
            <h2>Sorry, you don't have access</h2>
            <p>If you need access, please contact the Team admin.</p>
          </div>
        ) : (
          error && (
            <div className="files-error" role="alert">
              {error}
            </div>
          )
        )}

        <div className="files-items">
          {view === "list" ? (
            <table className="files-list" aria-busy={loading}>
              {showHeadings && (
                <thead>
                  <tr>
                    {COLUMNS.map(([key, label]) => (
                      <th key={key} onClick={() => sortBy(key)} aria-sort={sort.key === key ? (sort.asc ? "ascending" : "descending") : undefined}>
                        {label}
                        {sort.key === key ? (sort.asc ? " ↑" : " ↓") : ""}
                      </th>
                    ))}
                    <th />
                  </tr>
                </thead>
              )}
              <tbody>
                {!loading && folders.map(folderRow)}
                {!loading && files.map(fileRow)}
              </tbody>
            </table>
          ) : (
            !loading && (
              <div className="files-grid">
                {folders.map((f) => tile({ kind: "folder", folder: f }))}
                {files.map((f) => tile({ kind: "file", file: f }))}
              </div>
            )
          )}
          {(loading || nothing) && !noAccess && (
            <p className="files-empty">{emptyText({ loading, section, atAllRoot, searching: search.trim() !== "" })}</p>
          )}
          {dropping && canAdd && <div className="files-drop-overlay">Drop files to upload</div>}
        </div>
      </section>

      <aside className="files-panel">
        <input className="files-search" type="search" placeholder="Search files" aria-label="Search files" value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="files-view-switch" role="group">
          <button type="button" className={view === "list" ? "active" : ""} aria-pressed={view === "list"} onClick={() => setView("list")}>
            List view
          </button>
          <button type="button" className={view === "grid" ? "active" : ""} aria-pressed={view === "grid"} onClick={() => setView("grid")}>
            Grid view
          </button>
        </div>
        {canAdd && (
          <div className="files-add">
            <Button onClick={newFolder} disabled={!place?.id}>
              New folder
            </Button>
            {mainButtonDownload ? (
              <Button variant="primary" disabled={sizing} onClick={() => void offerFolderDownload(selFolders[0])}>
                <KeptPlace shown={sizing ? 1 : 0}>{["Download", "Checking size..."]}</KeptPlace>
              </Button>
            ) : (
              <span className="files-upload-wrap">
                <Button variant="primary" aria-haspopup="menu" aria-expanded={uploadMenu} onClick={() => setUploadMenu((o) => !o)}>
                  Upload
                </Button>
                {uploadMenu && (
                  <div className="files-menu files-upload-menu" role="menu">
                    <button type="button" role="menuitem" onClick={() => (setUploadMenu(false), void uploadFiles())}>
                      Files…
                    </button>
                    <button type="button" role="menuitem" onClick={() => (setUploadMenu(false), void uploadPicked())}>
                      Folder…
                    </button>
                  </div>
                )}
              </span>
            )}
          </div>
        )}
        {usage !== null && (
          <section className="files-card">
            <h3>Storage</h3>
            <div className="files-usage">{formatSize(usage)}</div>
          </section>
        )}
        {selCount > 0 && (
          <section className="files-card files-selection" data-testid="files-selection">
            <h3>Selection</h3>
            <div className="files-muted">{selCount} selected</div>
            {single ? (
              <>
                {preview[single.id] && isImage(single.name) && <img className="files-preview" src={preview[single.id]} alt={plainName(single.name)} />}
                <div className="files-sel-head">
                  <TypeSquare name={single.name} /> <span className="files-name"><Name text={single.name} /></span>
                </div>
                <div className="files-muted">{fileType(single.name).label}</div>
                <dl className="files-facts">
                  <dt>Size</dt>
                  <dd>{formatSize(single.size ?? 0)}</dd>
                  <dt>Modified</dt>
                  <dd>{formatDate(single.updatedAt)}</dd>
                  <dt>Version</dt>
                  <dd>v{single.version ?? 1}</dd>
                  {isLocked(single, clock) && (
                    <>
                      <dt>Status</dt>
                      <dd>{lockedByMe(single, holder, clock) ? "🔒 You" : "🔒 Locked"}</dd>
                    </>
                  )}
                </dl>
              </>
            ) : (
              <>
                <div className="files-muted">
                  {selCount} items · {formatSize(selFiles.reduce((n, f) => n + (f.size ?? 0), 0))} total
                </div>
                <ul className="files-sel-names">
                  {selFolders.map((f) => (
                    <li key={f.id}>
                      <FolderIcon /> <Name text={f.name} />
                    </li>
                  ))}
                  {selFiles.map((f) => (
                    <li key={f.id}>
                      <Name text={f.name} />
                    </li>
                  ))}
                </ul>
              </>
            )}
            <div className="files-sel-actions">
              {single && (
                <Button size="sm" onClick={() => void openFile(single)}>
                  Open
                </Button>
              )}
              {selCount === 1 && selFolders.length === 1 && (
                <Button size="sm" disabled={sizing} onClick={() => void offerFolderDownload(selFolders[0])}>
                  <KeptPlace shown={sizing ? 1 : 0}>{["Download", "Checking..."]}</KeptPlace>
                </Button>
              )}
              {selFiles.length > 0 && (
                <Button size="sm" onClick={() => void (selFiles.length === 1 ? downloadFile(selFiles[0]) : downloadFiles(selFiles))}>
                  Download
                </Button>
              )}
              {!atAllRoot && (
                <Button size="sm" variant="danger" title="Delete selected" aria-label="Delete selected" onClick={() => setConfirm({ kind: "selection", count: selCount })}>
                  <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
                    <path d="M6 2h4M2.5 4h11M4 4l.7 9.2a1 1 0 0 0 1 .8h4.6a1 1 0 0 0 1-.8L12 4" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
                  </svg>
                </Button>
              )}
            </div>
          </section>
        )}
        {/* Last in the panel: a transfer that comes and goes moves nothing the pointer may be on. */}
        {transfers.length > 0 && (
          <section className="files-card files-transfers" aria-label="Transfers">
            <h3>Transfers</h3>
            {transfers.map((r) => (
              <div key={r.id} className={`files-transfer ${r.status}`} data-testid="files-transfer">
                <div className="files-transfer-line">
                  <span className="files-transfer-name">
                    <Name text={`${r.kind === "up" ? "⬆" : "⬇"} ${r.name}`} />
                  </span>
                  <span className="files-transfer-state">{transferText(r)}</span>
                  {r.status === "active" && r.kind === "up" && (
                    <button
                      type="button"
                      className="files-icon-btn"
                      title="Cancel upload"
                      aria-label="Cancel upload"
                      onClick={() => {
                        stop.current = true;
                        void invoke("cfm_cancel_upload", { progressId: r.id }).catch(() => undefined);
                      }}
                    >
                      ✕
                    </button>
                  )}
                </div>
                <div className={`files-bar${r.status === "active" && r.pct === null ? " moving" : ""}`}>
                  <div style={{ width: r.status === "active" ? `${r.pct ?? 30}%` : "100%" }} />
                </div>
              </div>
            ))}
          </section>
        )}
      </aside>

      {menu && (
        <div ref={menuRef} className="files-menu" role="menu" style={{ left: menu.x, top: menu.y }} onContextMenu={(e) => e.preventDefault()}>
          {contextMenu(menu.target, menuCtx).map((m) => (
            <button
              key={m.key}
              type="button"
              role="menuitem"
              className={m.key === "delete" ? "danger" : ""}
              onClick={() => menuAction(m.key, menu.target)}
            >
              {m.label}
            </button>
          ))}
        </div>
      )}

      {drag?.active && (
        <div className="files-drag-label" style={{ left: drag.x + 14, top: drag.y + 14 }}>
          {dragLabel(drag.items.length)}
        </div>
      )}

      {prompt && <NamePrompt prompt={prompt} onClose={() => setPrompt(null)} onSubmit={(name) => {
        const p = prompt;
        setPrompt(null);
        void act(async () => {
          const r = p.run(name);
          if (r) await r;
        });
      }} />}

      {confirm && (
        <ConfirmDialog
          open
          onOpenChange={(o) => !o && setConfirm(null)}
          title={deleteQuestion(confirm).message}
          confirmLabel={deleteQuestion(confirm).action}
          confirmVariant="danger"
          onConfirm={() => confirmed(confirm)}
          testId="files-confirm"
        />
      )}

      {offer && (
        <Dialog
          open
          onOpenChange={(o) => !o && setOffer(null)}
          title={folderDownloadTitle(offer.folder.name, offer.bytes)}
          testId="files-offer"
          footer={
            <>
              <Button variant="ghost" onClick={() => setOffer(null)}>
                Cancel
              </Button>
              <Button variant="primary" disabled={!offer.dir} onClick={startFolderDownload}>
                Download
              </Button>
            </>
          }
        >
          <p>{folderDownloadText(offer.files, offer.bytes)}</p>
          <div className="files-offer-dest">
            <span>Saving to</span> <code>{offer.dir ? plainName(offer.dir) : "Choose a folder..."}</code>{" "}
            <Button
              size="sm"
              onClick={() => void invoke<string | null>("cfm_pick_dir").then((d) => d && setOffer((o) => (o ? { ...o, dir: d } : o)), () => undefined)}
            >
              Change...
            </Button>
          </div>
        </Dialog>
      )}

      {copying && (
        <CopyDialog
          files={copying}
          fromWorkspaceId={place?.workspaceId ?? null}
          copy={(f, ws, folderId) => transfer(f.name, "up", () => invoke("cfm_copy_file", { fileId: f.id, workspaceId: ws, folderId }))}
          onClose={(copied) => {
            setCopying(null);
            if (copied) void fullLoad();
          }}
        />
      )}
    </main>
  );
}
