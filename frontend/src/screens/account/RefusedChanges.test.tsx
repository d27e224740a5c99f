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

  it("says in Discard's question what goes with a workspace the server never had, first", async () => {
    const workspace: WaitingChange = { ...contact, collection: "workspaces", id: "N", kind: "workspace", label: "New one", workspaceId: "N", workspaceName: "New one", holds: "2 pinned sites and a contact" };
    const b = fakeBackend({ sync_kept_files: () => [], sync_refused_list: () => [workspace, contact] });
    render(<KeptFilesSection be={b.be} />);
    await waitFor(() => expect(lines()).toHaveLength(2));
    fireEvent.click(screen.getAllByRole("button", { name: "Discard…" })[0]);
    expect((await screen.findByTestId("refused-discard")).querySelector("p")?.textContent).toBe(
      "Your change to New one waits on this computer. The server refused it: you no longer have access. If the server never had it, everything in it goes from this computer with it: 2 pinned sites and a contact. Once discarded it is not sent, and the record goes back to what the server holds, or goes from this computer if the server never had it.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Discard…" })[1]);
    expect((await screen.findByTestId("refused-discard")).textContent).toContain(
      "The server refused it: you no longer have access. Once discarded it is not sent, and the record goes back to what the server holds, or goes from this computer if the server never had it.",
    );
  });

  it("lists the records whose copy from the server could not be read here, and says which change of them waits", async () => {
    const b = fakeBackend({
      sync_kept_files: () => [],
      sync_refused_list: () => [],
      sync_set_aside_list: () => [
        { collection: "contacts", id: "c1", kind: "contact", label: "Ann Lee", workspaceId: "T", workspaceName: "Team", held: true },
        { collection: "workspaces", id: "T", kind: "workspace", label: "Team", workspaceId: "T", workspaceName: "Team", held: false },
      ],
    });
    render(<KeptFilesSection be={b.be} />);
    await waitFor(() =>
      expect([...document.querySelectorAll("[data-set-aside] .kept-text")].map((p) => p.textContent)).toEqual([
        "The server's copy of Ann Lee in Team could not be read here. Your change to it waits on this computer and is not sent, so that it does not write over that copy.",
        "The server's copy of Team could not be read here.",
      ]),
    );
    expect(screen.queryByText("Nothing is kept.")).toBeNull();
  });

  it("offers a change held behind a copy that could not be read Send anyway and Discard, and nothing else any", async () => {
    const held = { collection: "contacts", id: "c1", kind: "contact", label: "Ann Lee", workspaceId: "T", workspaceName: "Team", held: true };
    const alone = { ...held, id: "c2", label: "Bo Ek", held: false };
    const cases = [
      { press: "Send anyway", command: "sync_set_aside_send", pushes: true },
      { press: "Discard", command: "sync_set_aside_discard", pushes: false },
    ];
    for (const c of cases) {
      let listed = [held, alone];
      const done = () => {
        listed = [{ ...held, held: false }, alone];
        return null;
      };
      const b = fakeBackend({
        sync_kept_files: () => [],
        sync_refused_list: () => [],
        sync_set_aside_list: () => listed,
        sync_set_aside_send: done,
        sync_set_aside_discard: done,
        sync_push: () => 1,
      });
      render(<KeptFilesSection be={b.be} />);
      const rows = () => [...document.querySelectorAll("[data-set-aside]")];
      await waitFor(() => expect(rows()).toHaveLength(2));
      // Only the row with a change held has the two actions.
      expect(rows().map((r) => [...r.querySelectorAll("button")].map((x) => x.textContent))).toEqual([["Send anyway", "Discard…"], []]);
      if (c.press === "Discard") {
        fireEvent.click(screen.getByRole("button", { name: "Discard…" }));
        expect((await screen.findByTestId("set-aside-discard")).querySelector("p")?.textContent).toBe(
          "Your change to Ann Lee is held on this computer. Once discarded your change is not sent, and the record here goes back to what it was before you changed it. The server's copy stays as it is.",
        );
        expect(b.names()).not.toContain(c.command);
        fireEvent.click(await screen.findByRole("button", { name: "Discard" }));
      } else {
        fireEvent.click(screen.getByRole("button", { name: "Send anyway" }));
      }
      await waitFor(() => expect(document.querySelectorAll("[data-set-aside] button")).toHaveLength(0));
      expect(b.calls.find(([n]) => n === c.command)?.[1]).toEqual({ collection: "contacts", id: "c1" });
      expect(b.names().includes("sync_push")).toBe(c.pushes);
      cleanup();
    }
  });

  it("lists a discard that waits for the next sync until it has finished", async () => {
    let waiting = [{ collection: "workspaces", id: "N", kind: "workspace", label: "New one", workspaceId: "N", workspaceName: "New one" }];
    const b = fakeBackend({ sync_kept_files: () => [], sync_refused_list: () => [], sync_discards_waiting: () => waiting });
    render(<KeptFilesSection be={b.be} />);
    await waitFor(() =>
      expect([...document.querySelectorAll("[data-discard-waiting] .kept-text")].map((p) => p.textContent)).toEqual([
        "Your discard of New one waits for the next sync: it finishes once this computer has read what the server holds.",
      ]),
    );
    expect(screen.queryByText("Nothing is kept.")).toBeNull();
    waiting = [];
    cleanup();
    render(<KeptFilesSection be={b.be} />);
    await screen.findByText("Nothing is kept.");
    expect(document.querySelectorAll("[data-discard-waiting]")).toHaveLength(0);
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
