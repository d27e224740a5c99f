import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const be = vi.hoisted(() => ({
  calls: [] as [string, unknown][],
  answers: {} as Record<string, unknown>,
  failing: {} as Record<string, string>,
}));
vi.mock("../../bridge/available", () => ({ hasCommand: () => true }));
vi.mock("../../bridge/index", () => ({
  bridgeAvailable: () => true,
  invoke: async (name: string, args: unknown) => {
    be.calls.push([name, args]);
    if (name in be.failing) throw be.failing[name];
    return be.answers[name];
  },
}));
const { ImportBookmarksDialog } = await import("./ImportBookmarksDialog");

const PROFILES = [
  { browser: "chrome", dir: "Default", name: "<b>Work</b>" },
  { browser: "edge", dir: "", name: "Home" },
];

beforeEach(() => {
  be.calls = [];
  be.answers = { list_browser_profiles: PROFILES, import_browser_bookmarks: { folders: 3, bookmarks: 12 } };
  be.failing = {};
});
afterEach(cleanup);

describe("ImportBookmarksDialog", () => {
  it("select mode hands the profile back and imports nothing", async () => {
    const picked: unknown[] = [];
    let closed = 0;
    render(<ImportBookmarksDialog onClose={() => closed++} onSelect={(p) => picked.push(p)} />);
    fireEvent.click(await screen.findByRole("button", { name: /Microsoft Edge/ }));
    expect(picked).toEqual([PROFILES[1]]);
    expect(closed).toBe(1);
    expect(be.calls.map(([n]) => n)).toEqual(["list_browser_profiles"]);
  });

  it("import mode reports the counts; names stay text", async () => {
    render(<ImportBookmarksDialog workspaceId="W" onClose={() => {}} />);
    await screen.findByText("<b>Work</b>");
    screen.getByText("Google Chrome · Default");
    fireEvent.click(screen.getByRole("button", { name: /Work/ }));
    await screen.findByText("Imported 12 bookmarks in 3 folders.");
    expect(be.calls[1]).toEqual(["import_browser_bookmarks", { workspaceId: "W", browser: "chrome", dir: "Default" }]);
  });

  it("a failed import keeps the list and says why, without the error prefix", async () => {
    be.failing.import_browser_bookmarks = "Error: parse bookmarks: nesting too deep";
    render(<ImportBookmarksDialog workspaceId="W" onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: /Home/ }));
    await screen.findByText("parse bookmarks: nesting too deep");
    await waitFor(() => expect((screen.getByRole("button", { name: /Home/ }) as HTMLButtonElement).disabled).toBe(false));
  });

  it("says when no profile was found, also for a malformed answer", async () => {
    be.answers.list_browser_profiles = { not: "a list" };
    render(<ImportBookmarksDialog workspaceId="W" onClose={() => {}} />);
    await screen.findByText("No Chrome or Edge profiles found on this PC.");
  });
});
