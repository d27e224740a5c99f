import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContactForm } from "./ContactForm";
import { AddContactDialog } from "./AddContactDialog";
import { DealForm } from "./DealForm";
import { fakeBackend } from "../account/testing";
import type { Contact } from "./people";

vi.mock("../../bridge/index", () => ({ bridgeAvailable: () => false, listen: () => () => {}, invoke: async () => null }));

afterEach(cleanup);

const refusal = (id: string) => ({ collection: "contacts", id, workspaceId: "T", label: "Ann Lee", reason: "no_access", words: "you no longer have access" });

// A backend whose server refuses every contact sent: the push answers, the list holds the refusal.
function refusingServer() {
  let n = 0;
  const waiting: unknown[] = [];
  return fakeBackend({
    contact_save: (a) => {
      const input = a.input as { id?: string | null };
      const id = input.id ?? `c${++n}`;
      waiting.splice(0, waiting.length, refusal(id));
      return { id, name: "Ann Lee" };
    },
    sync_push: () => 1,
    sync_refused_list: () => waiting,
    account_pref_get: () => null,
  });
}

const typeName = (container: ParentNode) => {
  fireEvent.change(container.querySelector("input[name=firstName]")!, { target: { value: "Ann" } });
  fireEvent.change(within(container as HTMLElement).getByLabelText("Last name"), { target: { value: "Lee" } });
};

describe("a contact the server refuses", () => {
  it("keeps the form open with its values and says why; saving again edits the same contact", async () => {
    const b = refusingServer();
    const onClose = vi.fn();
    render(<ContactForm be={b.be} workspaceId="T" workspaceName="Team" contact={null} targets={[]} contacts={[]} onClose={onClose} />);
    const form = await screen.findByTestId("contact-form");
    typeName(form);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    const told = await screen.findByRole("alert");
    expect(told.textContent).toBe("The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.");
    expect(onClose).not.toHaveBeenCalled();
    expect((form.querySelector("input[name=firstName]") as HTMLInputElement).value).toBe("Ann");
    expect((within(form).getByLabelText("Last name") as HTMLInputElement).value).toBe("Lee");

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(b.calls.filter(([n]) => n === "contact_save")).toHaveLength(2));
    const ids = b.calls.filter(([n]) => n === "contact_save").map(([, a]) => (a.input as { id?: string | null }).id ?? null);
    expect(ids).toEqual([null, "c1"]);
  });

  it("closes as before when the server takes it", async () => {
    const b = fakeBackend({ contact_save: () => ({ id: "c1", name: "Ann Lee" }), sync_push: () => 1, sync_refused_list: () => [], account_pref_get: () => null });
    const onClose = vi.fn();
    render(<ContactForm be={b.be} workspaceId="T" workspaceName="Team" contact={null} targets={[]} contacts={[]} onClose={onClose} />);
    typeName(await screen.findByTestId("contact-form"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledWith(true));
  });

  it("in Add Contact, stays with what was typed instead of closing", async () => {
    const b = refusingServer();
    const onClose = vi.fn();
    const ws = { id: "T", name: "Team", colour: null, parentId: null, archivedAt: null } as never;
    render(<AddContactDialog be={b.be} workspaces={[ws]} defaultWorkspace="T" rows={[]} onChanged={() => {}} onClose={onClose} />);
    const dialog = await screen.findByTestId("add-contact");
    typeName(dialog);
    fireEvent.click(screen.getByRole("button", { name: "Save & close" }));
    expect((await screen.findByRole("alert")).textContent).toMatch(/^The server refused it: you no longer have access\./);
    expect(onClose).not.toHaveBeenCalled();
    expect((dialog.querySelector("input[name=firstName]") as HTMLInputElement).value).toBe("Ann");
  });

  it("a deal refused in the same way keeps its form, and saving again edits the same deal", async () => {
    const waiting: unknown[] = [];
    const b = fakeBackend({
      deal_save: (a) => {
        const id = (a.input as { id?: string | null }).id ?? "d1";
        waiting.splice(0, 1, { ...refusal(id), collection: "deals", label: "Website" });
        return { id };
      },
      sync_push: () => 1,
      sync_refused_list: () => waiting,
    });
    const onClose = vi.fn();
    render(<DealForm be={b.be} workspaceId="T" deal={null} contacts={[]} roster={[]} ownId="me" displayCurrency="GBP" targets={[]} reloadContacts={async () => []} onClose={onClose} />);
    const form = screen.getByTestId("deal-form");
    fireEvent.change(within(form).getByLabelText("Deal"), { target: { value: "Website" } });
    fireEvent.change(within(form).getByLabelText(/^Next step \* required/), { target: { value: "Call" } });
    fireEvent.change(within(form).getByLabelText(/^By when/), { target: { value: "2026-03-01" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    expect((await within(form).findByRole("alert")).textContent).toMatch(/^The server refused it: you no longer have access\./);
    expect(onClose).not.toHaveBeenCalled();
    expect((within(form).getByLabelText("Deal") as HTMLInputElement).value).toBe("Website");
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(b.calls.filter(([n]) => n === "deal_save")).toHaveLength(2));
    expect(b.calls.filter(([n]) => n === "deal_save").map(([, a]) => (a.input as { id: string | null }).id)).toEqual([null, "d1"]);
  });
});

describe("a contact changed elsewhere while its form is open", () => {
  const ann: Contact = {
    id: "c1", workspaceId: "T", name: "Ann Lee", firstName: "Ann", lastName: "Lee", role: null, company: "Acme", email: null,
    phone: null, links: null, notes: "old notes", tags: '["vip"]', dnd: false, createdAt: 1, updatedAt: 1,
  };

  it("saves the field changed here over the contact as it is now", async () => {
    // The book as this computer holds it; a pull changes it under the open form.
    const book: Contact[] = [{ ...ann }];
    const b = fakeBackend({ contacts_list: () => book, contact_save: () => ({ id: "c1" }), account_pref_get: () => null });
    const onClose = vi.fn();
    render(<ContactForm be={b.be} workspaceId="T" workspaceName="Team" contact={ann} targets={[{ id: "T", name: "Team" }]} contacts={[]} onClose={onClose} />);
    const form = await screen.findByTestId("contact-form");
    book[0] = { ...ann, notes: "the other computer's notes", tags: '["vip","met"]' };
    fireEvent.change(form.querySelector("input[name=firstName]")!, { target: { value: "Anna" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledWith(true));
    const input = b.calls.find(([n]) => n === "contact_save")![1].input;
    expect(input).toMatchObject({ id: "c1", workspaceId: "T", firstName: "Anna", lastName: "Lee", company: "Acme", notes: "the other computer's notes", tags: '["vip","met"]' });
  });
});
