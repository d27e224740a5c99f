import { describe, expect, it } from "vitest";
import { uploadDropped, uploadFolder, uploadPaths, type BatchDeps, type PickedFolder } from "./transfers";

// A batch against a recording backend: folders get ids "F1", "F2"…; an upload of a path in
// `failing` fails; the upload of `cancelAt` sets the stop flag as the user's cancel does.
function world(opts: { failing?: string[]; cancelAt?: string; failCreate?: string; walked?: unknown } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const rows: string[] = [];
  let stop = false;
  let folders = 0;
  let refreshes = 0;
  const d: BatchDeps = {
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (name === "cfm_create_folder") {
        if (args.name === opts.failCreate) throw "invalid_name";
        return { folder: { id: `F${++folders}` } } as T;
      }
      if (name === "cfm_walk_paths") return opts.walked as T;
      if (name === "cfm_upload") {
        if (args.localPath === opts.cancelAt) {
          stop = true;
          throw "upload cancelled";
        }
        if (opts.failing?.includes(args.localPath as string)) throw "read failed";
      }
      return null as T;
    },
    transfer: async (name, _kind, step) => {
      rows.push(name);
      try {
        return await step("p");
      } catch {
        return undefined;
      }
    },
    throttled: () => void refreshes++,
    stopped: () => stop,
    resetStop: () => void (stop = false),
  };
  const uploads = () => calls.filter(([n]) => n === "cfm_upload").map(([, a]) => `${a.localPath}->${a.folderId}`);
  return { d, calls, rows, uploads, refreshes: () => refreshes, setStop: (v: boolean) => void (stop = v) };
}

const at = { workspaceId: "w", folderId: "cur" };
const tree: PickedFolder = {
  name: "Top",
  entries: [
    { rel: "a", parent: "", name: "a", isDir: true, localPath: "/t/a" },
    { rel: "a/x.txt", parent: "a", name: "x.txt", isDir: false, localPath: "/t/a/x.txt" },
    { rel: "a/b", parent: "a", name: "b", isDir: true, localPath: "/t/a/b" },
    { rel: "a/b/y.txt", parent: "a/b", name: "y.txt", isDir: false, localPath: "/t/a/b/y.txt" },
    { rel: "z.txt", parent: "", name: "z.txt", isDir: false, localPath: "/t/z.txt" },
    { rel: "q/w.txt", parent: "q", name: "w.txt", isDir: false, localPath: "/t/q/w.txt" },
  ],
};

describe("upload batches", () => {
  it("uploads in order, goes on after a failure, and refreshes after each", async () => {
    const w = world({ failing: ["/h/b.txt"] });
    await uploadPaths(w.d, at, ["/h/a.txt", "/h/b.txt", "C:\\u\\c.txt"]);
    expect(w.rows).toEqual(["a.txt", "b.txt", "c.txt"]);
    expect(w.uploads()).toEqual(["/h/a.txt->cur", "/h/b.txt->cur", "C:\\u\\c.txt->cur"]);
    expect(w.refreshes()).toBe(3);
  });

  it("starts none of the rest once an upload of five is cancelled", async () => {
    const w = world({ cancelAt: "/h/2" });
    await uploadPaths(w.d, at, ["/h/1", "/h/2", "/h/3", "/h/4", "/h/5"]);
    expect(w.uploads()).toEqual(["/h/1->cur", "/h/2->cur"]);
  });

  it("recreates a folder tree, every folder before the first file", async () => {
    const w = world();
    await uploadFolder(w.d, at, tree);
    const creates = w.calls.filter(([n]) => n === "cfm_create_folder").map(([, a]) => `${a.name}@${a.parentId}`);
    expect(creates).toEqual(["Top@cur", "a@F1", "b@F2"]);
    const firstUpload = w.calls.findIndex(([n]) => n === "cfm_upload");
    expect(w.calls.slice(firstUpload).every(([n]) => n === "cfm_upload")).toBe(true);
    // An entry whose parent was never made goes into the top folder.
    expect(w.uploads()).toEqual(["/t/a/x.txt->F2", "/t/a/b/y.txt->F3", "/t/z.txt->F1", "/t/q/w.txt->F1"]);
  });

  it("creates every folder even when stopped, but no file", async () => {
    const w = world();
    w.setStop(true);
    await uploadFolder(w.d, at, tree);
    expect(w.calls.filter(([n]) => n === "cfm_create_folder")).toHaveLength(3);
    expect(w.uploads()).toEqual([]);
  });

  it("stops at a folder it cannot create and says so", async () => {
    const w = world({ failCreate: "b" });
    await expect(uploadFolder(w.d, at, tree)).rejects.toBe("invalid_name");
    expect(w.uploads()).toEqual([]);
  });

  it("uploads dropped files, then dropped folders, resetting the stop flag after the walk", async () => {
    const w = world({ walked: { files: ["/d/one.txt"], folders: [{ name: "Pics", entries: [{ rel: "p.png", parent: "", name: "p.png", isDir: false, localPath: "/d/Pics/p.png" }] }] } });
    w.setStop(true);
    await uploadDropped(w.d, at, ["/d/one.txt", "/d/Pics"]);
    expect(w.calls[0]).toEqual(["cfm_walk_paths", { paths: ["/d/one.txt", "/d/Pics"] }]);
    expect(w.uploads()).toEqual(["/d/one.txt->cur", "/d/Pics/p.png->F1"]);
  });

  it("skips the dropped folders once a dropped file's upload was cancelled", async () => {
    const w = world({ cancelAt: "/d/one.txt", walked: { files: ["/d/one.txt"], folders: [tree] } });
    await uploadDropped(w.d, at, ["/d/one.txt", "/t"]);
    expect(w.calls.some(([n]) => n === "cfm_create_folder")).toBe(false);
  });
});
