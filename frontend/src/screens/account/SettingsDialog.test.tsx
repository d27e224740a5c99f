import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
// The router draws the other features' sections the dialog shows.
import { drawSettingsParts } from "../../app/router";
import { gatherGroups, identityOf, SettingsDialog } from "./SettingsDialog";
import { useState } from "react";
import type { SettingsSection } from "../../model/session/shell";

beforeAll(() => drawSettingsParts());

type Handler = (args: Record<string, unknown>) => unknown;

function backend(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    invoke: (async (name: string, args?: Record<string, unknown>) => {
      calls.push([name, args ?? {}]);
      return handlers[name](args ?? {});
    }) as Backend["invoke"],
    has: (n) => n in handlers,
  };
  return { be, calls, names: () => calls.map(([n]) => n) };
}

const invoice = { bizName: "Lee & Partners", bizLogo: "data:image/png;base64,AA", bizAddress: "1 High St\nLeeds", bizEmail: "a@b.co", bizPhone: "0113", taxLabel: "VAT", taxRateBps: 2000 };
const refused = () => Promise.reject("HTTP 500");

const base: Record<string, Handler> = {
  get_app_settings: () => ({ firstName: "Ann", lastName: "Lee" }),
  set_app_settings: () => null,
  get_invoice_settings: () => invoice,
  set_invoice_settings: () => null,
  profile_update_name: () => ({}),
  booking_widgets_identity_refresh: () => ({}),
  account_email: () => "ann@example.com",
};

afterEach(cleanup);

async function saveWith(handlers: Record<string, Handler>) {
  const b = backend(handlers);
  let closed = 0;
  render(<SettingsDialog be={b.be} open section="account" sessionEmail="ann@example.com" onSection={() => {}} onClose={() => closed++} onAccountDeleted={() => {}} />);
  const save = await screen.findByRole("button", { name: "Save and Close" });
  await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
  // Both reads answered before saving.
  await waitFor(() => expect(b.names()).toContain("get_invoice_settings"));
  await new Promise((r) => setTimeout(r, 0));
  fireEvent.click(save);
  await new Promise((r) => setTimeout(r, 10));
  return { ...b, closed: () => closed };
}

describe("saving the Settings dialog", () => {
  it("stores the settings, then the invoice settings, then refreshes the booking identity from them", async () => {
    const b = await saveWith(base);
    expect(b.closed()).toBe(1);
    const order = b.names().filter((n) => n.startsWith("set_") || n === "booking_widgets_identity_refresh");
    expect(order).toEqual(["set_app_settings", "set_invoice_settings", "booking_widgets_identity_refresh"]);
    const refresh = b.calls.find(([n]) => n === "booking_widgets_identity_refresh")![1];
    expect(refresh).toEqual({ identity: { bizName: "Lee & Partners", bizLogo: "data:image/png;base64,AA", bizAddress: "1 High St\nLeeds", bizEmail: "a@b.co", bizPhone: "0113" } });
    expect(b.calls.find(([n]) => n === "set_invoice_settings")![1]).toEqual({ settings: invoice });
  });

  it.each<[string, Record<string, Handler>, string[], number, string | null]>([
    ["a refused refresh is silent and the save goes on", { ...base, booking_widgets_identity_refresh: refused }, ["set_app_settings", "set_invoice_settings", "booking_widgets_identity_refresh"], 1, null],
    ["unreadable invoice settings are neither stored nor sent", { ...base, get_invoice_settings: refused }, ["set_app_settings"], 1, null],
    ["a refused invoice store keeps the dialog open and sends no identity", { ...base, set_invoice_settings: () => Promise.reject("Error: disk full") }, ["set_app_settings", "set_invoice_settings"], 0, "disk full"],
    ["a refused settings store sends nothing further", { ...base, set_app_settings: () => Promise.reject("Error: locked") }, ["set_app_settings"], 0, "locked"],
  ])("%s", async (_, handlers, sent, closed, error) => {
    const b = await saveWith(handlers);
    expect(b.names().filter((n) => n.startsWith("set_") || n === "booking_widgets_identity_refresh")).toEqual(sent);
    expect(b.closed()).toBe(closed);
    if (error) expect(screen.getByRole("alert").textContent).toBe(error);
  });

  it("without the booking relay the save still stores both", async () => {
    const { booking_widgets_identity_refresh: _, ...rest } = base;
    const b = await saveWith(rest);
    expect(b.names().filter((n) => n.startsWith("set_"))).toEqual(["set_app_settings", "set_invoice_settings"]);
    expect(b.closed()).toBe(1);
  });
});

describe("the booking identity", () => {
  it("takes exactly the five keys, texts only", () => {
    expect(identityOf({ bizName: "B", bizLogo: 5, bizPhone: null, taxLabel: "VAT" })).toEqual({ bizName: "B", bizLogo: "", bizAddress: "", bizEmail: "", bizPhone: "" });
  });
});

describe("the Notifications & Privacy page", () => {
  const open = () => {
    const b = backend({ ...base, get_app_settings: () => ({ firstName: "Ann", notificationsMode: "both", focusSilence: true }) });
    let closed = 0;
    render(<SettingsDialog be={b.be} open section="notifications" sessionEmail="ann@example.com" onSection={() => {}} onClose={() => closed++} onAccountDeleted={() => {}} />);
    return { ...b, closed: () => closed };
  };

  it("stores the edited alert settings with the rest on Save and Close", async () => {
    const b = open();
    fireEvent.change(await screen.findByRole("combobox", { name: "Notifications" }), { target: { value: "visual" } });
    fireEvent.click(screen.getByRole("switch", { name: "Enable DND During Pomodoro Sessions" }));
    fireEvent.click(screen.getByRole("button", { name: "Save and Close" }));
    await waitFor(() => expect(b.closed()).toBe(1));
    expect(b.calls.find(([n]) => n === "set_app_settings")![1]).toEqual({ settings: { firstName: "Ann", notificationsMode: "visual", focusSilence: false } });
  });

  it("forgets the change on Cancel", async () => {
    const b = open();
    fireEvent.click(await screen.findByRole("switch", { name: "Enable DND During Pomodoro Sessions" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(b.closed()).toBe(1);
    expect(b.names()).not.toContain("set_app_settings");
  });
});

describe("the Chat switch", () => {
  it("starts from chat_prefs and is stored on save only when changed; a failure is ignored", async () => {
    const b = backend({ ...base, chat_prefs: () => ({ notificationsOn: true, muted: [] }), chat_set_notifications: () => Promise.reject("HTTP 500") });
    let closed = 0;
    render(<SettingsDialog be={b.be} open section="notifications" sessionEmail="ann@example.com" onSection={() => {}} onClose={() => closed++} onAccountDeleted={() => {}} />);
    const sw = (await screen.findByRole("switch", { name: "Show message notifications" })) as HTMLInputElement;
    expect(sw.checked).toBe(true);
    fireEvent.click(sw);
    fireEvent.click(screen.getByRole("button", { name: "Save and Close" }));
    await waitFor(() => expect(closed).toBe(1));
    expect(b.calls.find(([n]) => n === "chat_set_notifications")![1]).toEqual({ on: false });
  });
});

describe("the Invoice details page", () => {
  it("edits the invoice copy the dialog keeps and stores it with the rest on Save and Close", async () => {
    URL.createObjectURL = () => "blob:sample";
    URL.revokeObjectURL = () => {};
    const b = backend({ ...base, broker_connections: () => ({ connections: [] }) });
    let closed = 0;
    function Host() {
      const [section, setSection] = useState<SettingsSection>("invoicing");
      return <SettingsDialog be={b.be} open section={section} sessionEmail="ann@example.com" onSection={setSection} onClose={() => closed++} onAccountDeleted={() => {}} />;
    }
    render(<Host />);
    const details = await screen.findByTestId("business-details");
    expect(details.textContent).toContain("Invoice details");
    fireEvent.change(await screen.findByLabelText("Prefix"), { target: { value: "LP-" } });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByRole("button", { name: "Save and Close" }));
    await waitFor(() => expect(closed).toBe(1));
    expect(b.calls.find(([n]) => n === "set_invoice_settings")![1]).toEqual({ settings: expect.objectContaining({ bizName: "Lee & Partners", invoicePrefix: "LP-", taxRateBps: 2000 }) });
  });
});

describe("Done in Invoice details", () => {
  it.each([
    ["Accounting", "accounting"],
    ["Notifications & Privacy", "notifications"],
  ])("returns to %s, where the user came from", async (label, from) => {
    URL.createObjectURL = () => "blob:sample";
    URL.revokeObjectURL = () => {};
    const b = backend({ ...base, broker_connections: () => ({ connections: [] }) });
    const sections: SettingsSection[] = [];
    function Host() {
      const [section, setSection] = useState<SettingsSection>(from as SettingsSection);
      return <SettingsDialog be={b.be} open section={section} sessionEmail="ann@example.com" onSection={(s) => { sections.push(s); setSection(s); }} onClose={() => {}} onAccountDeleted={() => {}} />;
    }
    render(<Host />);
    await screen.findByRole("button", { name: label });
    fireEvent.click(screen.getByRole("button", { name: "Invoice details" }));
    await screen.findByTestId("business-details");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(sections).toEqual(["invoicing", from]);
  });
});

describe("the Rates page", () => {
  // Global bands dated 1970-01-01 at 90 and 2025-01-01 at 100: today's resolution is 100.
  const bands = [
    { id: "b2", workspaceId: null, personId: "local", categoryId: null, effectiveFrom: "2025-01-01", costRate: 40, billRate: 100, currency: "EUR" },
    { id: "b1", workspaceId: null, personId: "local", categoryId: null, effectiveFrom: "1970-01-01", costRate: 30, billRate: 90, currency: "EUR" },
  ];
  const rates: Record<string, Handler> = {
    ...base,
    get_invoice_settings: () => ({ ...invoice, defaultCurrency: "EUR" }),
    resolve_rate: () => ({ costRate: 40, billRate: 100, currency: "EUR", effectiveFrom: "2025-01-01" }),
    list_rates: () => bands,
    set_rate: () => null,
  };
  function Host({ be }: { be: Backend }) {
    return <SettingsDialog be={be} open section="rates" sessionEmail="ann@example.com" onSection={() => {}} onClose={() => {}} onAccountDeleted={() => {}} />;
  }
  const ready = async () => {
    const bill = (await screen.findByLabelText("Default bill /hr")) as HTMLInputElement;
    await waitFor(() => expect(bill.value).toBe("100.00"));
    expect((screen.getByLabelText("Default cost /hr") as HTMLInputElement).value).toBe("40.00");
    screen.getByText("The global fallback rate for any workspace without its own.");
    screen.getByText("Used on any workspace that hasn't set its own rate.");
    screen.getByText("A teammate's time never falls back to the global rate: it takes their own rates in the workspace, then the workspace's.");
    const save = screen.getByRole("button", { name: "Save and Close" });
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
    return { bill, save };
  };

  it("writes nothing when the fields are unchanged", async () => {
    const b = backend(rates);
    render(<Host be={b.be} />);
    const { save } = await ready();
    fireEvent.click(save);
    await waitFor(() => expect(b.names()).toContain("set_app_settings"));
    await new Promise((r) => setTimeout(r, 10));
    expect(b.names()).not.toContain("set_rate");
  });

  it("writes a change into the band in force today, never the 1970 band, as the last write", async () => {
    const b = backend(rates);
    render(<Host be={b.be} />);
    const { bill, save } = await ready();
    fireEvent.change(bill, { target: { value: "110" } });
    fireEvent.click(save);
    await waitFor(() => expect(b.names()).toContain("set_rate"));
    expect(b.calls.find(([n]) => n === "set_rate")![1]).toEqual({ workspaceId: null, categoryId: null, effectiveFrom: "2025-01-01", costRate: 40, billRate: 110, currency: "EUR" });
    expect(b.names().filter((n) => n.startsWith("set_")).at(-1)).toBe("set_rate");
  });

  it("refuses a rate that is not an amount under its field and sends nothing", async () => {
    const b = backend(rates);
    render(<Host be={b.be} />);
    const { bill, save } = await ready();
    fireEvent.change(bill, { target: { value: "12.345" } });
    fireEvent.click(save);
    await waitFor(() => expect(screen.getAllByText("Enter an amount like 1234.50").length).toBeGreaterThan(0));
    expect(b.names()).not.toContain("set_rate");
  });
});

describe("the sections list", () => {
  it("keeps a group's sections under one heading where the group first appears", () => {
    const ids = (entries: { id: string; group?: string }[]) => gatherGroups(entries).map((e) => e.id);
    expect(ids([{ id: "a" }, { id: "acc", group: "Invoicing" }, { id: "ext" }, { id: "inv", group: "Invoicing" }, { id: "rates", group: "Invoicing" }])).toEqual(["a", "acc", "inv", "rates", "ext"]);
    expect(ids([{ id: "a" }, { id: "b" }])).toEqual(["a", "b"]);
    expect(ids([{ id: "x", group: "G" }, { id: "y", group: "H" }, { id: "z", group: "G" }])).toEqual(["x", "z", "y"]);
  });

  it("draws one Invoicing heading over Accounting, Invoice details and Rates", async () => {
    const b = backend({ ...base, broker_connections: () => ({ connections: [] }), list_all_extensions: () => [] });
    render(<SettingsDialog be={b.be} open section="account" sessionEmail="ann@example.com" onSection={() => {}} onClose={() => {}} onAccountDeleted={() => {}} />);
    const nav = await screen.findByRole("navigation", { name: "Settings sections" });
    expect(nav.querySelectorAll(".settings-nav-group").length).toBe(1);
    const labels = [...nav.querySelectorAll(".settings-nav-group, .settings-nav-item")].map((n) => n.textContent);
    const at = labels.indexOf("Invoicing");
    expect(labels.slice(at, at + 3)).toEqual(["Invoicing", "Accounting", "Invoice details"]);
  });
});
