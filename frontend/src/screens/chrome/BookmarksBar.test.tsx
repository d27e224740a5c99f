import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { BookmarksBar, type BookmarkNode } from "./BookmarksBar";

afterEach(cleanup);

const node = (id: string, kind: string, title: string, url: string | null = null): BookmarkNode => ({ id, parentId: "bar", position: 0, kind, title, url });

describe("the bookmarks bar", () => {
  it("shows bookmark and folder titles isolated, direction controls as visible marks", () => {
    const nodes = [node("b1", "bookmark", "invoice\u202Etxt.exe", "https://a.example/"), node("f1", "folder", "\u2067Docs\u2069")];
    const { container } = render(<BookmarksBar ws="w" nodes={nodes} onOpen={() => {}} onManager={() => {}} />);
    // The bar draws every item once out of sight to measure it (jsdom lays nothing out).
    const drawn = container.querySelector(".bm-measure") as HTMLElement;
    expect([...drawn.querySelectorAll(".bm-item bdi")].map((b) => b.textContent)).toEqual(["invoice_txt.exe", "_Docs_"]);
    expect(drawn.querySelectorAll(".bm-item")[1].getAttribute("title")).toBe("_Docs_ — open in the bookmark manager");
    expect(container.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });
});
