import { useEffect, useState } from "react";
import { invoke } from "../../bridge/index";
import { DEFAULT_WORKSPACE_COLOUR } from "../../model/browsing/colour";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { FolderIcon } from "./FolderIcon";
import { copyFooter, copyTitle, type FileEntry, type FolderEntry, type WorkspaceRecord } from "../../model/files/files";
import { Name, plainName, withoutDirection } from "../../ui/Name";

interface Hop {
  id: string | null;
  name: string;
}

export interface CopyDialogProps {
  files: FileEntry[];
  // The workspace the files are in; it is not offered as a destination.
  fromWorkspaceId: string | null;
  // Copies one file; the screen runs it as a transfer row.
  copy(file: FileEntry, workspaceId: string, folderId: string): Promise<unknown>;
  onClose(copied: boolean): void;
}

// Chooses a folder of another workspace and copies the files into it one after another.
export function CopyDialog({ files, fromWorkspaceId, copy, onClose }: CopyDialogProps) {
  const [workspaces, setWorkspaces] = useState<WorkspaceRecord[] | null>(null);
  const [dest, setDest] = useState<WorkspaceRecord | null>(null);
  const [path, setPath] = useState<Hop[]>([]);
  const [folders, setFolders] = useState<FolderEntry[] | null>(null);
  const [copying, setCopying] = useState(false);

  useEffect(() => {
    let gone = false;
    invoke<WorkspaceRecord[]>("list_workspaces").then(
      (all) => !gone && setWorkspaces(all.filter((w) => !w.archivedAt && w.id !== fromWorkspaceId)),
      () => !gone && setWorkspaces([]),
    );
    return () => {
      gone = true;
    };
  }, [fromWorkspaceId]);

  const last = path.length > 0 ? path[path.length - 1] : null;
  useEffect(() => {
    if (!dest || !last) return;
    let gone = false;
    setFolders(null);
    const args: Record<string, unknown> = { workspaceId: dest.id };
    if (last.id !== null) args.parentId = last.id;
    invoke<{ folders?: FolderEntry[] }>("cfm_list", args).then(
      (l) => !gone && setFolders(l.folders ?? []),
      () => !gone && setFolders([]),
    );
    return () => {
      gone = true;
    };
  }, [dest, last]);

  const choose = (w: WorkspaceRecord) => {
    setDest(w);
    setPath([{ id: null, name: w.name }]);
  };

  const start = async () => {
    if (!dest || !last?.id) return;
    setCopying(true);
    for (const f of files) await copy(f, dest.id, last.id);
    onClose(true);
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !copying && onClose(false)}
      title={copyTitle(files.length)}
      testId="files-copy"
      footer={
        <>
          <span className="files-copy-footer">{copyFooter(dest, last)}</span>
          <Button variant="ghost" onClick={() => onClose(false)} disabled={copying}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!last?.id || copying} onClick={() => void start()}>
            {copying ? "Copying…" : "Copy here"}
          </Button>
        </>
      }
    >
      {dest === null ? (
        <ul className="files-copy-list">
          {workspaces?.length === 0 && <li className="files-copy-none">No other workspaces.</li>}
          {workspaces?.map((w) => (
            <li key={w.id}>
              <button type="button" onClick={() => choose(w)}>
                <span className="files-copy-square" style={{ background: w.colour || DEFAULT_WORKSPACE_COLOUR }}>
                  {withoutDirection(w.name).slice(0, 1).toUpperCase()}
                </span>
                <Name className="files-copy-name" text={w.name} />
                <span aria-hidden="true">›</span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <>
          <nav className="files-copy-path" aria-label="Destination">
            <button type="button" onClick={() => (setDest(null), setPath([]), setFolders(null))}>
              Workspaces
            </button>
            {path.map((p, i) => (
              <span key={`${p.id}-${i}`}>
                <span aria-hidden="true"> › </span>
                <button type="button" onClick={() => setPath(path.slice(0, i + 1))}>
                  <Name text={p.name} />
                </button>
              </span>
            ))}
          </nav>
          <ul className="files-copy-list">
            {folders?.length === 0 && <li className="files-copy-none">No subfolders here.</li>}
            {folders?.map((f) => (
              <li key={f.id}>
                <button type="button" onClick={() => setPath([...path, { id: f.id, name: f.name }])}>
                  <span className="files-copy-name">
                    <FolderIcon /> {plainName(f.name)}
                  </span>
                  <span aria-hidden="true">›</span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </Dialog>
  );
}
