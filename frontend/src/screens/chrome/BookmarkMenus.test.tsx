import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BookmarkFolderMenu, BookmarksMenu } from "./BookmarkMenus";
import type { BookmarkNode, Tree } from "../../model/browsing/bookmarks";

afterEach(cleanup);

const escape = (target: Element | Window = window) => fireEvent.keyDown(target, { key: "Escape" });

// A dropdown left open by Escape keeps its ground under the pointer and spends the user's
// next click on closing it.
describe("the toolbar's bookmark dropdowns close on Escape", () => {
  it("the Bookmarks menu, wherever the toolbar's focus is; in the rename box Escape only ends the rename", () => {
    const onClose = vi.fn();
    const entries = [{ id: "b1", title: "Beta", url: "https://beta.example/" }];
    render(<BookmarksMenu ws="w" entries={entries} onOpen={() => {}} onManager={() => {}} onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    const box = screen.getByLabelText("Bookmark name");
    escape(box);
    expect(screen.queryByLabelText("Bookmark name")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    escape(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a folder's menu from the bar", () => {
    const onClose = vi.fn();
    const daily: BookmarkNode = { id: "d1", parentId: "f1", position: 0, kind: "bookmark", title: "Daily", url: "https://daily.example/" };
    const tree: Tree = { byId: new Map([["d1", daily]]), children: new Map() };
    render(<BookmarkFolderMenu ws="w" tree={tree} items={[daily]} onOpen={() => {}} onClose={onClose} />);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
