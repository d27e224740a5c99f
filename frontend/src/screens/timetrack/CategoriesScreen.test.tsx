import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import CategoriesScreen, { categoriesWindowLabel } from "./CategoriesScreen";

type Call = { name: string; args: Record<string, unknown> };

function backend(list: unknown[], fail: Set<string> = new Set()) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  let rows = list;
  window.__ZV__ = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args });
      if (fail.has(name)) throw new Error("Error: nope");
      if (name === "list_categories") return rows;
      return null;
    },
    listen: (name, cb) => {
      const set = listeners.get(name) ?? new Set();
      set.add(cb);
      listeners.set(name, set);
      return () => set.delete(cb);
    },
  };
  return {
    calls,
    set: (l: unknown[]) => (rows = l),
    emit: (name: string) => act(() => listeners.get(name)?.forEach((cb) => cb({ event: name, payload: null }))),
  };
}

const cats = [
  { id: "gcat-meeting", workspaceId: null, name: "Meeting", chargeable: true, global: true },
  { id: "c1", workspaceId: "w-1", name: "Design", chargeable: false, global: false },
];

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

describe("the categories window", () => {
  it("shows nothing without a workspace", () => {
    backend(cats);
    const { container } = render(<CategoriesScreen workspaceId="" />);
    expect(container.innerHTML).toBe("");
  });

  it("lists rows with their switches and reorders every shown id", async () => {
    const be = backend(cats);
    render(<CategoriesScreen workspaceId="w-1" />);
    const sw = await screen.findByRole("switch", { name: "Design: chargeable" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(sw.title).toBe("Time under this Task is not charged. Switch on to make it chargeable.");
    expect(screen.getAllByRole("button", { name: "Move up" })[0]).toHaveProperty("disabled", true);
    expect(screen.getByText("Global")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Move up" })[1]);
    expect(be.calls.find((c) => c.name === "set_category_order")?.args).toEqual({ ids: ["c1", "gcat-meeting"] });
    expect(screen.getAllByTitle("Rename").map((b) => b.textContent)).toEqual(["Design", "Meeting"]);
  });

  it("asks before a global Task changes, and Cancel changes nothing", async () => {
    const be = backend(cats);
    render(<CategoriesScreen workspaceId="w-1" />);
    fireEvent.click(await screen.findByRole("switch", { name: "Meeting: chargeable" }));
    expect(screen.getByText('"Meeting" is a Global Task.')).toBeTruthy();
    expect(screen.getByText(/^Making it non-chargeable changes it in every Workspace/)).toBeTruthy();
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByTestId("cat-confirm")).toBeNull();
    expect(be.calls.some((c) => c.name === "update_category")).toBe(false);
    fireEvent.click(screen.getByRole("switch", { name: "Meeting: chargeable" }));
    fireEvent.click(screen.getByText("Make it non-chargeable everywhere"));
    await waitFor(() => expect(screen.queryByTestId("cat-confirm")).toBeNull());
    expect(be.calls.find((c) => c.name === "update_category")?.args).toEqual({ id: "gcat-meeting", name: "Meeting", chargeable: false });
  });

  it("renaming to spaces ends the edit unchanged; adding resets the boxes; a failed add keeps them", async () => {
    const be = backend(cats, new Set(["create_category"]));
    render(<CategoriesScreen workspaceId="w-1" />);
    fireEvent.click(await screen.findByText("Design"));
    const field = screen.getByRole("textbox", { name: "Category name" });
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Category name" })).toBeNull());
    expect(be.calls.some((c) => c.name === "update_category")).toBe(false);
    const name = screen.getByPlaceholderText("New category name");
    fireEvent.change(name, { target: { value: " Calls " } });
    fireEvent.click(screen.getByLabelText("Available in all workspaces"));
    fireEvent.click(screen.getByText("Add"));
    await waitFor(() => expect(be.calls.some((c) => c.name === "create_category")).toBe(true));
    expect(be.calls.find((c) => c.name === "create_category")?.args).toEqual({ workspaceId: "w-1", name: "Calls", chargeable: true, global: true });
    expect((name as HTMLInputElement).value).toBe(" Calls ");
    expect((screen.getByLabelText("Available in all workspaces") as HTMLInputElement).checked).toBe(true);
  });

  it("keeps a new category's name when the server refuses it, and adding again renames the same one", async () => {
    const calls: Call[] = [];
    let listener: ((e: { event: string; payload: unknown }) => void) | null = null;
    window.__ZV__ = {
      invoke: async (name, args = {}) => {
        calls.push({ name, args });
        if (name === "list_categories") return cats;
        if (name === "create_category") return { id: "c9" };
        // The server refuses the new category while the push runs, as the backend tells it.
        if (name === "sync_push")
          listener?.({ event: "sync-changes-refused", payload: [{ collection: "categories", id: "c9", workspaceId: "w-1", label: "Calls", reason: "no_access", words: "you no longer have access" }] });
        return null;
      },
      listen: (name, cb) => {
        if (name === "sync-changes-refused") listener = cb;
        return () => {
          if (name === "sync-changes-refused") listener = null;
        };
      },
    };
    render(<CategoriesScreen workspaceId="w-1" />);
    const name = await screen.findByPlaceholderText("New category name");
    fireEvent.change(name, { target: { value: "Calls" } });
    fireEvent.click(screen.getByText("Add"));
    expect((await screen.findByRole("alert")).textContent).toBe("The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.");
    expect((name as HTMLInputElement).value).toBe("Calls");
    fireEvent.change(name, { target: { value: "Client calls" } });
    fireEvent.click(screen.getByText("Add"));
    await waitFor(() => expect(calls.some((c) => c.name === "update_category")).toBe(true));
    expect(calls.filter((c) => c.name === "create_category")).toHaveLength(1);
    expect(calls.find((c) => c.name === "update_category")?.args).toEqual({ id: "c9", name: "Client calls", chargeable: true });
  });

  it("loads again on a change from elsewhere, and names its window from the id", async () => {
    const be = backend(cats);
    render(<CategoriesScreen workspaceId="w-1" />);
    await screen.findByText("Design");
    be.set([...cats, { id: "c2", workspaceId: "w-1", name: "Calls", chargeable: true, global: false }]);
    be.emit("categories-changed");
    expect(await screen.findByText("Calls")).toBeTruthy();
    expect(categoriesWindowLabel("a-b-c")).toBe("catmgr_a_b_c");
  });
});
