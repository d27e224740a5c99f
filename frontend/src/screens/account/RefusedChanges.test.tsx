import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { KeptFilesSection } from "./KeptFilesSection";
import type { WaitingChange } from "./RefusedChanges";
import { fakeBackend } from "./testing";

afterEach(cleanup);

const contact: WaitingChange = {
  collection: "contacts",
  id: "c1",
  kind: "contact",
  label: "Ann Lee",
  workspaceId: "T",
  workspaceName: "Team",
  deleted: false,
  reason: "no_access",
  words: "you no longer have access",
  refusedAt: 1,
};
const setting: WaitingChange = { ...contact, collection: "account_prefs", id: "theme", kind: "setting", label: "a setting", workspaceId: null, workspaceName: null, reason: "not_authorized", words: "you are not allowed to make it" };
// A workspace's own change: the workspace is what changed, not where.
const workspace: WaitingChange = { ...contact, collection: "workspaces", id: "T", kind: "workspace", label: "Team" };
const lines = () => [...document.querySelectorAll("[data-refused-change] .kept-text")].map((p) => p.textContent);

describe("Settings' kept changes: what the server refused", () => {
  it("lists each refused change as waiting, whatever its table, and sends it again at the user's word", async () => {
    let waiting = [contact, setting, workspace];
    const b = fakeBackend({
      sync_kept_files: () => [],
      sync_refused_list: () => waiting,
      sync_refused_send: () => {
        waiting = [setting, workspace];
        return null;
      },
      sync_push: () => 1,
    });
    render(<KeptFilesSection be={b.be} />);
    await waitFor(() =>
      expect(lines()).toEqual([
        "Your change to Ann Lee in Team waits on this computer. The server refused it: you no longer have access.",
        "Your change to a setting waits on this computer. The server refused it: you are not allowed to make it.",
        "Your change to Team waits on this computer. The server refused it: you no longer have access.",
      ]),
    );
    // Something waits: the section does not say nothing is kept.
    expect(screen.queryByText("Nothing is kept.")).toBeNull();

    fireEvent.click(screen.getAllByRole("button", { name: "Send again" })[0]);
    await waitFor(() => expect(lines()).toHaveLength(2));
    expect(b.calls.find(([n]) => n === "sync_refused_send")?.[1]).toEqual({ collection: "contacts", id: "c1" });
    expect(b.names()).toContain("sync_push");
  });

  it("discards a refused change only once asked", async () => {
    let waiting = [{ ...contact, deleted: true, label: "a contact" }];
    const b = fakeBackend({
      sync_kept_files: () => [],
      sync_refused_list: () => waiting,
      sync_refused_discard: () => {
        waiting = [];
        return null;
      },
    });
    render(<KeptFilesSection be={b.be} />);
    await waitFor(() => expect(lines()).toEqual(["Your deletion of a contact in Team waits on this computer. The server refused it: you no longer have access."]));
    fireEvent.click(screen.getByRole("button", { name: "Discard…" }));
    expect((await screen.findByTestId("refused-discard")).textContent).toContain("Once discarded it is not sent");
    expect(b.names()).not.toContain("sync_refused_discard");
    fireEvent.click(await screen.findByRole("button", { name: "Discard" }));
    await screen.findByText("Nothing is kept.");
    expect(b.calls.find(([n]) => n === "sync_refused_discard")?.[1]).toEqual({ collection: "contacts", id: "c1" });
  });

  it("lists a change put back from a kept file and refused again once, with its file", async () => {
    const file = {
      file: "unsent-T-1.sealed",
      workspaceId: "T",
      workspaceName: "Team",
      area: "contacts",
      keptAt: 1,
      changes: 1,
      kinds: [{ kind: "contacts", words: "contact", many: "contacts", count: 1 }],
      workspaceHere: true,
      refused: 1,
      canPutBack: true,
      records: [["contacts", "c1"]] as [string, string][],
    };
    const b = fakeBackend({ sync_kept_files: () => [file], sync_refused_list: () => [contact, setting] });
    render(<KeptFilesSection be={b.be} />);
    await waitFor(() => expect(document.querySelectorAll("[data-kept-file]")).toHaveLength(1));
    await waitFor(() =>
      expect(lines()).toEqual(["Your change to a setting waits on this computer. The server refused it: you are not allowed to make it."]),
    );
  });
});
