import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../../bridge/commands";
import ContactsView from "./ContactsView";
import type { Contact } from "./people";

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
const tell = (event: string) => heard.get(event)?.forEach((fn) => fn());

const person = (id: string, name: string, over: Partial<Contact> = {}): Contact => ({
  id, workspaceId: "W1", name, firstName: name.split(" ")[0], lastName: name.split(" ")[1] ?? null, role: null, company: null,
  email: null, phone: null, links: null, notes: null, tags: null, dnd: false, createdAt: 1_700_000_000, updatedAt: 1_700_000_000, ...over,
});

function backend(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (overrides[name]) return overrides[name](args);
      switch (name) {
        case "contacts_list":
          return [person("a", "Ann Lee", { tags: '["Billing"]', email: "ann@acme.test" }), person("b", "<b>Bob</b>", { dnd: true })];
        case "list_workspaces":
          return [
            { id: "W1", name: "Acme", colour: "#123456", logo: null, parentId: null, archivedAt: null },
            { id: "W2", name: "Beta", colour: "#654321", logo: null, parentId: "W1", archivedAt: null },
          ];
        case "team_memberships":
          return [];
        case "contacts_profile_get":
          return { workspaceId: "W1", address: null, phone: "0123", notes: null };
        case "account_pref_get":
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

describe("contacts view", () => {
  it("shows the counts, chips, key contacts and names as text", async () => {
    const { be } = backend();
    render(<ContactsView be={be} workspaceId="W1" />);
    expect(await screen.findByText("Acme contacts")).toBeTruthy();
    expect(await screen.findByText("2 people · 1 key contact · 1 sub-Workspace")).toBeTruthy();
    expect(screen.getAllByRole("button", { pressed: false }).map((b) => b.textContent)).toEqual(["Billing 1", "No tag 1", "Recently emailed"]);
    expect(screen.getByText("Key contacts")).toBeTruthy();
    expect(screen.getByText("Everyone else")).toBeTruthy();
    expect(screen.getByText("<b>Bob</b>")).toBeTruthy();
    expect(screen.getByText("No email")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search people"), { target: { value: "zzz" } });
    expect(screen.getByText("Nobody matches that search")).toBeTruthy();
  });

  it("an open record follows a change pulled from the server and keeps what the user typed", async () => {
    // The view's own timer never ticks here: only what the backend tells can bring the change.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let ann = person("a", "Ann Lee", { tags: '["Billing"]', phone: "111" });
    const { be } = backend({ contacts_list: () => [ann] });
    render(<ContactsView be={be} workspaceId="W1" />);
    fireEvent.click(await screen.findByRole("button", { name: "Open record" }));
    const panel = await screen.findByTestId("record-panel");
    expect(within(panel).getByText("111")).toBeTruthy();
    const notes = within(panel).getByPlaceholderText(/Sign-off habits/) as HTMLTextAreaElement;
    fireEvent.change(notes, { target: { value: "Calls back on Mondays" } });
    // Another computer changed her phone and tags; the pull says so with "sync-applied" alone.
    ann = { ...ann, phone: "222", tags: '["Billing","Decision maker"]', updatedAt: ann.updatedAt + 60 };
    tell("sync-applied");
    expect(await within(panel).findByText("222")).toBeTruthy();
    expect(await within(panel).findByRole("button", { name: "Remove tag Decision maker" })).toBeTruthy();
    expect(notes.value).toBe("Calls back on Mondays");
    expect((within(panel).getByRole("button", { name: "Save changes" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows only the opt-in notice to a member without the contacts grant", async () => {
    const { be } = backend({ team_memberships: () => [{ workspaceId: "W1", role: "member", permissions: { contacts: false } }] });
    render(<ContactsView be={be} workspaceId="W1" />);
    expect(await screen.findByText("Contacts are opt-in here")).toBeTruthy();
    expect(screen.queryByText("Ann Lee")).toBeNull();
  });

  it("shows the contacts once a grant arrives while the page is open", async () => {
    let granted = false;
    const { be } = backend({
      team_memberships: () => [{ workspaceId: "W1", role: "member", permissions: { contacts: granted } }],
      contacts_list: () => {
        if (!granted) throw "Contacts are opt-in here.";
        return [person("a", "Ann Lee")];
      },
    });
    render(<ContactsView be={be} workspaceId="W1" />);
    expect(await screen.findByText("Contacts are opt-in here")).toBeTruthy();
    granted = true;
    tell("memberships-changed");
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
    expect(screen.queryByText("Contacts are opt-in here")).toBeNull();
  });

  it("offers adding only once the memberships are known, and keeps a form open when the access goes", async () => {
    let answer: (v: unknown) => void = () => {};
    let refused = false;
    const { be } = backend({
      team_memberships: () => new Promise((r) => (answer = r)),
      contacts_list: () => {
        if (refused) throw "Contacts are opt-in here.";
        return [person("a", "Ann Lee")];
      },
      contact_save: () => {
        throw "Contacts are opt-in here.";
      },
    });
    render(<ContactsView be={be} workspaceId="W1" />);
    await screen.findByText("Acme contacts");
    expect(screen.queryByRole("button", { name: "Add contact" })).toBeNull();
    answer([]);
    fireEvent.click(await screen.findByRole("button", { name: "Add contact" }));
    const form = await screen.findByTestId("contact-form");
    fireEvent.change(within(form).getByLabelText("First name"), { target: { value: "Cat" } });
    refused = true;
    tell("sync-applied");
    expect(await screen.findByText("Contacts are opt-in here")).toBeTruthy();
    expect(screen.getByTestId("contact-form")).toBe(form);
    expect((within(form).getByLabelText("First name") as HTMLInputElement).value).toBe("Cat");
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    expect(await within(form).findByText("Couldn't save the contact - Contacts are opt-in here.")).toBeTruthy();
    expect((within(form).getByLabelText("First name") as HTMLInputElement).value).toBe("Cat");
  });

  it("saves the profile trimmed, blanks as null, then shows Saved ✓", async () => {
    const { be, calls } = backend();
    render(<ContactsView be={be} workspaceId="W1" />);
    const address = await screen.findByPlaceholderText("Registered / office address");
    await waitFor(() => expect((screen.getByPlaceholderText("Switchboard") as HTMLInputElement).value).toBe("0123"));
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    fireEvent.change(address, { target: { value: "  1 High St  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Saved ✓")).toBeTruthy();
    expect(calls.find(([n]) => n === "contacts_profile_set")?.[1]).toEqual({ profile: { workspaceId: "W1", address: "1 High St", phone: "0123", notes: null } });
  });

  it("adds a contact with the workspace's name as company and shows a failed save", async () => {
    let fail = true;
    const { be, calls } = backend({
      contact_save: () => {
        if (fail) {
          fail = false;
          throw "A contact needs a name.";
        }
        return null;
      },
    });
    render(<ContactsView be={be} workspaceId="W1" />);
    await screen.findByText("Acme contacts");
    fireEvent.click(screen.getByRole("button", { name: "Add contact" }));
    const form = await screen.findByTestId("contact-form");
    const input = (label: string) => within(form).getByLabelText(label) as HTMLInputElement;
    expect(input("Company").value).toBe("Acme");
    const save = within(form).getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(input("First name"), { target: { value: "  " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(input("First name"), { target: { value: " Cat " } });
    fireEvent.change(input("Email"), { target: { value: "cat@nodot" } });
    expect(within(form).getByText("That does not look like a valid email address")).toBeTruthy();
    expect(save.disabled).toBe(true);
    fireEvent.change(input("Email"), { target: { value: "cat@x.test" } });
    fireEvent.keyDown(within(form).getByPlaceholderText("Type a tag and press enter…"), { key: "Enter" });
    fireEvent.click(within(form).getByText("+ Billing"));
    fireEvent.click(save);
    expect(await within(form).findByText("Couldn't save the contact - A contact needs a name.")).toBeTruthy();
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId("contact-form")).toBeNull());
    const input2 = calls.filter(([n]) => n === "contact_save").at(-1)?.[1].input as Record<string, unknown>;
    expect(input2).toMatchObject({ id: null, workspaceId: "W1", firstName: "Cat", lastName: "", company: "Acme", email: "cat@x.test", tags: '["Billing"]', role: null, dnd: false });
  });

  it("opens the record panel and saves only a real change", async () => {
    const { be, calls } = backend();
    render(<ContactsView be={be} workspaceId="W1" />);
    fireEvent.click(await screen.findByRole("button", { name: "Ann Lee" }));
    const panel = await screen.findByTestId("record-panel");
    const save = within(panel).getByRole("button", { name: "Save changes" }) as HTMLButtonElement;
    const notes = within(panel).getByPlaceholderText("Sign-off habits, availability, anything the team should know…");
    fireEvent.change(notes, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.click(within(panel).getByRole("button", { name: "Remove tag Billing" }));
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId("record-panel")).toBeNull());
    expect((calls.find(([n]) => n === "contact_save")?.[1].input as Record<string, unknown>).tags).toBeNull();
  });
});

describe("record panel tags", () => {
  it("adds a typed tag on Enter, nothing on Escape, and never the same tag twice", async () => {
    const { be } = backend();
    render(<ContactsView be={be} workspaceId="W1" />);
    fireEvent.click(await screen.findByRole("button", { name: "Ann Lee" }));
    const panel = await screen.findByTestId("record-panel");
    const chips = () => [...panel.querySelectorAll(".tag-field-row .tag-chip")].map((c) => c.firstChild?.textContent);
    fireEvent.click(within(panel).getByRole("button", { name: "Add tag" }));
    fireEvent.change(within(panel).getByLabelText("Tag name"), { target: { value: " VIP " } });
    fireEvent.keyDown(within(panel).getByLabelText("Tag name"), { key: "Enter" });
    expect(chips()).toEqual(["Billing", "VIP"]);
    fireEvent.click(within(panel).getByRole("button", { name: "Add tag" }));
    const input = within(panel).getByLabelText("Tag name");
    fireEvent.change(input, { target: { value: "Later" } });
    fireEvent.keyDown(input, { key: "Escape" });
    fireEvent.blur(input);
    expect(chips()).toEqual(["Billing", "VIP"]);
    fireEvent.click(within(panel).getByRole("button", { name: "Add tag" }));
    fireEvent.change(within(panel).getByLabelText("Tag name"), { target: { value: "VIP" } });
    fireEvent.blur(within(panel).getByLabelText("Tag name"));
    expect(chips()).toEqual(["Billing", "VIP"]);
  });
});
