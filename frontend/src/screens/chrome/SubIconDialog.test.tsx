import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Workspace } from "../../bridge/types";

const be = vi.hoisted(() => ({ calls: [] as [string, unknown][], fail: null as string | null }));
vi.mock("../../bridge/index", () => ({
  invoke: async (name: string, args: unknown) => {
    be.calls.push([name, args]);
    if (be.fail) throw be.fail;
    return null;
  },
}));
const { SubIconDialog } = await import("./SubIconDialog");

const sub: Workspace = {
  id: "s1", parentId: "p", name: "Web", colour: "#123456", logo: "https://www.google.com/s2/favicons?domain=old.io&sz=64",
  homepageUrl: "https://home.example/", companyUrl: "acme.io", searchEngine: "bing", priority: false, archivedAt: null,
  lastOpened: null, timeTodaySeconds: 0, createdAt: null,
};

afterEach(() => {
  cleanup();
  be.calls = [];
  be.fail = null;
});

function open() {
  const events: string[] = [];
  render(<SubIconDialog sub={sub} onClose={() => events.push("close")} onSaved={() => events.push("saved")} />);
  return events;
}

describe("SubIconDialog", () => {
  it("saves the typed site's favicon with every other field unchanged, then closes", async () => {
    const events = open();
    const field = screen.getByLabelText("Favicon from a site (optional)") as HTMLInputElement;
    expect(field.value).toBe("old.io");
    fireEvent.change(field, { target: { value: "new.io" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(events).toEqual(["close", "saved"]));
    expect(be.calls).toEqual([["update_workspace_props", {
      id: "s1", name: "Web", colour: "#123456", logo: "https://www.google.com/s2/favicons?domain=new.io&sz=64",
      homepageUrl: "https://home.example/", companyUrl: "acme.io", searchEngine: "bing",
    }]]);
  });

  it("clears to the company favicon, and stays open with the error when saving fails", async () => {
    be.fail = "database is locked";
    const events = open();
    fireEvent.click(screen.getByRole("button", { name: "Use the company favicon" }));
    expect(screen.queryByRole("button", { name: "Use the company favicon" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("database is locked");
    expect(events).toEqual([]);
    expect((be.calls[0][1] as { logo: unknown }).logo).toBeNull();
  });
});
