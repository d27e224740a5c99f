import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountingSection } from "./AccountingSection";
import { MappingPanel } from "./MappingPanel";
import { fakeBackend, type Handler } from "./testing";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const xeroOptions = {
  accounts: [
    { id: "200", label: "200 · Sales" },
    { id: "260", label: "260 · Other" },
  ],
  taxRates: [
    { id: "OUTPUT2", label: "20% (20%)" },
    { id: "NONE", label: "No VAT (0%)" },
  ],
  needsTax: true,
};

function panel(handlers: Record<string, Handler>, provider = "xero", name = "Xero") {
  const fake = fakeBackend({ account_pref_set: () => null, ...handlers });
  render(<MappingPanel be={fake.be} provider={provider} name={name} />);
  const saves = () => fake.calls.filter(([n]) => n === "account_pref_set").map(([, a]) => JSON.parse(String(a.value)));
  return { ...fake, saves };
}

describe("MappingPanel", () => {
  it("loads, saves each choice whole with the rest of the record, and says when it is complete", async () => {
    const stored = { time: { id: "200", label: "200 · Sales" }, retainer: { id: "200", label: "200 · Sales" }, expense: null, manual: null, later: 7 };
    const { saves } = panel({ account_pref_get: () => JSON.stringify(stored), accounting_options: () => xeroOptions });
    expect(screen.getByText("Loading your Xero accounts…")).toBeTruthy();
    await screen.findByTestId("mapping-time");
    expect(screen.getByText("Invoice / Xero Account Mapping")).toBeTruthy();
    expect(screen.getByTestId("mapping-status").textContent).toBe(
      "Choose one of the accounts for every line kind and both tax rates before raising an invoice in Xero.",
    );
    vi.useFakeTimers();
    for (const [entry, id] of [["expense", "260"], ["manual", "200"], ["taxTaxable", "OUTPUT2"], ["taxExempt", "NONE"]] as const) {
      await act(async () => {
        fireEvent.change(screen.getByTestId(`mapping-${entry}`), { target: { value: id } });
      });
    }
    expect(screen.getByTestId("mapping-status").textContent).toBe("Mapping complete - invoices can be raised in Xero. Saved.");
    const last = saves().at(-1);
    expect(Object.keys(last)).toEqual(["time", "retainer", "expense", "manual", "taxTaxable", "taxExempt", "later"]);
    expect(last.taxExempt).toEqual({ id: "NONE", label: "No VAT (0%)" });
    act(() => {
      vi.advanceTimersByTime(1500);
    });
    expect(screen.getByTestId("mapping-status").textContent).toBe("Mapping complete - invoices can be raised in Xero.");
    // The first entry clears a choice.
    await act(async () => {
      fireEvent.change(screen.getByTestId("mapping-manual"), { target: { value: "" } });
    });
    expect(saves().at(-1).manual).toBeNull();
  });

  it("sets no tax by itself when the package has no rates, and drops it when rates appear", async () => {
    const { saves } = panel({ account_pref_get: () => null, accounting_options: () => ({ ...xeroOptions, taxRates: [] }) });
    await screen.findByTestId("mapping-no-tax");
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0].noTax).toBe(true);
    expect(screen.queryByTestId("mapping-taxTaxable")).toBeNull();
    expect(screen.getByTestId("mapping-status").textContent).not.toContain("Saved.");
    cleanup();

    const later = panel({ account_pref_get: () => JSON.stringify({ noTax: true }), accounting_options: () => xeroOptions });
    await screen.findByTestId("mapping-taxTaxable");
    await waitFor(() => expect(later.saves()).toHaveLength(1));
    expect(later.saves()[0]).not.toHaveProperty("noTax");
  });

  it("never needs tax for FreeAgent and shows a failure in the user's words", async () => {
    const { saves } = panel({ account_pref_get: () => null, accounting_options: () => ({ accounts: [{ id: "u", label: "001 · Sales" }], taxRates: [], needsTax: false }) }, "freeagent", "FreeAgent");
    await screen.findByTestId("mapping-time");
    expect(screen.getByText("Time → FreeAgent category")).toBeTruthy();
    expect(screen.queryByTestId("mapping-no-tax")).toBeNull();
    expect(saves()).toHaveLength(0);
    cleanup();
    panel({ account_pref_get: () => null, accounting_options: () => {
      throw "Error: Not signed in.";
    } });
    expect((await screen.findByRole("alert")).textContent).toBe("Sign in to connect an accounting package.");
  });
});

describe("AccountingSection", () => {
  const connected = (status = "active") => ({ connections: [{ provider: "xero", status, externalName: "Demo Company" }] });

  it("shows the introduction, the count of raised invoices and the mapping of the active package", async () => {
    const { calls } = fakeBackend({});
    void calls;
    const fake = fakeBackend({
      accounting_providers_enabled: () => null,
      broker_connections: () => connected(),
      accounting_raised_count: () => 3,
      account_pref_get: () => null,
      account_pref_set: () => null,
      accounting_options: () => xeroOptions,
    });
    render(<AccountingSection be={fake.be} />);
    expect(screen.getByTestId("accounting-intro").textContent).toMatch(/^Raise your invoices directly into your accounting package\..*mark it paid from there\.$/);
    await waitFor(() => expect(screen.getByTestId("accounting-connected-as").textContent).toBe("Connected as Demo Company · 3 invoices raised"));
    await screen.findByTestId("mapping-panel");
    expect(fake.calls.filter(([n]) => n === "accounting_raised_count")[0][1]).toEqual({ provider: "xero" });
  });

  it("leaves the count out when it fails and shows no mapping for a connection that needs reconnecting", async () => {
    const fake = fakeBackend({
      accounting_providers_enabled: () => null,
      broker_connections: () => connected("error"),
      accounting_raised_count: () => {
        throw "HTTP 500";
      },
      account_pref_get: () => null,
      account_pref_set: () => null,
      accounting_options: () => xeroOptions,
    });
    render(<AccountingSection be={fake.be} />);
    await waitFor(() => expect(screen.getByTestId("accounting-connected-as").textContent).toBe("Connected as Demo Company"));
    expect(screen.getByText("Needs reconnecting")).toBeTruthy();
    expect(screen.queryByTestId("mapping-panel")).toBeNull();
  });

  it("asks for the mapping right after connecting a package that has none, and not when one is stored", async () => {
    for (const [stored, asks] of [[null, true], [JSON.stringify({ time: null }), false]] as const) {
      let reads = 0;
      const fake = fakeBackend({
        accounting_providers_enabled: () => ["xero"],
        broker_connections: () => (reads++ === 0 ? { connections: [] } : connected()),
        broker_start: () => ({ url: "https://broker.test/sign-in" }),
        billing_open_window: () => null,
        billing_close_window: () => null,
        accounting_raised_count: () => 0,
        account_pref_get: () => stored,
        account_pref_set: () => null,
        accounting_options: () => xeroOptions,
      });
      vi.useFakeTimers({ shouldAdvanceTime: true });
      render(<AccountingSection be={fake.be} />);
      fireEvent.click(await screen.findByRole("button", { name: "Connect" }));
      await screen.findByTestId("accounting-waiting");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(3000);
      });
      await waitFor(() => expect(screen.queryByTestId("accounting-waiting")).toBeNull());
      if (asks) {
        expect(await screen.findByText("Connected to Xero.")).toBeTruthy();
        fireEvent.click(screen.getByRole("button", { name: "Done" }));
        await waitFor(() => expect(screen.queryByText("Connected to Xero.")).toBeNull());
      } else {
        await waitFor(() => expect(fake.calls.filter(([n]) => n === "account_pref_get").length).toBeGreaterThan(0));
        expect(screen.queryByText("Connected to Xero.")).toBeNull();
      }
      cleanup();
      vi.useRealTimers();
    }
  });
});
