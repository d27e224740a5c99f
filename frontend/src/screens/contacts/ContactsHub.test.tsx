import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../../bridge/commands";
import ContactsHub from "./ContactsHub";
import { hubContact } from "./testContacts";

vi.mock("../../bridge/index", () => ({
  bridgeAvailable: () => true,
  listen: () => () => {},
  invoke: async () => null,
}));

const contact = (id: string, name: string, over: Record<string, unknown> = {}) => hubContact(name, { id, ...over });

function backend(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  let contacts = [
    contact("a", "<img src=x onerror=alert(1)>", { email: "known@x.test" }),
    contact("b", "Bob", { dnd: true, tags: '["vip"]' }),
  ];
  const be: Backend = {
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (overrides[name]) return overrides[name](args);
      switch (name) {
        case "contacts_list_all":
          return contacts;
        case "list_workspaces":
          return [{ id: "W1", name: "Acme", archivedAt: null }];
        case "contact_save": {
          const input = args.input as Record<string, unknown>;
          contacts = [...contacts, contact(`n${contacts.length}`, String(input.firstName))];
          return null;
        }
        default:
          return null;
      }
    }) as Backend["invoke"],
  };
  return { be, calls };
}

afterEach(cleanup);

describe("contacts hub", () => {
  it("lists every contact as text and exports the ones that may be e-mailed", async () => {
    const { be, calls } = backend({ contacts_export_csv: () => true });
    render(<ContactsHub be={be} />);
    expect(await screen.findByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText(/1 do-not-email contact excluded from export/)).toBeTruthy();
    fireEvent.click(screen.getByText("Export CSV (1)"));
    expect(await screen.findByText(/Exported 1 contact ✓/)).toBeTruthy();
    const exported = calls.find(([n]) => n === "contacts_export_csv")?.[1];
    expect(exported?.suggested).toBe("zorvane-contacts.csv");
    expect(String(exported?.csv).split("\r\n")).toHaveLength(2);
  });

  it("says why an export failed", async () => {
    const { be } = backend({
      contacts_export_csv: () => {
        throw "Permission denied (os error 13)";
      },
    });
    render(<ContactsHub be={be} />);
    fireEvent.click(await screen.findByText("Export CSV (1)"));
    expect(await screen.findByText(/Couldn't export - Permission denied \(os error 13\)/)).toBeTruthy();
  });

  it("imports a UTF-16 file without byte-order mark into the chosen workspace, skipping known addresses", async () => {
    const { be, calls } = backend();
    render(<ContactsHub be={be} />);
    await screen.findByText("Bob");
    fireEvent.click(screen.getByText("Import"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Import into" })).getByText("Acme"));
    const text = "Name,Email\r\nAnn Lee,ann@x.test\r\nKnown,KNOWN@x.test\r\n=Calc,calc@x.test\r\n";
    const bytes = new Uint8Array(text.length * 2);
    for (let i = 0; i < text.length; i++) bytes[2 * i] = text.charCodeAt(i);
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    await act(async () => {
      fireEvent.change(input, { target: { files: [new File([bytes], "outlook.csv")] } });
    });
    expect(await screen.findByTestId("import-summary")).toHaveProperty(
      "textContent",
      "2 contacts ready to import · 1 already here (matched by email)",
    );
    fireEvent.click(screen.getByText("Import 2 contacts"));
    await waitFor(() => expect(screen.getByTestId("import-done").textContent).toBe("Imported 2 contacts 1 row skipped (empty or already here)."));
    const saved = calls.filter(([n]) => n === "contact_save").map(([, a]) => a.input as Record<string, unknown>);
    expect(saved.map((s) => [s.workspaceId, s.firstName, s.lastName])).toEqual([
      ["W1", "Ann", "Lee"],
      ["W1", "=Calc", ""],
    ]);
  });
});
