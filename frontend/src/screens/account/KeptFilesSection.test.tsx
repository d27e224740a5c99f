import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { KeptFile } from "../../ui/keptFiles";
import { KeptFilesSection } from "./KeptFilesSection";
import { fakeBackend } from "./testing";

afterEach(cleanup);

const sentence = () =>
  waitFor(() => {
    const p = document.querySelector(".kept-text");
    if (!p) throw new Error("no kept file listed yet");
    return p.textContent;
  });

const gone: KeptFile = {
  file: "unsent-T-1.sealed",
  workspaceId: "T",
  workspaceName: "Team",
  area: "contacts",
  keptAt: Date.UTC(2026, 0, 2, 12),
  changes: 3,
  kinds: [
    { kind: "contacts", words: "contacts", many: "contacts", count: 2 },
    { kind: "deals", words: "deal", many: "deals", count: 1 },
  ],
  workspaceHere: false,
  canPutBack: false,
};

describe("Settings' kept changes", () => {
  it("lists a file whose workspace is gone, saves its copies and discards it only once asked", async () => {
    let files = [gone];
    const b = fakeBackend({
      sync_kept_files: () => files,
      sync_unsent_save: () => true,
      sync_unsent_discard: () => {
        files = [];
        return null;
      },
    });
    render(<KeptFilesSection be={b.be} />);
    expect(await sentence()).toMatch(/^3 changes to the contacts of Team made on this computer were not sent before access to them was withdrawn \(kept .*2026\): 2 contacts, 1 deal\. Team is no longer on this computer\.$/);
    expect(screen.queryByRole("button", { name: "Put back" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Save as JSON…" }));
    fireEvent.click(screen.getByRole("button", { name: "Save deals as CSV…" }));
    await waitFor(() => expect(b.calls.filter(([n]) => n === "sync_unsent_save")).toHaveLength(2));
    expect(b.calls.filter(([n]) => n === "sync_unsent_save").map(([, a]) => a)).toEqual([
      { file: "unsent-T-1.sealed" },
      { file: "unsent-T-1.sealed", kind: "deals" },
    ]);

    // A question first; "Cancel" keeps the file.
    fireEvent.click(screen.getByRole("button", { name: "Discard…" }));
    const asked = await screen.findByTestId("kept-discard");
    expect(asked.textContent).toContain("once discarded, they cannot be had back");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("kept-discard")).toBeNull());
    expect(b.names()).not.toContain("sync_unsent_discard");
    fireEvent.click(screen.getByRole("button", { name: "Discard…" }));
    fireEvent.click(await screen.findByRole("button", { name: "Discard" }));
    await screen.findByText("Nothing is kept.");
    expect(b.calls.find(([n]) => n === "sync_unsent_discard")?.[1]).toEqual({ file: "unsent-T-1.sealed" });
  });

  it("offers Put back where the access is back, and says why a save failed", async () => {
    const b = fakeBackend({
      sync_kept_files: () => [{ ...gone, area: "workspace", workspaceHere: true, canPutBack: true, changes: 1, kinds: [{ kind: "stickies", words: "pinned site", many: "pinned sites", count: 1 }] }],
      sync_unsent_save: () => {
        throw "Error: write: No space left on device";
      },
      sync_unsent_restore: () => 1,
    });
    render(<KeptFilesSection be={b.be} />);
    expect(await sentence()).toMatch(/^1 change to Team made on this computer was not sent before access to it was lost \(kept .*\): 1 pinned site\.$/);
    fireEvent.click(screen.getByRole("button", { name: "Save as JSON…" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save that copy - write: No space left on device");
    fireEvent.click(screen.getByRole("button", { name: "Put back" }));
    await waitFor(() => expect(b.names()).toContain("sync_unsent_restore"));
  });

  // Put back is offered only where the backend says the changes can go back now.
  it.each([
    { name: "the workspace is here but its access is not back", file: { workspaceHere: true, canPutBack: false }, sentence: /access to them was withdrawn \(kept .*\): 2 contacts, 1 deal\.$/ },
    {
      name: "put back and waiting for the server",
      file: { workspaceHere: true, canPutBack: false, sending: true },
      sentence: /: 2 contacts, 1 deal\. They were put back and wait for the server to take them\.$/,
    },
    { name: "refused by the server, the access back", file: { workspaceHere: true, canPutBack: true, refused: 3 }, sentence: /: 2 contacts, 1 deal\. The server refused them\.$/, putBack: true },
    {
      name: "a draft edit set aside when its invoice was issued elsewhere",
      file: { area: "issued", workspaceHere: true, canPutBack: false, changes: 2, kinds: [{ kind: "invoices", words: "invoice", many: "invoices", count: 1 }, { kind: "invoice_lines", words: "invoice line", many: "invoice lines", count: 1 }] },
      sentence: /^2 changes to an invoice of Team made on this computer were not sent before it was issued on your other computer \(kept .*\): 1 invoice, 1 invoice line\.$/,
    },
    { name: "partly refused", file: { workspaceHere: false, canPutBack: false, refused: 1 }, sentence: /: 2 contacts, 1 deal\. The server refused 1 of them\. Team is no longer on this computer\.$/ },
    {
      name: "a draft edit of an invoice known by its number",
      file: { area: "issued", invoiceNumber: "INV-0042", workspaceHere: true, canPutBack: false, changes: 1, kinds: [{ kind: "invoice_lines", words: "invoice line", many: "invoice lines", count: 1 }] },
      sentence: /^1 change to invoice INV-0042 of Team made on this computer was not sent before it was issued on your other computer \(kept .*\): 1 invoice line\.$/,
    },
    {
      name: "put back, and its one change met a newer one",
      file: { workspaceHere: true, canPutBack: false, changes: 1, kinds: [{ kind: "contacts", words: "contact", many: "contacts", count: 1 }], offered: 1 },
      sentence: /: 1 contact\. It was put back and met a newer change: "Keep mine" on Home sends it again\.$/,
    },
    {
      name: "put back, one of three offered and the others waiting",
      file: { workspaceHere: true, canPutBack: false, offered: 1, sending: true },
      sentence: /: 2 contacts, 1 deal\. 1 of them met newer changes when put back: "Keep mine" on Home sends them again\. The others wait for the server to take them\.$/,
    },
  ])("$name", async ({ file, sentence: expected, putBack }) => {
    const b = fakeBackend({ sync_kept_files: () => [{ ...gone, ...file }] });
    render(<KeptFilesSection be={b.be} />);
    expect(await sentence()).toMatch(expected);
    expect(screen.queryByRole("button", { name: "Put back" }) !== null).toBe(putBack === true);
  });
});
