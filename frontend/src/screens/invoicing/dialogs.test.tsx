import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import type { InvoiceSettings } from "../../bridge/types";
import type { InvoiceInput } from "../../model/invoicing/types";
import { BusinessDetailsDialog } from "./BusinessDetailsDialog";
import { FinaliseDialog, type Connection } from "./FinaliseDialog";
import { DEFAULT_INVOICE_SETTINGS } from "./sample";

function backend(answers: Record<string, unknown> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const a = answers[name];
      if (a instanceof Error) throw a;
      return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : (a ?? null);
    }) as Backend["invoke"],
  };
  return { be, calls };
}

beforeEach(() => {
  URL.createObjectURL = vi.fn(() => "blob:sample");
  URL.revokeObjectURL = vi.fn();
});
afterEach(cleanup);

describe("business details dialog", () => {
  it("in the settings, reports every edit and gives the opening values back on Cancel", async () => {
    const { be, calls } = backend({ broker_connections: { connections: [{ provider: "xero", status: "active" }] } });
    const value: InvoiceSettings = { ...DEFAULT_INVOICE_SETTINGS, invoiceNextNumber: 7, taxRateBps: 2000 };
    const changes: InvoiceSettings[] = [];
    const close = vi.fn();
    render(<BusinessDetailsDialog be={be} mode="invoicing" value={value} onChange={(v) => changes.push(v)} onClose={close} />);
    expect(screen.getByText("Invoice details")).toBeTruthy();
    expect(screen.queryByText("Business name")).toBeNull();
    await screen.findByText("Invoices raised in Xero take Xero's numbers. These settings apply to invoices finalised in Zorvane.");
    const next = screen.getByLabelText("Next number");
    for (const [typed, stored] of [["0", 1], ["-3", 1], ["abc", 1], ["12", 12]] as const) {
      fireEvent.change(next, { target: { value: typed } });
      expect(changes.at(-1)!.invoiceNextNumber).toBe(stored);
    }
    // Emptied and typed key by key, as a person does: the field holds what was typed, so the
    // keys land in an empty field and not after a "1" put back in it.
    for (const typed of ["", "4", "42"]) {
      fireEvent.change(next, { target: { value: typed } });
      expect((next as HTMLInputElement).value).toBe(typed);
    }
    expect(changes.at(-1)!.invoiceNextNumber).toBe(42);
    fireEvent.change(next, { target: { value: "" } });
    fireEvent.blur(next);
    expect((next as HTMLInputElement).value).toBe("1");
    const rate = screen.getByLabelText("Tax rate") as HTMLInputElement;
    expect(rate.value).toBe("20");
    for (const t of ["1", "17", "17.", "17.5"]) fireEvent.change(rate, { target: { value: t } });
    expect(rate.value).toBe("17.5");
    expect(changes.at(-1)!.taxRateBps).toBe(1750);
    fireEvent.change(screen.getByDisplayValue("Sequential"), { target: { value: "random" } });
    expect((screen.getByLabelText("Next number") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(changes.at(-1)).toEqual(value);
    expect(close).toHaveBeenCalled();
    expect(calls.some(([n]) => n === "get_invoice_settings" || n === "set_invoice_settings")).toBe(false);
  });

  it("on its own, reads the settings, saves once and stays open after a failed save", async () => {
    let fail = true;
    const { be, calls } = backend({
      get_invoice_settings: { ...DEFAULT_INVOICE_SETTINGS, bizName: "Studio" },
      set_invoice_settings: () => {
        if (fail) throw new Error("disk full");
        return null;
      },
    });
    const close = vi.fn();
    render(<BusinessDetailsDialog be={be} onClose={close} />);
    await waitFor(() => expect((screen.getByLabelText("Business name") as HTMLInputElement).value).toBe("Studio"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(calls.filter(([n]) => n === "set_invoice_settings")).toHaveLength(1));
    // The failed save has ended once its button is back: a click while it is still saving
    // is ignored, as it should be.
    await waitFor(() => expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false));
    expect(close).not.toHaveBeenCalled();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(close).toHaveBeenCalled());
    expect(calls.filter(([n]) => n === "set_invoice_settings").at(-1)![1]).toMatchObject({ settings: { bizName: "Studio" } });
  });

  it("draws the preview 350 ms after the last change and revokes the one it replaces", async () => {
    vi.useFakeTimers();
    try {
      const { be } = backend();
      let n = 0;
      URL.createObjectURL = vi.fn(() => `blob:${++n}`);
      render(<BusinessDetailsDialog be={be} mode="invoicing" value={DEFAULT_INVOICE_SETTINGS} onChange={() => {}} onClose={() => {}} />);
      expect(screen.getByText("Building preview...")).toBeTruthy();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(400);
      });
      await act(async () => {
        await vi.dynamicImportSettled();
      });
      await vi.waitFor(() => expect(screen.getByTitle("Sample invoice preview").getAttribute("src")).toBe("blob:1"));
      fireEvent.change(screen.getByLabelText("Prefix"), { target: { value: "A-" } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      fireEvent.change(screen.getByLabelText("Prefix"), { target: { value: "AB-" } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(400);
      });
      await vi.waitFor(() => expect(screen.getByTitle("Sample invoice preview").getAttribute("src")).toBe("blob:2"));
      expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:1");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("finalise dialog with an accounting connection", () => {
  const input: InvoiceInput = { id: "d1", wsId: "w", periodStart: null, periodEnd: null, dueDate: null, currency: "GBP", taxLabel: null, taxRateBps: 0, notes: null, clientName: null, clientAddress: null, clientCompany: null, lines: [] };
  const complete = { time: "1", retainer: "1", expense: "1", manual: "1", noTax: "N" };
  const props = (be: Backend, connection: Connection) => ({
    be, input, connection, workspaceName: "Acme", workspaceColour: "#000", totalMinor: 100, currency: "GBP", memberMode: false, ownerName: "", contactName: "",
    onClose: () => {}, onDone: vi.fn(), take: () => true, release: () => {},
  });

  it("needs a contact: the button stays off and a forced confirm saves nothing", async () => {
    const { be, calls } = backend({ accounting_contacts: [{ id: "c1", name: "Acme Ltd", email: "a@x.test" }] });
    render(<FinaliseDialog {...props(be, { provider: "quickbooks", mapping: complete, remembered: { provider: "xero", id: "c9", name: "Old" } })} />);
    await screen.findByText("Acme Ltd · a@x.test");
    expect(screen.getByText(/Creates the invoice, unsent, in QuickBooks/)).toBeTruthy();
    expect((screen.getByLabelText("Contact") as HTMLSelectElement).value).toBe("");
    const confirm = screen.getByTestId("finalise-confirm") as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    // Forced past the disabled button, as a stale click would be.
    const reactProps = (confirm as unknown as Record<string, { onClick(): void }>)[Object.keys(confirm).find((k) => k.startsWith("__reactProps"))!];
    act(() => reactProps.onClick());
    await screen.findByText("Choose the QuickBooks contact this invoice is for.");
    expect(calls.some(([n]) => n === "save_invoice")).toBe(false);
  });

  it("says the mapping must be finished first and raises for the remembered contact", async () => {
    const { be } = backend({ accounting_contacts: [] });
    render(<FinaliseDialog {...props(be, { provider: "xero", mapping: { time: "1", retainer: "1", expense: "1", manual: "1" }, remembered: null })} />);
    await screen.findByText("Finish the Xero account mapping under Settings › Invoicing › Accounting first.");
    cleanup();

    const pushed = backend({ accounting_contacts: [], accounting_push_invoice: { id: "d1", provider: "xero" } });
    const p = props(pushed.be, { provider: "xero", mapping: complete, remembered: { provider: "xero", id: "c7", name: "Acme Ltd" } });
    render(<FinaliseDialog {...p} />);
    await waitFor(() => expect((screen.getByLabelText("Contact") as HTMLSelectElement).value).toBe("c7"));
    fireEvent.click(screen.getByTestId("finalise-confirm"));
    await waitFor(() => expect(p.onDone).toHaveBeenCalled());
    const names = pushed.calls.map((c) => c[0]);
    expect(names.indexOf("save_invoice")).toBeLessThan(names.indexOf("accounting_push_invoice"));
    expect(pushed.calls.find((c) => c[0] === "accounting_push_invoice")![1]).toEqual({ id: "d1", provider: "xero", contactId: "c7", stampSources: true });
    expect(pushed.calls.find((c) => c[0] === "account_pref_set")![1]).toEqual({ key: "accounting.contact.w", value: JSON.stringify({ provider: "xero", id: "c7", name: "Acme Ltd" }) });
  });
});
