import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A small store behind the bridge: workspace "w" (root "root") holding the folder "Docs"
// and the files "a.txt" and "b.png"; workspace "w2" ("Beta", root "root2") holding "Inbox".
const be = vi.hoisted(() => ({
  calls: [] as [string, Record<string, unknown>][],
  listeners: new Map<string, ((p: unknown) => void)[]>(),
  failList: null as string | null,
  failRoot: null as string | null,
  failRename: null as string | null,
  pending: new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>(),
  holdUploads: false,
  extraFiles: [] as Record<string, unknown>[],
  workspaceName: "Acme",
}));
vi.mock("../../bridge/index", () => ({
  bridgeAvailable: () => true,
  listen: (name: string, cb: (p: unknown) => void) => {
    be.listeners.set(name, [...(be.listeners.get(name) ?? []), cb]);
    return () => be.listeners.set(name, (be.listeners.get(name) ?? []).filter((x) => x !== cb));
  },
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    be.calls.push([name, args]);
    switch (name) {
      case "cfm_holder":
        return "me";
      case "get_workspace":
        return { id: args.id, name: be.workspaceName };
      case "list_workspaces":
        return [
          { id: "w", name: "Acme", colour: "#534AB7" },
          { id: "w2", name: "Beta", colour: "#1a8248" },
          { id: "w3", name: "Gone", archivedAt: "2026-01-01" },
        ];
      case "cfm_ensure_root":
        if (be.failRoot) throw be.failRoot;
        return { folder: { id: args.workspaceId === "w" ? "root" : "root2", name: args.name, workspaceId: args.workspaceId } };
      case "cfm_usage":
        return { bytesStored: 1536 };
      case "cfm_list":
        if (be.failList) throw be.failList;
        if (args.workspaceId === "w2") return args.parentId ? { folders: [{ id: "inbox", name: "Inbox" }] } : { folders: [{ id: "root2", name: "Beta" }] };
        if (args.parentId === "docs") return { folders: [], files: [] };
        return {
          folders: [{ id: "docs", name: "Docs", workspaceId: "w", updatedAt: "2026-03-01" }],
          files: [
            { id: "fa", name: "a.txt", size: 10, updatedAt: "2026-03-02", version: 1 },
            { id: "fb", name: "b.png", size: 20, updatedAt: "2026-03-03", version: 2, lockOwner: "other", lockExpiresAt: "2999-01-01T00:00:00Z", lockedBy: "Bo Lind" },
            ...be.extraFiles,
          ],
        };
      case "cfm_rename_file":
        if (be.failRename) throw be.failRename;
        return null;
      case "cfm_pick_files":
        return ["/h/one.txt", "/h/two.txt"];
      case "cfm_upload":
        if (!be.holdUploads) return null;
        return new Promise((resolve, reject) => be.pending.set(args.progressId as string, { resolve, reject }));
      case "cfm_cancel_upload":
        be.pending.get(args.progressId as string)?.reject("upload cancelled");
        return null;
      case "cfm_walk_paths":
        return { files: args.paths, folders: [] };
      default:
        return null;
    }
  },
}));
const { default: FilesScreen } = await import("./FilesScreen");

beforeEach(() => {
  be.calls = [];
  be.listeners.clear();
  be.failList = null;
  be.failRoot = null;
  be.failRename = null;
  be.pending.clear();
  be.holdUploads = false;
  be.extraFiles = [];
  be.workspaceName = "Acme";
});
afterEach(cleanup);

const calls = (name: string) => be.calls.filter(([n]) => n === name).map(([, a]) => a);
const row = (name: string) => screen.getAllByText(name).map((e) => e.closest("tr")).find((r) => r !== null) as HTMLElement;
const emit = (name: string, payload: unknown) => act(() => (be.listeners.get(name) ?? []).forEach((cb) => cb(payload)));

async function open(folder: string | null = null) {
  render(<FilesScreen workspaceId="w" folder={folder} />);
  await screen.findByText("a.txt");
  await waitFor(() => expect(calls("cfm_usage").length).toBeGreaterThan(0));
}

describe("FilesScreen", () => {
  // The badge beside the workspace's name is the workspace's colour, as on its card and rail.
  it.each([
    ["w2", "rgb(26, 130, 72)"],
    ["w", "rgb(83, 74, 183)"],
  ])("paints the badge of workspace %s in its own colour", async (id, colour) => {
    render(<FilesScreen workspaceId={id} folder={null} />);
    await waitFor(() => expect(screen.getByTestId("files-badge").style.background).toBe(colour));
    expect(screen.getByTestId("files-badge").textContent).toBe("AC");
  });
  // The letters are the workspace's initials, as its card, the rail and the toolbar show them.
  it.each([
    ["Acme", "AC"],
    ["Bright Studio", "BS"],
    ["\u202Eévora north", "ÉN"],
  ])("shows %s as %s", async (name, letters) => {
    be.workspaceName = name;
    render(<FilesScreen workspaceId="w" folder={null} />);
    await waitFor(() => expect(screen.getByTestId("files-badge").textContent).toBe(letters));
  });
  it("starts at the root when the asked folder is not directly below it, and goes back and forward", async () => {
    await open("elsewhere");
    const path = screen.getByRole("navigation", { name: "Path" });
    expect(within(path).getAllByRole("button").map((b) => b.textContent)).toEqual(["Acme"]);
    fireEvent.doubleClick(row("Docs"));
    await screen.findByText("This folder is empty — drop files here, or use Upload.");
    expect(within(path).getAllByRole("button").map((b) => b.textContent)).toEqual(["Acme", "Docs"]);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("a.txt");
    expect(screen.getByRole("button", { name: "Back" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Forward" }));
    await screen.findByText("This folder is empty — drop files here, or use Upload.");
    fireEvent.click(screen.getByRole("button", { name: "Trash" }));
    expect(screen.getByRole("button", { name: "Back" })).toHaveProperty("disabled", true);
  });

  it("shows a name with a direction override as it is stored, isolated, and asks for its download by that name", async () => {
    be.extraFiles = [{ id: "fx", name: "invoice\u202Etxt.exe", size: 5, updatedAt: "2026-03-04", version: 1 }];
    await open();
    const cell = (await screen.findByText("invoice_txt.exe")) as HTMLElement;
    expect(cell.tagName).toBe("BDI");
    expect(cell.closest(".files-name")).not.toBeNull();
    fireEvent.click(within(row("invoice_txt.exe")).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(calls("cfm_download_dialog").map((a) => a.name)).toEqual(["invoice\u202Etxt.exe"]));
    expect(screen.getByText("⬇ invoice_txt.exe").tagName).toBe("BDI");
  });

  it("offers the context menu's entries and renames only a changed name", async () => {
    await open();
    fireEvent.contextMenu(row("b.png"));
    const menu = screen.getByRole("menu");
    // Locked by another device: no lock or unlock, and none of the changes the lock refuses.
    expect(within(menu).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Open", "Download", "Star", "Copy to another workspace…"]);
    fireEvent.click(document.body);
    fireEvent.click(within(row("a.txt")).getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByPlaceholderText("e.g. Client Deliverables") as HTMLInputElement;
    expect(field.value).toBe("a.txt");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByTestId("files-prompt")).toBeNull());
    expect(calls("cfm_rename_file")).toEqual([]);
    fireEvent.click(within(row("a.txt")).getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    fireEvent.change(screen.getByPlaceholderText("e.g. Client Deliverables"), { target: { value: "  c.txt " } });
    fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(calls("cfm_rename_file")).toEqual([{ id: "fa", name: "c.txt" }]));
  });

  it("names the holder of another member's lock, on the mark and when a change is refused", async () => {
    await open();
    expect(row("b.png").querySelector(".files-lock")?.getAttribute("title")).toBe("Locked by Bo Lind");
    // A listing older than the lock: the refusal says the lock's words, not the reply's code.
    be.failRename = "file_locked";
    fireEvent.click(within(row("a.txt")).getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    fireEvent.change(screen.getByPlaceholderText("e.g. Client Deliverables"), { target: { value: "d.txt" } });
    fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Locked on another device");
    expect(screen.queryByText(/file_locked/)).toBeNull();
  });

  it("selects with Ctrl+A, deletes the selection with Delete, and ignores keys typed in the search", async () => {
    await open();
    fireEvent.keyDown(screen.getByPlaceholderText("Search files"), { key: "a", ctrlKey: true });
    expect(screen.queryByTestId("files-selection")).toBeNull();
    fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
    expect(within(screen.getByTestId("files-selection")).getByText("3 selected")).toBeTruthy();
    fireEvent.keyDown(screen.getByPlaceholderText("Search files"), { key: "Delete" });
    expect(screen.queryByTestId("files-confirm")).toBeNull();
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(screen.getByText("Delete 3 items?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(calls("cfm_delete_file")).toHaveLength(2));
    expect(be.calls.filter(([n]) => n.startsWith("cfm_delete_")).map(([n, a]) => `${n}:${a.id}`)).toEqual([
      "cfm_delete_folder:docs", "cfm_delete_file:fa", "cfm_delete_file:fb",
    ]);
  });

  it("moves dragged items onto a folder; a smaller move is a click", async () => {
    await open();
    fireEvent.mouseDown(row("a.txt"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(row("Docs"), { clientX: 102, clientY: 103 });
    fireEvent.mouseUp(row("Docs"));
    fireEvent.click(row("a.txt"));
    expect(calls("cfm_move_file")).toEqual([]);
    expect(row("a.txt").className).toContain("selected");

    fireEvent.mouseDown(row("b.png"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(row("Docs"), { clientX: 103, clientY: 103 });
    expect(screen.getByText("Move 1 item")).toBeTruthy();
    expect(row("Docs").className).toContain("drop-target");
    // Dropping on the dragged row itself does nothing.
    fireEvent.mouseMove(row("b.png"), { clientX: 110, clientY: 110 });
    expect(row("Docs").className).not.toContain("drop-target");
    fireEvent.mouseMove(row("Docs"), { clientX: 120, clientY: 120 });
    fireEvent.mouseUp(row("Docs"));
    await waitFor(() => expect(calls("cfm_move_file")).toEqual([{ fileId: "fb", folderId: "docs" }]));
    expect(screen.queryByText("Move 1 item")).toBeNull();
  });

  it("shows the no-access panel for an access error, from a listing or from the start", async () => {
    be.failList = "HTTP 403";
    render(<FilesScreen workspaceId="w" />);
    await screen.findByText("Sorry, you don't have access");
    expect(screen.getByText("If you need access, please contact the Team admin.")).toBeTruthy();
    cleanup();
    be.failRoot = "no_files_access";
    render(<FilesScreen workspaceId="w" />);
    await screen.findByText("Sorry, you don't have access");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stops a batch at the user's cancel and removes its row at once", async () => {
    be.holdUploads = true;
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Files…" }));
    await waitFor(() => expect(calls("cfm_upload")).toHaveLength(1));
    expect(screen.getByText("⬆ one.txt")).toBeTruthy();
    const id = calls("cfm_upload")[0].progressId as string;
    emit("cfm://upload-progress", { id, pct: 40 });
    expect(screen.getByText("40%")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel upload" }));
    await waitFor(() => expect(screen.queryByText("⬆ one.txt")).toBeNull());
    expect(calls("cfm_cancel_upload")).toEqual([{ progressId: id }]);
    expect(calls("cfm_upload")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps an ended upload's row, done or failed, for 2500 ms", async () => {
    be.holdUploads = true;
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Files…" }));
    await waitFor(() => expect(calls("cfm_upload")).toHaveLength(1));
    const settle = async () => {
      for (let i = 0; i < 10; i++) await act(async () => undefined);
    };
    const rowOf = (name: string) => screen.queryByText(`⬆ ${name}`)?.closest("[data-testid=files-transfer]") ?? null;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      be.pending.get(calls("cfm_upload")[0].progressId as string)?.resolve(null);
      await settle();
      expect(within(rowOf("one.txt") as HTMLElement).getByText("✓")).toBeTruthy();
      expect(calls("cfm_upload")).toHaveLength(2);
      act(() => void vi.advanceTimersByTime(1000));
      be.pending.get(calls("cfm_upload")[1].progressId as string)?.reject("bucket upload failed: HTTP 403");
      await settle();
      expect(within(rowOf("two.txt") as HTMLElement).getByText("✕")).toBeTruthy();
      act(() => void vi.advanceTimersByTime(1499));
      expect(rowOf("one.txt")).not.toBeNull();
      act(() => void vi.advanceTimersByTime(1));
      expect(rowOf("one.txt")).toBeNull();
      expect(rowOf("two.txt")).not.toBeNull();
      act(() => void vi.advanceTimersByTime(999));
      expect(rowOf("two.txt")).not.toBeNull();
      act(() => void vi.advanceTimersByTime(1));
      expect(rowOf("two.txt")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("uploads dropped paths into the current folder and shows the overlay while dragging", async () => {
    await open();
    emit("file-drop-enter", {});
    expect(screen.getByText("Drop files to upload")).toBeTruthy();
    emit("file-drop", { paths: ["/d/x.txt"] });
    expect(screen.queryByText("Drop files to upload")).toBeNull();
    await waitFor(() => expect(calls("cfm_upload")).toHaveLength(1));
    expect(calls("cfm_walk_paths")).toEqual([{ paths: ["/d/x.txt"] }]);
    expect(calls("cfm_upload")[0]).toMatchObject({ workspaceId: "w", folderId: "root", localPath: "/d/x.txt" });
  });

  it("copies the selected files, not folders, into another workspace's folder", async () => {
    await open();
    fireEvent.click(row("a.txt"));
    fireEvent.click(row("Docs"), { ctrlKey: true });
    fireEvent.contextMenu(row("a.txt"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy to another workspace…" }));
    const dialog = await screen.findByTestId("files-copy");
    expect(within(dialog).getByText("Copy 1 file to another workspace")).toBeTruthy();
    expect(within(dialog).getByText("Pick a destination workspace")).toBeTruthy();
    // Neither this workspace nor an archived one is offered.
    expect(within(dialog).queryByText("Acme")).toBeNull();
    expect(within(dialog).queryByText("Gone")).toBeNull();
    fireEvent.click(await within(dialog).findByText("Beta"));
    expect(within(dialog).getByText("Open a folder to copy into")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Copy here" })).toHaveProperty("disabled", true);
    fireEvent.click(await within(dialog).findByText(/Beta$/, { selector: ".files-copy-name" }));
    fireEvent.click(await within(dialog).findByText(/Inbox/));
    expect(within(dialog).getByText('Into Beta / "Inbox"')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Copy here" }));
    await waitFor(() => expect(screen.queryByTestId("files-copy")).toBeNull());
    expect(calls("cfm_copy_file")).toEqual([{ fileId: "fa", workspaceId: "w2", folderId: "inbox" }]);
  });

  it("shows tiles without headings in the grid view, and sorts by a heading", async () => {
    await open();
    fireEvent.click(screen.getByRole("columnheader", { name: "Size" }));
    expect(screen.getByRole("columnheader", { name: "Size ↑" })).toBeTruthy();
    fireEvent.click(screen.getByRole("columnheader", { name: "Size ↑" }));
    expect(screen.getAllByRole("row").slice(1).map((r) => r.querySelector(".files-name")?.textContent)).toEqual(["Docs", "b.png", "a.txt"]);
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    expect(screen.queryByRole("columnheader")).toBeNull();
    expect(document.querySelectorAll(".files-tile")).toHaveLength(3);
  });
});
