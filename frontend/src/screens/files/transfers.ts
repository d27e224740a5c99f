// The upload batches of the Files screen, apart from React: each awaits one transfer before
// the next, and all of them share one stop flag that the user's cancel sets.
import { lastComponent } from "../../model/files/files";

export interface FolderEntryLocal {
  rel: string;
  parent: string;
  name: string;
  isDir: boolean;
  localPath: string;
}

export interface PickedFolder {
  name: string;
  entries: FolderEntryLocal[];
}

export interface BatchDeps {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  // Runs one transfer as a row of the Transfers card; never fails.
  transfer(name: string, kind: "up" | "down", step: (progressId: string) => Promise<unknown>): Promise<unknown>;
  throttled(): void;
  // The batch stop flag, and its reset when a batch starts.
  stopped(): boolean;
  resetStop(): void;
}

export interface Target {
  workspaceId: string;
  folderId: string;
}

export async function uploadPaths(d: BatchDeps, at: Target, paths: string[]): Promise<void> {
  for (const localPath of paths) {
    if (d.stopped()) return;
    await d.transfer(lastComponent(localPath), "up", (progressId) =>
      d.invoke("cfm_upload", { workspaceId: at.workspaceId, folderId: at.folderId, localPath, progressId }),
    );
    d.throttled();
  }
}

// Recreates the picked folder's tree under the target, every folder before the first file,
// then uploads its files. A failed folder creation stops it and is thrown to the caller, so
// the screen can say how far it came.
export async function uploadFolder(d: BatchDeps, at: Target, picked: PickedFolder): Promise<void> {
  const create = async (name: string, parentId: string) =>
    (await d.invoke<{ folder: { id: string } }>("cfm_create_folder", { workspaceId: at.workspaceId, parentId, name })).folder.id;
  const top = await create(picked.name, at.folderId);
  const made = new Map<string, string>([["", top]]);
  const under = (parent: string) => made.get(parent) ?? top;
  for (const e of picked.entries) {
    if (e.isDir) made.set(e.rel, await create(e.name, under(e.parent)));
  }
  for (const e of picked.entries) {
    if (e.isDir) continue;
    if (d.stopped()) return;
    await d.transfer(e.name, "up", (progressId) =>
      d.invoke("cfm_upload", { workspaceId: at.workspaceId, folderId: under(e.parent), localPath: e.localPath, progressId }),
    );
    d.throttled();
  }
}

// Files and folders dropped on the window: the files first, then each folder's tree.
export async function uploadDropped(d: BatchDeps, at: Target, paths: string[]): Promise<void> {
  const walked = await d.invoke<{ files?: string[]; folders?: PickedFolder[] }>("cfm_walk_paths", { paths });
  d.resetStop();
  await uploadPaths(d, at, walked.files ?? []);
  for (const f of walked.folders ?? []) {
    if (d.stopped()) return;
    await uploadFolder(d, at, f);
  }
}

export function folderUploadFailed(name: string, error: string): string {
  return `Uploading "${name}" stopped: ${error}`;
}
