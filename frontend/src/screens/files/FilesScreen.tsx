import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { bridgeAvailable, invoke, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../account/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import {
  SILENT_REFRESH_MS,
  clickSelect,
  emptyFolderText,
  ended,
  fileMenu,
  fileType,
  folderDownloadSummary,
  folderDownloadText,
  folderDownloadTitle,
  formatDate,
  formatSize,
  isAccessError,
  isImage,
  progress,
  shownFiles,
  shownFolders,
  throttleAllows,
  transferText,
  visibleTransfers,
  type FileEntry,
  type FolderEntry,
  type Section,
  type Selection,
  type Sort,
  type Transfer,
} from "./files";

interface Place {
  id: string | null;
  name: string;
  workspaceId: string | null;
}
interface Listing {
  folders?: FolderEntry[];
  files?: FileEntry[];
}
interface WorkspaceRecord {
  id: string;
  name: string;
  archivedAt?: string | null;
  parentId?: string | null;
}

const SECTIONS: [Section, string][] = [
  ["files", "All files"],
  ["recent", "Recent"],
  ["starred", "Starred"],
  ["trash", "Trash"],
];

const newId = () => (crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`);

// The workspace file store: one workspace's files (a tab page), or every workspace's ("All
// files" in the main window).
export default function FilesScreen({ workspaceId = null, folder = null }: { workspaceId?: string | null; folder?: string | null }) {
  const [path, setPath] = useState<Place[]>([]);
  const [section, setSection] = useState<Section>("files");
  const [listing, setListing] = useState<{ folders: FolderEntry[]; files: FileEntry[] }>({ folders: [], files: [] });
  const [usage, setUsage] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [noAccess, setNoAccess] = useState(false);
  const [loading, setLoading] = useState(false);
  const [holder, setHolder] = useState<string | null>(null);
  const [selection, setSelection] = useState<Selection>({ ids: new Set(), anchor: null });
  const [sort, setSort] = useState<Sort>({ key: "name", asc: true });
  const [search, setSearch] = useState("");
  const [transfers, setTransfers] = useState<Transfer[]>([]);
  const [prompt, setPrompt] = useState<{ title: string; value: string; run: (v: string) => Promise<unknown> } | null>(null);
  const [preview, setPreview] = useState<Record<string, string>>({});
  const [offer, setOffer] = useState<{ folder: FolderEntry; files: number; bytes: number; dir: string | null } | null>(null);
  const [clock, setClock] = useState(Date.now());
  const lastThrottle = useRef<number | null>(null);

  const place = path[path.length - 1] ?? null;
  const atAllRoot = place !== null && place.workspaceId === null;
  const canAdd = section === "files" && place?.workspaceId != null && place?.id != null;

  const fail = useCallback((e: unknown) => setError(stripErrorPrefix(asText(e))), []);

  // Start.
  useEffect(() => {
    if (!bridgeAvailable()) return;
    let gone = false;
    void invoke<string>("cfm_holder").then((h) => !gone && setHolder(h), () => undefined);
    void (async () => {
      try {
        if (workspaceId) {
          const ws = await invoke<WorkspaceRecord>("get_workspace", { id: workspaceId });
          const root = await invoke<{ folder: FolderEntry }>("cfm_ensure_root", { workspaceId, name: ws.name });
          const start: Place[] = [{ id: root.folder.id, name: root.folder.name, workspaceId }];
          if (folder) {
            const l = await invoke<Listing>("cfm_list", { workspaceId, parentId: root.folder.id }).catch(() => ({}) as Listing);
            const sub = (l.folders ?? []).find((f) => f.id === folder);
            if (sub) start.push({ id: sub.id, name: sub.name, workspaceId });
          }
          if (!gone) setPath(start);
        } else {
          const all = await invoke<WorkspaceRecord[]>("list_workspaces");
          await Promise.all(
            all.filter((w) => !w.archivedAt).map((w) => invoke("cfm_ensure_root", { workspaceId: w.id, name: w.name }).catch(() => undefined)),
          );
          if (!gone) setPath([{ id: null, name: "All files", workspaceId: null }]);
        }
      } catch (e) {
        if (!gone) {
          const text = stripErrorPrefix(asText(e));
          if (isAccessError(text)) setNoAccess(true);
          else setError(text);
          setLoading(false);
        }
      }
    })();
    return () => {
      gone = true;
    };
  }, [workspaceId, folder, fail]);

  const fetchListing = useCallback(async (): Promise<{ folders: FolderEntry[]; files: FileEntry[] }> => {
    const ws = workspaceId ?? undefined;
    if (section === "recent") return { folders: [], files: (await invoke<Listing>("cfm_recent", ws ? { workspaceId: ws } : {})).files ?? [] };
    if (section === "starred") return { folders: [], files: (await invoke<Listing>("cfm_starred", ws ? { workspaceId: ws } : {})).files ?? [] };
    if (section === "trash") {
      const t = await invoke<Listing>("cfm_trash", ws ? { workspaceId: ws } : {});
      return { folders: t.folders ?? [], files: t.files ?? [] };
    }
    const args: Record<string, unknown> = {};
    if (place?.workspaceId) args.workspaceId = place.workspaceId;
    if (place?.id) args.parentId = place.id;
    const l = await invoke<Listing>("cfm_list", args);
    return { folders: l.folders ?? [], files: l.files ?? [] };
  }, [section, place, workspaceId]);

  const load = useCallback(
    async (silent: boolean) => {
      if (!place) return;
      if (!silent) {
        setLoading(true);
        setError(null);
        setSelection({ ids: new Set(), anchor: null });
      }
      try {
        const l = await fetchListing();
        setListing(l);
        setNoAccess(false);
        setUsage((await invoke<{ bytesStored?: number }>("cfm_usage")).bytesStored ?? null);
      } catch (e) {
        const text = stripErrorPrefix(asText(e));
        if (isAccessError(text)) {
          setListing({ folders: [], files: [] });
          setNoAccess(true);
        } else if (!silent) {
          setError(text);
        }
      } finally {
        if (!silent) setLoading(false);
      }
    },
    [place, fetchListing],
  );

  useEffect(() => {
    void load(false);
  }, [load]);
  useEffect(() => {
    const t = window.setInterval(() => void load(true), SILENT_REFRESH_MS);
    return () => window.clearInterval(t);
  }, [load]);
  const throttled = useCallback(() => {
    const now = Date.now();
    if (!throttleAllows(lastThrottle.current, now)) return;
    lastThrottle.current = now;
    void load(true);
  }, [load]);

  // Progress of transfers, and the tab's "back to the root".
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const onPct = (p: { id: string; pct: number }) => setTransfers((rows) => progress(rows, p.id, p.pct));
    const offs = [listen("cfm://upload-progress", onPct), listen("cfm://download-progress", onPct)];
    offs.push(
      listen<{ workspaceId?: string }>("cfm-reset", (p) => {
        if (workspaceId && p.workspaceId === workspaceId) setPath((ps) => ps.slice(0, 1));
      }),
    );
    const tick = window.setInterval(() => setClock(Date.now()), 500);
    return () => {
      offs.forEach((off) => off());
      window.clearInterval(tick);
    };
  }, [workspaceId]);

  const folders = useMemo(() => shownFolders(listing.folders, search, sort), [listing, search, sort]);
  const files = useMemo(() => shownFiles(listing.files, search, sort), [listing, search, sort]);
  const order = useMemo(() => [...folders.map((f) => f.id), ...files.map((f) => f.id)], [folders, files]);

  const run = useCallback(
    async (work: () => Promise<unknown>) => {
      try {
        await work();
      } catch (e) {
        fail(e);
      }
      await load(true);
    },
    [fail, load],
  );

  const track = useCallback(
    async (label: string, kind: Transfer["kind"], work: (id: string) => Promise<unknown>) => {
      const id = newId();
      setTransfers((rows) => [...rows, { id, label, kind, pct: null, state: "running" }]);
      try {
        const out = await work(id);
        setTransfers((rows) => ended(rows, id, null, Date.now()));
        return out;
      } catch (e) {
        const text = stripErrorPrefix(asText(e));
        setTransfers((rows) => ended(rows, id, text, Date.now()));
        if (!text.toLowerCase().includes("cancel")) setError(text);
        return undefined;
      } finally {
        throttled();
      }
    },
    [throttled],
  );

  const upload = useCallback(async () => {
    if (!place?.id || !place.workspaceId) return;
    const paths = await invoke<string[]>("cfm_pick_files").catch(() => [] as string[]);
    for (const p of paths) {
      const label = p.split(/[\\/]/).pop() ?? p;
      await track(label, "upload", (progressId) =>
        invoke("cfm_upload", { workspaceId: place.workspaceId, folderId: place.id, localPath: p, progressId }),
      );
    }
    await load(true);
  }, [place, track, load]);

  const openFile = (f: FileEntry) =>
    run(() =>
      workspaceId && f.name.toLowerCase().endsWith(".pdf")
        ? invoke("cfm_open_in_tab", { workspaceId, fileId: f.id, name: f.name })
        : invoke("cfm_open", { fileId: f.id, name: f.name }),
    );

  const fileAction = (f: FileEntry, key: string) => {
    switch (key) {
      case "open":
        return openFile(f);
      case "download":
        return track(f.name, "download", (progressId) => invoke("cfm_download_dialog", { fileId: f.id, name: f.name, progressId }));
      case "rename":
        return setPrompt({ title: "Rename", value: f.name, run: (name) => invoke("cfm_rename_file", { id: f.id, name }) });
      case "star":
        return run(() => invoke("cfm_star", { fileId: f.id, starred: !f.starred }));
      case "lock":
        return run(() => invoke("cfm_lock", { fileId: f.id }));
      case "unlock":
        return run(() => invoke("cfm_unlock", { fileId: f.id }));
      case "replace":
        return run(() => invoke("cfm_replace_dialog", { fileId: f.id, name: f.name }));
      case "delete":
        return run(() => invoke("cfm_delete_file", { id: f.id }));
      case "restore":
        return run(() => invoke("cfm_restore_file", { fileId: f.id }));
      case "purge":
        return run(() => invoke("cfm_purge_file", { fileId: f.id }));
    }
  };

  const offerFolderDownload = async (f: FolderEntry) => {
    try {
      const size = await invoke<{ files: number; bytes: number }>("cfm_folder_size", { workspaceId: f.workspaceId ?? place?.workspaceId, folderId: f.id });
      if (size.files === 0) return setError(emptyFolderText(f.name));
      const dir = await invoke<string>("cfm_default_download_dir").catch(() => null);
      setOffer({ folder: f, files: size.files, bytes: size.bytes, dir });
    } catch (e) {
      fail(e);
    }
  };

  const startFolderDownload = async () => {
    if (!offer?.dir) return;
    const { folder: f, dir } = offer;
    setOffer(null);
    const r = (await track(f.name, "download", (progressId) =>
      invoke("cfm_folder_download", { workspaceId: f.workspaceId ?? place?.workspaceId, folderId: f.id, folderName: f.name, dir, progressId }),
    )) as { files: number; failed: string[] } | undefined;
    const summary = r ? folderDownloadSummary(r.files, r.failed) : null;
    if (summary) setError(summary);
  };

  const selectedImage = useMemo(() => {
    if (selection.ids.size !== 1) return null;
    const f = files.find((x) => selection.ids.has(x.id));
    return f && isImage(f.name) ? f : null;
  }, [selection, files]);
  useEffect(() => {
    if (!selectedImage || preview[selectedImage.id]) return;
    void invoke<string>("cfm_image_url", { fileId: selectedImage.id }).then(
      (url) => setPreview((p) => ({ ...p, [selectedImage.id]: url })),
      () => undefined,
    );
  }, [selectedImage, preview]);

  if (!hasCommand("cfm_list")) return <main className="builtin-page" data-page="files" />;
  const title = path[0]?.name ?? "Files";
  const rows = visibleTransfers(transfers, clock);

  return (
    <main className="files-screen" data-testid="files-screen">
      <aside className="files-sidebar">
        <div className="files-badge">{title.slice(0, 2).toUpperCase()}</div>
        <div className="files-title">{title}</div>
        <div className="files-subtitle">{atAllRoot ? "All workspaces" : "Workspace"}</div>
        <nav>
          {SECTIONS.map(([key, label]) => (
            <button key={key} type="button" className={section === key ? "active" : ""} onClick={() => setSection(key)}>
              {label}
            </button>
          ))}
          <button type="button" disabled title="Coming soon">
            Shared
          </button>
        </nav>
        {usage !== null && <div className="files-usage">Storage: {formatSize(usage)}</div>}
      </aside>
      <section className="files-main">
        <header className="files-toolbar">
          <nav className="files-path" aria-label="Path">
            {path.map((p, i) => (
              <button key={`${p.id}-${i}`} type="button" onClick={() => setPath(path.slice(0, i + 1))}>
                {p.name}
              </button>
            ))}
          </nav>
          <input placeholder="Search" value={search} onChange={(e) => setSearch(e.target.value)} />
          <select value={`${sort.key}:${sort.asc ? "asc" : "desc"}`} onChange={(e) => {
            const [key, dir] = e.target.value.split(":");
            setSort({ key: key as Sort["key"], asc: dir === "asc" });
          }}>
            <option value="name:asc">Name</option>
            <option value="modified:desc">Modified</option>
            <option value="size:desc">Size</option>
            <option value="type:asc">Type</option>
          </select>
          {canAdd && (
            <>
              <Button
                onClick={() =>
                  setPrompt({
                    title: "New folder",
                    value: "",
                    run: (name) => invoke("cfm_create_folder", { workspaceId: place!.workspaceId, parentId: place!.id, name }),
                  })
                }
              >
                New folder
              </Button>
              <Button variant="primary" onClick={() => void upload()}>
                Upload
              </Button>
            </>
          )}
        </header>
        {error && (
          <div className="files-error" role="alert">
            {error} <button type="button" onClick={() => setError(null)}>Dismiss</button>
          </div>
        )}
        {noAccess ? (
          <div className="files-no-access" data-testid="files-no-access">
            <h2>No access to files</h2>
            <p>You don't have access to this workspace's files. Ask the workspace owner for access.</p>
          </div>
        ) : (
          <table className="files-list" aria-busy={loading}>
            <thead>
              <tr>
                <th>Name</th>
                <th>Type</th>
                <th>Modified</th>
                <th>Size</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {folders.map((f) => (
                <tr
                  key={f.id}
                  className={selection.ids.has(f.id) ? "selected" : ""}
                  onClick={(e) => setSelection((s) => clickSelect(s, f.id, order, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }))}
                  onDoubleClick={() => section === "files" && setPath([...path, { id: f.id, name: f.name, workspaceId: f.workspaceId ?? place?.workspaceId ?? null }])}
                >
                  <td>
                    <span className="files-code files-folder">DIR</span> {f.name}
                    {place?.workspaceId && f.workspaceId && f.workspaceId !== place.workspaceId && <span className="files-sub">SUB</span>}
                  </td>
                  <td>{place?.workspaceId && f.workspaceId && f.workspaceId !== place.workspaceId ? "Sub-Workspace" : "Folder"}</td>
                  <td>{formatDate(f.updatedAt)}</td>
                  <td>—</td>
                  <td>
                    {section === "trash" ? (
                      <>
                        <button type="button" onClick={() => void run(() => invoke("cfm_restore_folder", { folderId: f.id }))}>Restore</button>
                        <button type="button" onClick={() => void run(() => invoke("cfm_purge_folder", { folderId: f.id }))}>Delete forever</button>
                      </>
                    ) : (
                      !atAllRoot && (
                        <>
                          <button type="button" onClick={() => void offerFolderDownload(f)}>Download</button>
                          <button type="button" onClick={() => setPrompt({ title: "Rename", value: f.name, run: (name) => invoke("cfm_rename_folder", { id: f.id, name }) })}>Rename</button>
                          <button type="button" onClick={() => void run(() => invoke("cfm_delete_folder", { id: f.id }))}>Delete</button>
                        </>
                      )
                    )}
                  </td>
                </tr>
              ))}
              {files.map((f) => {
                const t = fileType(f.name);
                return (
                  <tr
                    key={f.id}
                    className={selection.ids.has(f.id) ? "selected" : ""}
                    onClick={(e) => setSelection((s) => clickSelect(s, f.id, order, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }))}
                    onDoubleClick={() => section !== "trash" && void openFile(f)}
                  >
                    <td>
                      <span className="files-code" style={{ background: t.colour }}>{t.code}</span> {f.name}
                      {(f.version ?? 1) > 1 && <span className="files-version">v{f.version}</span>}
                      {f.starred && <span className="files-star">★</span>}
                    </td>
                    <td>{t.label}</td>
                    <td>{formatDate(f.updatedAt)}</td>
                    <td>{formatSize(f.size ?? 0)}</td>
                    <td>
                      {fileMenu(f, section, holder, clock).map((m) => (
                        <button key={m.key} type="button" onClick={() => void fileAction(f, m.key)}>
                          {m.label}
                        </button>
                      ))}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {selectedImage && preview[selectedImage.id] && (
          <figure className="files-preview">
            <img src={preview[selectedImage.id]} alt={selectedImage.name} />
          </figure>
        )}
        {rows.length > 0 && (
          <aside className="files-transfers" aria-label="Transfers">
            <h3>Transfers</h3>
            {rows.map((r) => (
              <div key={r.id} className={`files-transfer ${r.state}`}>
                <span>{r.label}</span> <span>{transferText(r)}</span>
                {r.state === "running" && r.kind === "upload" && (
                  <button type="button" onClick={() => void invoke("cfm_cancel_upload", { progressId: r.id })}>Cancel</button>
                )}
              </div>
            ))}
          </aside>
        )}
      </section>
      {prompt && (
        <Dialog
          open
          onOpenChange={(o) => !o && setPrompt(null)}
          title={prompt.title}
          footer={
            <>
              <Button onClick={() => setPrompt(null)}>Cancel</Button>
              <Button
                variant="primary"
                disabled={prompt.value.trim() === ""}
                onClick={() => {
                  const p = prompt;
                  setPrompt(null);
                  void run(() => p.run(p.value.trim()));
                }}
              >
                Save
              </Button>
            </>
          }
        >
          <input autoFocus value={prompt.value} onChange={(e) => setPrompt({ ...prompt, value: e.target.value })} />
        </Dialog>
      )}
      {offer && (
        <Dialog
          open
          onOpenChange={(o) => !o && setOffer(null)}
          title={folderDownloadTitle(offer.folder.name, offer.bytes)}
          footer={
            <>
              <Button onClick={() => setOffer(null)}>Cancel</Button>
              <Button variant="primary" disabled={!offer.dir} onClick={() => void startFolderDownload()}>
                Download
              </Button>
            </>
          }
        >
          <p>{folderDownloadText(offer.files, offer.bytes)}</p>
          <p>
            Saving to {offer.dir ?? "Choose a folder..."}{" "}
            <button
              type="button"
              onClick={() => void invoke<string | null>("cfm_pick_dir").then((d) => d && setOffer({ ...offer, dir: d }))}
            >
              Change...
            </button>
          </p>
        </Dialog>
      )}
    </main>
  );
}
