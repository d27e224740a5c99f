import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../../bridge/commands";
import { DealForm } from "./DealForm";
import type { Deal } from "./pipeline";
import { inviteErrorText, WonDealDialog } from "./WonDealDialog";

vi.mock("../../bridge/index", () => ({ bridgeAvailable: () => true, listen: () => () => {}, invoke: async () => null }));

const deal = (over: Partial<Deal> = {}): Deal => ({
  id: "d1", workspaceId: "W", title: "Rebuild", contactId: null, company: null, valueMinor: null, currency: "USD", stage: "lead",
  stageChangedAt: 0, nextStep: null, nextStepDate: null, source: null, notes: null, lostReason: null, clientWorkspaceId: null,
  updatedAt: 0, assignee: null, valueCadence: null, ...over,
});

function backend(fail: Record<string, unknown> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    has: (n) => n !== "get_billing_settings" && n !== "set_billing_settings",
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (name in fail) {
        const f = fail[name];
        delete fail[name];
        throw f;
      }
      if (name === "create_workspace") return { id: "NEW" };
      if (name === "list_workspaces") return [];
      return null;
    }) as Backend["invoke"],
  };
  return { be, calls };
}

afterEach(cleanup);

function open(be: Backend, d: Deal | null, onClose = vi.fn()) {
  render(<DealForm be={be} workspaceId="W" deal={d} contacts={[]} roster={[]} ownId="me" displayCurrency="GBP" targets={[]} reloadContacts={async () => []} onClose={onClose} />);
  const form = screen.getByTestId("deal-form");
  return { form, field: (label: string | RegExp) => within(form).getByLabelText(label) as HTMLInputElement, onClose };
}

describe("deal form", () => {
  it("needs a next step and date for an open stage, sends the value in hundredths and tells an outside owner once", async () => {
    const { be, calls } = backend({ deal_save: "disk full" });
    const { form, field, onClose } = open(be, null);
    const save = within(form).getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(field("Deal"), { target: { value: " Website " } });
    expect(save.disabled).toBe(true);
    expect(within(form).getByText("Every open deal needs a next step and a date - it's how nothing goes quiet.")).toBeTruthy();
    fireEvent.change(field("Value"), { target: { value: "1234.56" } });
    fireEvent.change(field(/^Next step \* required/), { target: { value: "Call" } });
    fireEvent.change(field(/^By when/), { target: { value: "2026-03-01" } });
    fireEvent.change(field("Next step owner"), { target: { value: "outside" } });
    fireEvent.change(within(form).getByLabelText("Outside email"), { target: { value: "sam@nowhere" } });
    expect(within(form).getByText('"sam@nowhere" doesn\'t look like an email address.')).toBeTruthy();
    expect(save.disabled).toBe(true);
    fireEvent.change(within(form).getByLabelText("Outside email"), { target: { value: "sam@client.test" } });
    fireEvent.click(save);
    expect(await within(form).findByText("Couldn't save the deal - disk full")).toBeTruthy();
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(onClose).toHaveBeenCalledWith(true));
    const input = calls.filter(([n]) => n === "deal_save").at(-1)![1].input as Record<string, unknown>;
    expect(input).toMatchObject({ id: null, title: "Website", valueMinor: 123456, currency: "GBP", assignee: "sam@client.test", nextStep: "Call" });
    expect(calls.filter(([n]) => n === "crm_notify_action")).toEqual([
      ["crm_notify_action", { email: "sam@client.test", dealTitle: "Website", nextStep: "Call", due: "2026-03-01", company: null, notes: null }],
    ]);
  });

  it("does not tell the outside owner again when nothing they were told changes", async () => {
    const { be, calls } = backend();
    const { form, onClose } = open(be, deal({ nextStep: "Call", nextStepDate: "2026-03-01", assignee: "sam@client.test" }));
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledWith(true));
    expect(calls.some(([n]) => n === "crm_notify_action")).toBe(false);
  });
});

describe("won-deal dialog", () => {
  it("makes the client workspace, copies the lead and saves the deal as won, then shows the done panel", async () => {
    const { be, calls } = backend();
    const lead = { id: "c1", workspaceId: "W", name: "Ann Lee", firstName: "Ann", lastName: "Lee", role: null, company: "Acme", email: "ann@acme.test", phone: null, links: null, notes: null, tags: null, dnd: false, createdAt: 0, updatedAt: 0 };
    render(<WonDealDialog be={be} deal={deal({ company: " Acme ", contactId: "c1" })} contacts={[lead]} onClose={vi.fn()} />);
    const dialog = screen.getByTestId("won-dialog");
    expect((within(dialog).getByLabelText("Client Workspace name") as HTMLInputElement).value).toBe("Acme");
    expect((within(dialog).getByLabelText("Copy Ann Lee into the new Workspace's contacts") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Create client Workspace" }));
    expect(await screen.findByText('🎉 "Acme" is ready')).toBeTruthy();
    const names = calls.map(([n]) => n);
    expect(names.indexOf("create_workspace")).toBeLessThan(names.indexOf("contact_save"));
    expect(calls.find(([n]) => n === "contact_save")![1].input).toMatchObject({ workspaceId: "NEW", firstName: "Ann", email: "ann@acme.test" });
    expect(calls.find(([n]) => n === "deal_save")![1].input).toMatchObject({ stage: "won", clientWorkspaceId: "NEW" });
    fireEvent.change(screen.getByLabelText("Invite"), { target: { value: "bob@" } });
    fireEvent.click(screen.getByRole("button", { name: "Invite" }));
    expect(screen.getByText('"bob@" doesn\'t look like an email address.')).toBeTruthy();
    expect(calls.some(([n]) => n === "team_invite")).toBe(false);
  });

  // The billing settings of each workspace, as the backend keeps them.
  function billingBackend(start: Record<string, Record<string, unknown>>) {
    const store = structuredClone(start);
    const calls: string[] = [];
    const be: Backend = {
      has: () => true,
      invoke: (async (name: string, args: Record<string, unknown> = {}) => {
        calls.push(name);
        const ws = args.workspaceId as string;
        if (name === "create_workspace") return (store.NEW = { retainerMinor: null, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month", retainerBurnPct: null }), { id: "NEW" };
        if (name === "get_workspace") return { name: "Acme Ltd" };
        if (name === "get_billing_settings") {
          if (!(ws in store)) throw new Error("database is locked");
          return store[ws];
        }
        if (name === "set_billing_settings") return void (store[ws] = args.settings as Record<string, unknown>);
        if (name === "cfm_ensure_root") throw new Error("offline");
        return null;
      }) as Backend["invoke"],
    };
    return { be, store, calls };
  }

  it.each([
    ["the typed retainer in the deal's currency", "3000", { retainerMinor: 300000, currency: "USD" }],
    ["the deal's value and the settings' currency when the entry is cleared", "", { retainerMinor: 250000, currency: "GBP" }],
  ])("a new client workspace gets %s", async (_, entry, want) => {
    const { be, store } = billingBackend({});
    render(<WonDealDialog be={be} deal={deal({ valueMinor: 250000, valueCadence: "monthly" })} contacts={[]} onClose={vi.fn()} />);
    const field = screen.getByLabelText("Monthly retainer (optional)") as HTMLInputElement;
    expect(field.value).toBe("2500");
    fireEvent.change(field, { target: { value: entry } });
    fireEvent.click(screen.getByRole("button", { name: "Create client Workspace" }));
    expect(await screen.findByText('🎉 "Rebuild" is ready')).toBeTruthy();
    expect(store.NEW).toEqual({ incrementMinutes: 1, billingMode: "start", periodStart: "first-of-month", retainerBurnPct: null, ...want });
  });

  it("winning for an existing client fills only an empty retainer, and a failing settings read still wins the deal", async () => {
    const full = billingBackend({ C: { retainerMinor: 100000, incrementMinutes: 6, billingMode: "end", currency: "EUR", periodStart: "quarterly", retainerBurnPct: 12 } });
    render(<WonDealDialog be={full.be} deal={deal({ clientWorkspaceId: "C" })} contacts={[]} onClose={vi.fn()} />);
    expect(await screen.findByText(/attaches it to "Acme Ltd"/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Monthly retainer (fills an empty one only)"), { target: { value: "5000" } });
    fireEvent.click(screen.getByRole("button", { name: "Mark as won" }));
    expect(await screen.findByText('🎉 Won - attached to "Acme Ltd"')).toBeTruthy();
    expect(full.store.C.retainerMinor).toBe(100000);
    expect(full.calls).not.toContain("set_billing_settings");
    cleanup();

    const empty = billingBackend({ C: { retainerMinor: null, incrementMinutes: 6, billingMode: "end", currency: "EUR", periodStart: "quarterly", retainerBurnPct: 12 } });
    render(<WonDealDialog be={empty.be} deal={deal({ clientWorkspaceId: "C", valueMinor: 80000, valueCadence: "monthly" })} contacts={[]} onClose={vi.fn()} />);
    fireEvent.click(await screen.findByRole("button", { name: "Mark as won" }));
    expect(await screen.findByText('🎉 Won - attached to "Acme Ltd"')).toBeTruthy();
    expect(empty.store.C).toEqual({ retainerMinor: 80000, incrementMinutes: 6, billingMode: "end", currency: "EUR", periodStart: "quarterly", retainerBurnPct: 12 });
    cleanup();

    const broken = billingBackend({});
    render(<WonDealDialog be={broken.be} deal={deal({ clientWorkspaceId: "GONE", valueMinor: 80000, valueCadence: "monthly" })} contacts={[]} onClose={vi.fn()} />);
    fireEvent.click(await screen.findByRole("button", { name: "Mark as won" }));
    expect(await screen.findByText('🎉 Won - attached to "Acme Ltd"')).toBeTruthy();
    expect(broken.calls).toContain("deal_save");
    expect(broken.calls).not.toContain("set_billing_settings");
  });

  it.each([
    ["Error: Invalid email address", '"x@y" doesn\'t look like an email address.'],
    ["403 no_write_permission", "Only the Workspace's owner or an admin can invite people to it."],
    ['409 {"detail":"Already invited"}', "Already invited"],
    ["offline", "offline"],
  ])("words the invitation failure %j", (error, want) => expect(inviteErrorText(error, "x@y")).toBe(want));
});

describe("a deal changed elsewhere while its form is open", () => {
  it("saves the field changed here over the deal as it is now, and tells no one of a step it did not change", async () => {
    const opened = deal({ notes: "old notes", nextStep: "Call", nextStepDate: "2026-03-01", currency: "EUR" });
    // The deals as this computer holds them; a pull changes this one under the open form.
    let held = opened;
    const calls: [string, Record<string, unknown>][] = [];
    const be: Backend = {
      has: () => true,
      invoke: (async (name: string, args: Record<string, unknown> = {}) => {
        calls.push([name, args]);
        if (name === "deals_list") return args.workspaceId === "W" ? [held] : [];
        if (name === "deal_save") return { id: "d1" };
        return null;
      }) as Backend["invoke"],
    };
    const { form, field, onClose } = open(be, opened);
    held = { ...opened, notes: "the other computer's notes", lostReason: "budget", assignee: "sam@client.test", currency: "USD" };
    fireEvent.change(field("Deal"), { target: { value: "Rebuild, phase 2" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledWith(true));
    expect(calls.find(([n]) => n === "deal_save")![1].input).toMatchObject({
      id: "d1", title: "Rebuild, phase 2", notes: "the other computer's notes", assignee: "sam@client.test", currency: "USD", lostReason: "budget", nextStep: "Call",
    });
    // The other computer handed the step out; this save changed nothing the owner is told of.
    expect(calls.some(([n]) => n === "crm_notify_action")).toBe(false);
  });
});
