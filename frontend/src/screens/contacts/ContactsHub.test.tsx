import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../../bridge/commands";
import { actingControls, spiked } from "../../../scripts/names.mjs";
import { plainName } from "../../ui/Name";
import type { Workspace } from "../../bridge/types";
import { AddContactDialog } from "./AddContactDialog";
import ContactsHub from "./ContactsHub";
import { hubContact } from "./testContacts";

// The page's listeners by event, so that a test can tell what the backend would.
const heard = vi.hoisted(() => new Map<string, Set<() => void>>());
vi.mock("../../bridge/index", () => ({
  bridgeAvailable: () => true,
  listen: (event: string, fn: () => void) => {
    const set = heard.get(event) ?? new Set<() => void>();
    heard.set(event, set);
    set.add(fn);
    return () => set.delete(fn);
  },
  invoke: async () => null,
}));
const tell = (event: string) => act(() => heard.get(event)?.forEach((fn) => fn()));

const contact = (id: string, name: string, over: Record<string, unknown> = {}) => hubContact(name, { id, ...over });

function backend(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  let contacts = [
    contact("a", "<img src=x onerror=alert(1)>", { email: "known@x.test" }),
    contact("b", "Bob", { dnd: true, tags: '["vip"]' }),
  ];
  let tray = [{ id: "m1", direction: "in", fromAddr: "stranger@x.test", toAddrs: null, subject: "Hello", bodyText: "hi", attachments: null, sentAt: null, createdAt: 0 }];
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
          const made = contact(`n${contacts.length}`, String(input.firstName));
          contacts = [...contacts, made];
          return made;
        }
        case "mail_tray":
          return tray;
        case "mail_tray_file":
          tray = [];
          return null;
        default:
          return null;
      }
    }) as Backend["invoke"],
  };
  return { be, calls };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("contacts hub", () => {
  it("shows a contact changed on another computer as soon as the sync round brought it", async () => {
    // Its own timer never ticks here: only what the backend tells can bring the change.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let list = [contact("a", "Ann Lee", { phone: "111" })];
    const { be } = backend({ contacts_list_all: () => list });
    render(<ContactsHub be={be} />);
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
    list = [contact("a", "Ann Lee-Ray", { phone: "222" })];
    await tell("sync-applied");
    expect(await screen.findByText("Ann Lee-Ray")).toBeTruthy();
  });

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

  it.each<[string, unknown, RegExp, boolean]>([
    ["a member of a workspace without its contacts", [{ workspaceId: "W1", role: "member", permissions: { contacts: false } }], /^You don't have access to this Workspace's contacts/, false],
    ["a member given its contacts", [{ workspaceId: "W1", role: "member", permissions: { contacts: true } }], /^No contacts anywhere yet - open a Workspace/, true],
    ["the owner", [{ workspaceId: "W1", role: "owner" }], /^No contacts anywhere yet - open a Workspace/, true],
  ])("an empty list for %s says what is there and offers what may be added", async (_, memberships, text, adds) => {
    const { be } = backend({ contacts_list_all: () => [], mail_tray: () => [], team_memberships: () => memberships });
    render(<ContactsHub be={be} />);
    await waitFor(() => expect(screen.getByText(text)).toBeTruthy());
    expect(screen.queryByRole("button", { name: "Add contact" }) !== null).toBe(adds);
    expect(screen.queryByRole("button", { name: "Import CSV" }) !== null).toBe(adds);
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
    fireEvent.click(screen.getByText("Import CSV"));
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Import contacts" })).getByText("Acme"));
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

  it("files an unfiled e-mail once to the contact chosen in the finder", async () => {
    const { be, calls } = backend();
    render(<ContactsHub be={be} />);
    const tray = await screen.findByTestId("hub-tray");
    expect(within(tray).getByText("Unfiled emails (1)")).toBeTruthy();
    fireEvent.click(within(tray).getByText("File to…"));
    fireEvent.change(within(tray).getByPlaceholderText("Search contacts…"), { target: { value: "bo" } });
    fireEvent.click(within(tray).getByText("Bob"));
    await waitFor(() => expect(screen.queryByTestId("hub-tray")).toBeNull());
    expect(calls.filter(([n]) => n === "mail_tray_file")).toEqual([["mail_tray_file", { id: "m1", contactId: "b" }]]);
  });

  it("shows the tray's people, subject and attachment names isolated, direction overrides as visible marks", async () => {
    const rlo = "\u202E";
    const mail = {
      id: "m2", direction: "in", fromAddr: `evil${rlo}@x.test`, toAddrs: JSON.stringify(["log@zv.test", `b${rlo}c@y.test`]),
      subject: `Pay ${rlo}now`, bodyText: `see invoice${rlo}txt.exe`, attachments: JSON.stringify([{ name: `invoice${rlo}txt.exe`, size: 2048 }]),
      sentAt: null, createdAt: 0,
    };
    const { be } = backend({ mail_tray: () => [mail] });
    render(<ContactsHub be={be} />);
    const tray = await screen.findByTestId("hub-tray");
    expect([...tray.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual([
      "Pay _now", "evil_@x.test", "log@zv.test", "b_c@y.test", "see invoice_txt.exe", "invoice_txt.exe",
    ]);
    expect(tray.querySelector(".attachment-chip")?.textContent).toBe("invoice_txt.exe · 2 KB");
    expect(tray.textContent).not.toContain(rlo);
  });

  it("shows every text a contact, its workspace and an unfiled e-mail give as written, no direction control acting", async () => {
    const company = "Acme \u202Egnp.exe x";
    const given = hubContact(spiked("Ada Byron"), {
      id: "s", firstName: spiked("Ada"), lastName: spiked("Byron"), role: spiked("CFO"), company, email: spiked("ada@x.test"),
      phone: spiked("+1 555"), tags: JSON.stringify([spiked("vip")]), workspaceName: spiked("Acme Ltd"), notes: spiked("notes"),
    });
    const mail = {
      id: "m3", direction: "in", fromAddr: spiked("from@x.test"), toAddrs: JSON.stringify([spiked("to@x.test")]), subject: spiked("Hi"),
      bodyText: spiked("body"), attachments: JSON.stringify([{ name: spiked("a.pdf"), size: 10 }]), sentAt: null, createdAt: 0,
    };
    const { be } = backend({
      contacts_list_all: () => [given],
      mail_tray: () => [mail],
      list_workspaces: () => [{ id: "W1", name: spiked("Acme Ltd"), colour: "#534AB7", archivedAt: null, parentId: null }],
      team_memberships: () => [{ workspaceId: "W1", role: "owner" }],
    });
    render(<ContactsHub be={be} />);
    const row = await waitFor(() => {
      const r = document.querySelector<HTMLTableRowElement>('tr[data-contact="s"]');
      expect(r).toBeTruthy();
      return r!;
    });
    expect(row.cells[1].textContent).toBe("_CFO_ _x_ y z _____ · Acme _gnp.exe x");
    expect(row.cells[4].textContent).toBe(plainName(spiked("Acme Ltd")));
    fireEvent.click(screen.getByRole("button", { name: "File to…" }));
    expect(actingControls(document.body)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Import CSV" }));
    await screen.findByTestId("import-picker");
    expect(actingControls(document.body)).toEqual([]);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("import-picker")).toBeNull());
    fireEvent.click(row);
    await waitFor(() => expect(document.querySelector(".record-panel, [data-testid=record-panel]")).toBeTruthy());
    expect(actingControls(document.body)).toEqual([]);
  });

  it("sorts by name both ways and shows the direction", async () => {
    const { be } = backend();
    render(<ContactsHub be={be} />);
    await screen.findByText("Bob");
    const name = screen.getByRole("button", { name: /^Name/ });
    expect(name.textContent).toBe("Name ▲");
    fireEvent.click(name);
    expect(name.textContent).toBe("Name ▼");
    expect([...document.querySelectorAll("tbody .contact-name")].map((e) => e.textContent)).toEqual(["Bob", "<img src=x onerror=alert(1)>"]);
  });

  it("adds two contacts with Save & add another and takes one back", async () => {
    const { be, calls } = backend();
    render(<ContactsHub be={be} />);
    await screen.findByText("Bob");
    await waitFor(() => expect((screen.getByRole("button", { name: "Add contact" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Add contact" }));
    const dialog = await screen.findByTestId("add-contact");
    expect(within(dialog).getByText("Add Contact to Acme")).toBeTruthy();
    for (const name of ["Cat", "Dan"]) {
      fireEvent.change(within(dialog).getByLabelText("First name"), { target: { value: name } });
      fireEvent.click(within(dialog).getByRole("button", { name: "Save & add another" }));
      await within(dialog).findByText(name);
      expect((within(dialog).getByLabelText("First name") as HTMLInputElement).value).toBe("");
    }
    fireEvent.click(within(dialog).getAllByTitle("Remove this contact again")[0]);
    await waitFor(() => expect(calls.some(([n]) => n === "contact_delete")).toBe(true));
    expect(calls.find(([n]) => n === "contact_delete")?.[1]).toEqual({ id: "n2" });
  });

  it("offers only the workspaces whose contacts are open to the user, and a refused save says why and keeps the values", async () => {
    let refuse = true;
    const { be, calls } = backend({
      list_workspaces: () => [
        { id: "MINE", name: "Mine", parentId: null, archivedAt: null },
        { id: "TEAM", name: "Studio", parentId: null, archivedAt: null },
      ],
      team_memberships: () => [{ workspaceId: "TEAM", role: "member", permissions: { contacts: false } }],
      // The default workspace is the one the user may not add to: it is not chosen.
      account_pref_get: () => "TEAM",
      contact_save: () => {
        if (refuse) throw "Error: Contacts are opt-in here.";
        return { id: "n9", name: "Cat" };
      },
    });
    render(<ContactsHub be={be} />);
    await screen.findByText("Bob");
    await waitFor(() => expect(calls.some(([n]) => n === "team_memberships")).toBe(true));

    fireEvent.click(screen.getByRole("button", { name: "Import CSV" }));
    const picker = await screen.findByTestId("import-picker");
    await waitFor(() => expect([...picker.querySelectorAll(".ws-pick")].map((b) => b.textContent?.trim())).toEqual(["M Mine"]));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("import-picker")).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "Add contact" }));
    const dialog = await screen.findByTestId("add-contact");
    expect(within(dialog).getByText("Add Contact to Mine")).toBeTruthy();
    expect(within(dialog).queryByText("Studio")).toBeNull();
    fireEvent.change(within(dialog).getByLabelText("First name"), { target: { value: "Cat" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save & close" }));
    expect(await within(dialog).findByRole("alert")).toHaveProperty("textContent", "Couldn't save the contact - Contacts are opt-in here.");
    expect(screen.getByTestId("add-contact")).toBe(dialog);
    expect((within(dialog).getByLabelText("First name") as HTMLInputElement).value).toBe("Cat");

    refuse = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Save & close" }));
    await waitFor(() => expect(screen.queryByTestId("add-contact")).toBeNull());
    expect(calls.filter(([n]) => n === "contact_save").map(([, a]) => (a.input as { workspaceId: string }).workspaceId)).toEqual(["MINE", "MINE"]);
  });

  describe("a member's Add contact", () => {
    const mine = { id: "MINE", name: "Mine", parentId: null, archivedAt: null };
    const team = { id: "TEAM", name: "Studio", parentId: null, archivedAt: null };
    const closed = [{ workspaceId: "TEAM", role: "member", permissions: { contacts: false } }];

    it("is offered once the memberships tell which workspaces are open, and chooses none that is not", async () => {
      let answer: (m: unknown) => void = () => {};
      const { be, calls } = backend({
        list_workspaces: () => [mine, team],
        team_memberships: () => new Promise((r) => (answer = r)),
        account_pref_get: () => "TEAM",
      });
      render(<ContactsHub be={be} />);
      await screen.findByText("Bob");
      await waitFor(() => expect(calls.some(([n]) => n === "team_memberships")).toBe(true));
      const add = () => screen.getByRole("button", { name: "Add contact" }) as HTMLButtonElement;
      expect(add().disabled).toBe(true);
      await act(async () => answer(closed));
      await waitFor(() => expect(add().disabled).toBe(false));
      fireEvent.click(add());
      const dialog = await screen.findByTestId("add-contact");
      expect(within(dialog).getByText("Add Contact to Mine")).toBeTruthy();
    });

    it("saves into an offered workspace when the chosen one leaves the list", async () => {
      const { be, calls } = backend();
      const props = { be, defaultWorkspace: "TEAM", rows: [], onChanged: () => {}, onClose: () => {} };
      const { rerender } = render(<AddContactDialog {...props} workspaces={[mine, team] as Workspace[]} />);
      const dialog = await screen.findByTestId("add-contact");
      expect(within(dialog).getByText("Add Contact to Studio")).toBeTruthy();
      rerender(<AddContactDialog {...props} workspaces={[mine] as Workspace[]} />);
      expect(within(dialog).getByText("Add Contact to Mine")).toBeTruthy();
      fireEvent.change(within(dialog).getByLabelText("First name"), { target: { value: "Cat" } });
      fireEvent.click(within(dialog).getByRole("button", { name: "Save & close" }));
      await waitFor(() => expect(calls.filter(([n]) => n === "contact_save").map(([, a]) => (a.input as { workspaceId: string }).workspaceId)).toEqual(["MINE"]));
    });

    // The user's own pick, then one workspace withdrawn while the dialog is open: the save goes
    // into the pick while it is offered, else into the default, else into the first offered.
    const zed = { id: "ZED", name: "Zed", parentId: null, archivedAt: null };
    it.each<[string, string, string, string, string]>([
      ["the pick withdrawn gives way to the default", "MINE", "Studio", "TEAM", "MINE"],
      ["the pick withdrawn gives way to a default still offered", "TEAM", "Zed", "ZED", "TEAM"],
      ["the pick withdrawn with no default gives way to the first offered", "NONE", "Studio", "TEAM", "MINE"],
      ["the default withdrawn leaves the pick", "MINE", "Studio", "MINE", "TEAM"],
      ["another withdrawn leaves the pick", "MINE", "Zed", "TEAM", "ZED"],
    ])("%s", async (_, defaultWorkspace, pick, withdrawn, savedInto) => {
      const { be, calls } = backend();
      const props = { be, defaultWorkspace, rows: [], onChanged: () => {}, onClose: () => {} };
      const every = [mine, team, zed] as Workspace[];
      const { rerender } = render(<AddContactDialog {...props} workspaces={every} />);
      const dialog = await screen.findByTestId("add-contact");
      fireEvent.click(within(dialog).getByRole("button", { name: new RegExp(`^${pick}`) }));
      expect(within(dialog).getByText(`Add Contact to ${pick}`)).toBeTruthy();
      rerender(<AddContactDialog {...props} workspaces={every.filter((w) => w.id !== withdrawn)} />);
      const shown = every.find((w) => w.id === savedInto)!.name;
      expect(within(dialog).getByText(`Add Contact to ${shown}`)).toBeTruthy();
      expect(within(dialog).getByRole("button", { name: new RegExp(`^${shown}`) }).getAttribute("aria-pressed")).toBe("true");
      fireEvent.change(within(dialog).getByLabelText("First name"), { target: { value: "Cat" } });
      fireEvent.click(within(dialog).getByRole("button", { name: "Save & close" }));
      await waitFor(() => expect(calls.filter(([n]) => n === "contact_save").map(([, a]) => (a.input as { workspaceId: string }).workspaceId)).toEqual([savedInto]));
    });
  });

  it("follows a grant and a withdrawal of the contacts while the page is open", async () => {
    let open = false;
    const { be } = backend({
      list_workspaces: () => [{ id: "TEAM", name: "Studio", parentId: null, archivedAt: null }],
      team_memberships: () => [{ workspaceId: "TEAM", role: "member", permissions: { contacts: open } }],
      contacts_list_all: () => (open ? [contact("a", "Ann Lee", { workspaceId: "TEAM", workspaceName: "Studio" })] : []),
    });
    render(<ContactsHub be={be} />);
    const closed = "You don't have access to this Workspace's contacts - its contact book is managed by its owner. Ask them to enable Contacts for you in Team Admin.";
    await screen.findByText(closed);
    const offered = () => ["Add contact", "Import CSV"].filter((name) => screen.queryByRole("button", { name }) !== null);
    expect(offered()).toEqual([]);

    open = true;
    await tell("memberships-changed");
    await screen.findByText("Ann Lee");
    await waitFor(() => expect(offered()).toEqual(["Add contact", "Import CSV"]));

    open = false;
    await tell("memberships-changed");
    await screen.findByText(closed);
    expect(screen.queryByText("Ann Lee")).toBeNull();
    expect(offered()).toEqual([]);
  });
});
