import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import type { Invoice } from "../../model/invoicing/types";
import { installTestBridge } from "../../bridge/testing";
import { InvoicesScreen, RUNNING_LEFT_OUT_TEXT } from "./InvoicesScreen";
import { showDate } from "../../ui/typedTime";

// The first of March 2025 to the first of April: the current month under the default rule.
const NOW = new Date(2025, 2, 15, 10);
const MAR = Math.floor(new Date(2025, 2, 1).getTime() / 1000);
const APR = Math.floor(new Date(2025, 3, 1).getTime() / 1000);
const unix = () => Math.floor(Date.now() / 1000);

const inv = (over: Partial<Invoice>): Invoice =>
  ({
    id: "i", wsId: "w", number: null, status: "draft", periodStart: MAR, periodEnd: APR, issueDate: null, dueDate: null, currency: "GBP",
    subtotalMinor: 0, taxLabel: null, taxRateBps: 0, taxAmountMinor: 0, totalMinor: 0, notes: null, businessSnapshot: null, clientSnapshot: null,
    finalisedAt: null, paidAt: null, clientName: null, clientAddress: null, clientCompany: null, provider: null, providerInvoiceId: null,
    providerNumber: null, providerStatus: null, providerDeepLink: null, pushedAt: null, providerAttempt: null, numberedOnline: false, lines: [], ...over,
  }) as Invoice;

interface World {
  invoices: Invoice[];
  missing?: string[];
  role?: string;
  fail?: string[];
  hold?: Promise<void>;
  connections?: unknown;
  entries?: unknown[];
  settings?: Record<string, unknown> | null;
  rate?: { costRate: number | null; billRate: number | null };
  prefs?: Record<string, string>;
  // What finalise_invoice answers beyond its number; the PDFs this computer files (by
  // invoice: the number its PDF was filed under, null before the first); the files of Invoices.
  finalised?: Partial<Invoice>;
  pdfs?: Map<string, string | null>;
  files?: { id: string; name: string }[];
}

function backend(w: World) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    has: (n) => !(w.missing ?? []).includes(n),
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (w.fail?.includes(name)) throw new Error(`Error: ${name} failed`);
      switch (name) {
        case "get_workspace":
          return { name: "Acme", colour: "#336699" };
        case "get_billing_settings":
          return { currency: "GBP", incrementMinutes: 1, billingMode: "start", periodStart: "first-of-month" };
        case "list_invoices":
          return w.invoices.map(({ lines: _l, ...i }) => i);
        case "list_all_invoices":
          return w.invoices;
        case "get_invoice":
          return w.invoices.find((i) => i.id === args.id);
        case "team_memberships":
          return w.role ? [{ workspaceId: "w", role: w.role }] : [];
        case "team_roster":
          return { activeMembers: [{ role: "owner", name: "Olive Owner", email: "o@x.test" }] };
        case "sync_session":
          return { accountId: "me" };
        case "broker_connections":
          return w.connections ?? { connections: [] };
        case "list_workspaces":
          return [];
        case "list_time_entries":
          return w.entries ?? [];
        case "get_invoice_settings":
          return w.settings ?? null;
        case "resolve_rate":
          return w.rate ?? { costRate: null, billRate: null };
        case "list_expenses":
        case "contacts_list":
          return [];
        case "account_pref_get":
          return w.prefs?.[args.key as string] ?? null;
        case "save_invoice": {
          if (w.hold) await w.hold;
          const input = args.invoice as Record<string, unknown>;
          const saved = inv({ ...(input as Partial<Invoice>), id: (input.id as string) ?? "new", lines: [] });
          w.invoices = [saved, ...w.invoices.filter((i) => i.id !== saved.id)];
          return saved;
        }
        case "finalise_invoice": {
          const done = inv({ ...w.invoices.find((i) => i.id === args.id)!, status: "finalised", number: "INV-0001", issueDate: unix(), ...w.finalised });
          w.invoices = w.invoices.map((i) => (i.id === done.id ? done : i));
          (w.pdfs ??= new Map()).set(done.id, null);
          return done;
        }
        case "invoice_pdfs_due":
          return w.invoices
            .filter((i) => w.pdfs?.has(i.id) && i.number && !i.numberUnconfirmed && w.pdfs.get(i.id) !== i.number)
            .map((i) => ({ id: i.id, number: i.number, filedAs: w.pdfs!.get(i.id) }));
        case "invoice_pdf_filed":
          w.pdfs?.set(args.id as string, args.number as string);
          return null;
        case "cfm_upload_bytes":
          (w.files ??= []).push({ id: `file-${w.files.length}`, name: args.name as string });
          return null;
        case "cfm_delete_file":
          w.files = (w.files ?? []).filter((f) => f.id !== args.id);
          return null;
        case "set_invoice_paid":
          return { ...w.invoices.find((i) => i.id === args.id)!, paidAt: args.paid ? unix() : null };
        case "cfm_ensure_root":
          return { folder: { id: "root" } };
        case "cfm_list":
          return args.parentId === "f" ? { files: w.files ?? [] } : { folders: [{ id: "f", name: "Invoices" }] };
        default:
          return null;
      }
    }) as Backend["invoke"],
  };
  return { be, calls, names: () => calls.map((c) => c[0]) };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"], now: NOW });
  // The document is drawn by the real writer; its address is only shown in a frame.
  URL.createObjectURL = vi.fn(() => "blob:pdf");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("invoices list", () => {
  it("shows each invoice's status, period and total", async () => {
    const t = unix();
    const { be } = backend({
      invoices: [
        inv({ id: "a", number: "INV-0002", status: "finalised", dueDate: t - 3 * 86400 - 5, totalMinor: 12825 }),
        inv({ id: "b", number: "INV-0001", status: "finalised", provider: "xero", dueDate: t - 86400 }),
        inv({ id: "c", totalMinor: -300 }),
      ],
    });
    render(<InvoicesScreen workspaceId="w" be={be} />);
    const rows = await screen.findAllByRole("row");
    const text = rows.slice(1).map((r) => r.textContent);
    expect(text[0]).toContain("Overdue 3d");
    expect(text[0]).toContain("£128.25");
    expect(text[1]).toContain("Sent to Xero");
    expect(text[2]).toContain("Draft");
    expect(text[2]).toContain("\u2212£3.00");
    expect(text[2]).toMatch(/(1 Mar|Mar 1) – (1 Apr|Apr 1)/);
  });

  it("opens the period's draft instead of making a second, and ignores a second click", async () => {
    const { be, names } = backend({ invoices: [inv({ id: "d1" })] });
    render(<InvoicesScreen workspaceId="w" be={be} />);
    await screen.findByTestId("inv-list");
    fireEvent.click(screen.getByTestId("inv-new"));
    await screen.findByTestId("inv-editor");
    expect(names()).not.toContain("save_invoice");
    expect(names().filter((n) => n === "get_invoice")).toHaveLength(1);
  });

  it("says why a draft of unrated time is empty, and where the sender's details are set", async () => {
    const entry = { id: "t1", account: null, categoryId: "c1", categoryName: "Design", chargeable: true, startedAtUnix: MAR + 86400, durationSeconds: 3600, invoiceId: null };
    const { be } = backend({ invoices: [], entries: [entry] });
    render(<InvoicesScreen workspaceId="w" be={be} />);
    await screen.findByTestId("inv-new");
    fireEvent.click(screen.getByTestId("inv-new"));
    await screen.findByTestId("inv-editor");
    expect(screen.getByTestId("inv-unrated").textContent).toBe("This time has no billing rate yet - set one in Billing rates to invoice it.");
    expect(screen.getByTestId("inv-sender").textContent).toContain('"Your business" until your business details are set');
    cleanup();
    // Priced time and a named business: neither note.
    const priced = backend({ invoices: [], entries: [entry], settings: { bizName: "Studio" }, rate: { costRate: 30, billRate: 80 } });
    render(<InvoicesScreen workspaceId="w" be={priced.be} />);
    await screen.findByTestId("inv-new");
    fireEvent.click(screen.getByTestId("inv-new"));
    await screen.findByTestId("inv-editor");
    await waitFor(() => expect(priced.calls.some((c) => c[0] === "get_invoice_settings")).toBe(true));
    expect(screen.queryByTestId("inv-unrated")).toBeNull();
    expect(screen.queryByTestId("inv-sender")).toBeNull();
  });

  it("counts only closed entries on a new draft, each with its seconds, and says the running one waits", async () => {
    const closed = { id: "t1", account: null, categoryId: "c1", categoryName: "Design", chargeable: true, startedAtUnix: MAR + 86400, durationSeconds: 6300, invoiceId: null };
    const running = { ...closed, id: "t2", startedAtUnix: MAR + 2 * 86400, durationSeconds: 181, closed: false };
    const { be, calls } = backend({ invoices: [], entries: [closed, running], rate: { costRate: 30, billRate: 80 } });
    render(<InvoicesScreen workspaceId="w" be={be} />);
    await screen.findByTestId("inv-new");
    fireEvent.click(screen.getByTestId("inv-new"));
    await screen.findByTestId("inv-editor");
    const saved = calls.find((c) => c[0] === "save_invoice")![1].invoice as { lines: { kind: string; quantity: number; counted?: unknown }[] };
    expect(saved.lines.filter((l) => l.kind === "time").map((l) => [l.quantity, l.counted])).toEqual([[1.75, [{ id: "t1", seconds: 6300 }]]]);
    expect(screen.getByTestId("inv-running").textContent).toBe(RUNNING_LEFT_OUT_TEXT);
  });

  it("creates one draft however often New invoice is pressed while it works", async () => {
    let let_go = () => {};
    const hold = new Promise<void>((r) => (let_go = r));
    const { be, calls } = backend({ invoices: [inv({ id: "old", status: "finalised", number: "INV-0001" })], hold });
    render(<InvoicesScreen workspaceId="w" be={be} />);
    await screen.findByTestId("inv-list");
    fireEvent.click(screen.getByTestId("inv-new"));
    fireEvent.click(screen.getByTestId("inv-new"));
    await act(async () => let_go());
    await screen.findByTestId("inv-editor");
    const saves = calls.filter((c) => c[0] === "save_invoice");
    expect(saves).toHaveLength(1);
    // Due after the form's terms, 30 days when none are kept.
    const due = Math.floor(new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() + 30, 12).getTime() / 1000);
    expect(saves[0][1].invoice).toMatchObject({ wsId: "w", periodStart: MAR, periodEnd: APR, taxLabel: null, taxRateBps: 0, dueDate: due, currency: "GBP" });
    expect((saves[0][1].invoice as Record<string, unknown>).id).toBeUndefined();
  });

  it("hides what a missing command would do", async () => {
    const { be } = backend({ invoices: [inv({ id: "d1" })], missing: ["save_invoice", "delete_invoice", "set_invoice_settings"] });
    render(<InvoicesScreen workspaceId="w" be={be} />);
    await screen.findByTestId("inv-list");
    expect(screen.queryByTestId("inv-new")).toBeNull();
    expect(screen.queryByText("Business details")).toBeNull();
    expect(screen.queryByLabelText("Delete draft")).toBeNull();
  });
});

describe("draft editor", () => {
  it("hides the client fields in member mode and bills the owner when finalising", async () => {
    const { be, calls } = backend({ invoices: [inv({ id: "d1", lines: [{ id: "l", invoiceId: "d1", kind: "manual", sourceRef: null, description: "Work", quantity: null, unitPriceMinor: null, amountMinor: 5000, taxable: true, sortOrder: 0, groupLabel: null }] })], role: "member" });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    await waitFor(() => expect(calls.some((c) => c[0] === "team_roster")).toBe(true));
    await act(async () => {});
    expect(screen.queryByText("Made out to (company)")).toBeNull();
    fireEvent.click(screen.getByTestId("inv-finalise"));
    const dialog = await screen.findByTestId("finalise-dialog");
    expect(within(dialog).getByText("Finalise this invoice?")).toBeTruthy();
    fireEvent.click(within(dialog).getByTestId("finalise-confirm"));
    await screen.findByTestId("inv-final");
    const order = calls.map((c) => c[0]).filter((n) => n === "save_invoice" || n === "finalise_invoice");
    expect(order).toEqual(["save_invoice", "finalise_invoice"]);
    expect(calls.find((c) => c[0] === "finalise_invoice")![1]).toEqual({ id: "d1", clientName: "Olive Owner", stampSources: false });
    await screen.findByText("Filed to Files › Invoices.");
    expect(calls.find((c) => c[0] === "cfm_upload_bytes")![1]).toMatchObject({ folderId: "f", name: "INV-0001.pdf" });
  });

  it("files the PDF once the number is confirmed, and again under the number it ends with", async () => {
    const bridge = installTestBridge();
    try {
      const line = { id: "l", invoiceId: "d1", kind: "manual", sourceRef: null, description: "Work", quantity: null, unitPriceMinor: null, amountMinor: 5000, taxable: true, sortOrder: 0, groupLabel: null };
      const w: World = { invoices: [inv({ id: "d1", lines: [line] })], finalised: { number: "INV-0004", numberUnconfirmed: true } };
      const { be, names } = backend(w);
      render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
      fireEvent.click(await screen.findByTestId("inv-finalise"));
      fireEvent.click(within(await screen.findByTestId("finalise-dialog")).getByTestId("finalise-confirm"));
      await screen.findByText("The PDF is filed to Files › Invoices once this number is confirmed.");
      expect(names()).not.toContain("cfm_upload_bytes");
      // Another invoice reached the server first under its number: this one is INV-0005.
      w.invoices = w.invoices.map((i) => ({ ...i, number: "INV-0005", numberUnconfirmed: false }));
      bridge.emit("invoices-changed", { id: "d1" });
      await screen.findByText("Filed to Files › Invoices.");
      expect(w.files?.map((f) => f.name)).toEqual(["INV-0005.pdf"]);
      // Filed again under a new number (as after a return to draft and a new issue), the old one goes.
      w.invoices = w.invoices.map((i) => ({ ...i, number: "INV-0006" }));
      bridge.emit("invoices-changed", { id: "d1" });
      await waitFor(() => expect(w.files?.map((f) => f.name)).toEqual(["INV-0006.pdf"]));
      expect(w.pdfs?.get("d1")).toBe("INV-0006");
    } finally {
      delete window.__ZV__;
    }
  });

  it("keeps the finalised invoice and says so when filing fails", async () => {
    const { be } = backend({ invoices: [inv({ id: "d1", lines: [{ id: "l", invoiceId: "d1", kind: "manual", sourceRef: null, description: "Work", quantity: null, unitPriceMinor: null, amountMinor: 5000, taxable: true, sortOrder: 0, groupLabel: null }] })], fail: ["cfm_upload_bytes"] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    fireEvent.click(await screen.findByTestId("inv-finalise"));
    fireEvent.click(within(await screen.findByTestId("finalise-dialog")).getByTestId("finalise-confirm"));
    await screen.findByText("Couldn't file the PDF (offline or signed out?) - use 'Save PDF to files' to retry.");
    expect(screen.getByTestId("inv-final")).toBeTruthy();
  });

  it("shows a failed finalise in the dialog without its Error prefix", async () => {
    const { be } = backend({ invoices: [inv({ id: "d1", lines: [{ id: "l", invoiceId: "d1", kind: "manual", sourceRef: null, description: "x", quantity: null, unitPriceMinor: null, amountMinor: 1, taxable: true, sortOrder: 0, groupLabel: null }] })], fail: ["finalise_invoice"] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    fireEvent.click(await screen.findByTestId("inv-finalise"));
    const dialog = await screen.findByTestId("finalise-dialog");
    fireEvent.click(within(dialog).getByTestId("finalise-confirm"));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("finalise_invoice failed");
  });

  it("adds lines, computes Amount from Qty × Unit and sends the typed rate as basis points", async () => {
    const { be, calls } = backend({ invoices: [inv({ id: "d1" })] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    fireEvent.click(screen.getByText("Add line"));
    fireEvent.change(screen.getByLabelText("Qty"), { target: { value: "1.5" } });
    fireEvent.change(screen.getByLabelText("Unit"), { target: { value: "80.00" } });
    expect((screen.getByLabelText("Amount") as HTMLInputElement).value).toBe("120.00");
    fireEvent.click(screen.getByLabelText("Add tax"));
    fireEvent.change(screen.getByLabelText("Tax rate"), { target: { value: "17.555" } });
    fireEvent.click(screen.getByTestId("inv-save"));
    await screen.findByText("Saved ✓");
    expect(calls.find((c) => c[0] === "save_invoice")![1].invoice).toMatchObject({ id: "d1", taxLabel: "VAT", taxRateBps: 1756, lines: [{ kind: "manual", quantity: 1.5, unitPriceMinor: 8000, amountMinor: 12000, taxable: false }] });
  });
});

describe("a draft another computer changed while its editor stood open", () => {
  // The other computer's notes came after the editor opened; the user then added a line, or
  // also typed notes: only what the user changed in the form is written over the draft.
  it.each([
    { name: "notes never touched here", typedNotes: null, sent: "Paid in 14 days, from the other computer" },
    { name: "notes typed here too", typedNotes: "Typed here", sent: "Typed here" },
  ])("$name", async ({ typedNotes, sent }) => {
    const world = { invoices: [inv({ id: "d1", notes: "Paid in 30 days", clientName: "Acme Ltd" })] };
    const { be, calls } = backend(world);
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    world.invoices = [inv({ id: "d1", notes: "Paid in 14 days, from the other computer", clientName: "Acme Ltd" })];
    fireEvent.click(screen.getByText("Add line"));
    fireEvent.change(screen.getByLabelText("Unit"), { target: { value: "80.00" } });
    if (typedNotes) fireEvent.change(screen.getByDisplayValue("Paid in 30 days"), { target: { value: typedNotes } });
    fireEvent.click(screen.getByTestId("inv-save"));
    await screen.findByText("Saved ✓");
    const input = calls.filter((c) => c[0] === "save_invoice").at(-1)![1].invoice as Record<string, unknown>;
    expect(input).toMatchObject({ id: "d1", notes: sent, clientName: "Acme Ltd", lines: [{ unitPriceMinor: 8000 }] });
  });
});

describe("a draft the server refuses", () => {
  // Saving answers the draft with one line; the server refuses the record named.
  const refusing = (refused: { collection: string; id: string }) => {
    const world = backend({ invoices: [inv({ id: "d1" })] });
    const waiting: unknown[] = [];
    const invoke = world.be.invoke;
    world.be.invoke = (async (name: string, args: Record<string, unknown> = {}) => {
      if (name === "sync_push") return 1;
      if (name === "sync_refused_list") return waiting;
      const answer = await invoke(name, args);
      if (name !== "save_invoice") return answer;
      waiting.splice(0, waiting.length, { ...refused, workspaceId: null, label: "Invoice", reason: "no_access", words: "you no longer have access" });
      return { ...(answer as Invoice), lines: [{ id: "l1", invoiceId: "d1", kind: "manual", sourceRef: null, description: "Design", quantity: null, unitPriceMinor: null, amountMinor: 25000, taxable: false, sortOrder: 0, groupLabel: null }] };
    }) as Backend["invoke"];
    return world;
  };

  it.each([
    ["the invoice", { collection: "invoices", id: "d1" }],
    ["one of its lines", { collection: "invoice_lines", id: "l1" }],
  ])("says so when %s is refused, keeps the typed line, and saves the same draft again", async (_case, refused) => {
    const { be, calls } = refusing(refused);
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    fireEvent.click(screen.getByText("Add line"));
    fireEvent.change(screen.getByLabelText("Unit"), { target: { value: "250.00" } });
    fireEvent.click(screen.getByTestId("inv-save"));
    const told = "The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.";
    await waitFor(() => expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain(told));
    expect(screen.queryByText("Saved ✓")).toBeNull();
    expect((screen.getByLabelText("Unit") as HTMLInputElement).value).toBe("250.00");
    fireEvent.click(screen.getByTestId("inv-save"));
    await waitFor(() => expect(calls.filter((c) => c[0] === "save_invoice")).toHaveLength(2));
    expect(calls.filter((c) => c[0] === "save_invoice").map((c) => (c[1].invoice as { id?: string }).id)).toEqual(["d1", "d1"]);
  });

  it("says nothing of a refusal of another record", async () => {
    const { be } = refusing({ collection: "invoices", id: "other" });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    fireEvent.click(screen.getByTestId("inv-save"));
    await screen.findByText("Saved ✓");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("terms and resets", () => {
  it("stores the payment terms and sets the due date at local noon after them", async () => {
    const { be, calls } = backend({ invoices: [inv({ id: "d1" })] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    fireEvent.change(screen.getByLabelText("Payment terms in days"), { target: { value: "14" } });
    const due = new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() + 14, 12);
    expect((screen.getByLabelText("Due date") as HTMLInputElement).value).toBe(showDate(`${due.getFullYear()}-${String(due.getMonth() + 1).padStart(2, "0")}-${String(due.getDate()).padStart(2, "0")}`));
    fireEvent.change(screen.getByLabelText("Payment terms in days"), { target: { value: "" } });
    await waitFor(() =>
      expect(calls.filter((c) => c[0] === "account_pref_set").map((c) => c[1])).toEqual([
        { key: "invoice_terms_days.w", value: "14" },
        { key: "invoice_terms_days.w", value: "" },
      ]),
    );
  });

  // The form's terms and the invoice's: a new draft falls due after the terms the form shows,
  // so the issued invoice never names other terms than the form did.
  it("gives a new draft the due date of the terms its form shows", async () => {
    const cases: { what: string; stored: string | undefined; shows: string }[] = [
      { what: "terms kept from an earlier draft", stored: "14", shows: "14" },
      { what: "none kept", stored: undefined, shows: "30" },
      { what: "kept blank", stored: "", shows: "30" },
      { what: "on receipt", stored: "0", shows: "0" },
    ];
    for (const c of cases) {
      const { be, calls } = backend({ invoices: [], prefs: c.stored === undefined ? {} : { "invoice_terms_days.w": c.stored } });
      render(<InvoicesScreen workspaceId="w" be={be} />);
      await waitFor(() => expect(calls.some((x) => x[0] === "account_pref_get")).toBe(true));
      fireEvent.click(await screen.findByTestId("inv-new"));
      await screen.findByTestId("inv-editor");
      const due = new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() + Number(c.shows), 12);
      const saved = calls.find((x) => x[0] === "save_invoice")![1].invoice as { dueDate: number | null };
      expect(saved.dueDate, c.what).toBe(Math.floor(due.getTime() / 1000));
      expect((screen.getByLabelText("Payment terms in days") as HTMLInputElement).value, c.what).toBe(c.shows);
      expect((screen.getByLabelText("Due date") as HTMLInputElement).value, c.what).toBe(showDate(`${due.getFullYear()}-${String(due.getMonth() + 1).padStart(2, "0")}-${String(due.getDate()).padStart(2, "0")}`));
      cleanup();
    }
  });

  it("stores the terms typed last when an earlier key's write is answered late", async () => {
    const { be, calls } = backend({ invoices: [inv({ id: "d1" })] });
    let answer!: () => void;
    const late = new Promise<void>((r) => (answer = r));
    // The first key's write is answered only when the test says; the order the writes were
    // carried out in is what the backend keeps.
    const kept: unknown[] = [];
    const invoke = be.invoke;
    be.invoke = (async (name: string, args?: Record<string, unknown>) => {
      if (name !== "account_pref_set") return invoke(name, args);
      if (args?.value === "2") await late;
      kept.push(args?.value);
      return invoke(name, args);
    }) as Backend["invoke"];
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    const terms = screen.getByLabelText("Payment terms in days");
    fireEvent.change(terms, { target: { value: "2" } });
    fireEvent.change(terms, { target: { value: "21" } });
    // The second key's write waits for the first one's answer.
    await waitFor(() => expect(calls.filter((c) => c[0] === "account_pref_set").length).toBe(0));
    answer();
    await waitFor(() => expect(kept).toEqual(["2", "21"]));
    expect((terms as HTMLInputElement).value).toBe("21");
  });

  it("closes the open invoice and reloads when this workspace's invoices are reset", async () => {
    const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
    window.__ZV__ = { invoke: async () => null, listen: (name, cb) => (listeners.set(name, cb), () => listeners.delete(name)) };
    try {
      const { be, calls } = backend({ invoices: [inv({ id: "d1" })] });
      render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
      await screen.findByTestId("inv-editor");
      const lists = () => calls.filter((c) => c[0] === "list_invoices").length;
      const before = lists();
      act(() => listeners.get("invoices-reset")!({ event: "invoices-reset", payload: { workspaceId: "other" } }));
      expect(screen.getByTestId("inv-editor")).toBeTruthy();
      act(() => listeners.get("invoices-reset")!({ event: "invoices-reset", payload: { workspaceId: "w" } }));
      await screen.findByTestId("inv-list");
      await waitFor(() => expect(lists()).toBe(before + 1));
    } finally {
      delete window.__ZV__;
    }
  });
});

describe("finalised view", () => {
  it("toggles paid and shows the duplicate-number notice", async () => {
    const fin = inv({ id: "f1", status: "finalised", number: "INV-0007", issueDate: unix(), businessSnapshot: JSON.stringify({ name: "Studio", paymentTerms: "Net 30" }) });
    const { be, calls } = backend({ invoices: [fin, inv({ id: "f2", status: "finalised", number: "INV-0007", wsId: "other" })] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="f1" />);
    await screen.findByTestId("inv-final");
    await screen.findByText("Another invoice has this number too - one of them was finalised while its device was offline or could not send it to the server.");
    expect(screen.getByText("Terms: Net 30")).toBeTruthy();
    fireEvent.click(screen.getByTestId("inv-paid"));
    await waitFor(() => expect(screen.getByTestId("inv-paid").textContent).toBe("Mark as unpaid"));
    fireEvent.click(screen.getByTestId("inv-paid"));
    await waitFor(() => expect(screen.getByTestId("inv-paid").textContent).toBe("Mark as paid"));
    expect(calls.filter((c) => c[0] === "set_invoice_paid").map((c) => c[1].paid)).toEqual([true, false]);
  });

  it("says an issued invoice's number is not confirmed yet while its push has not landed", async () => {
    const fin = inv({ id: "f1", status: "finalised", number: "INV-0006", issueDate: unix(), numberUnconfirmed: true });
    render(<InvoicesScreen workspaceId="w" be={backend({ invoices: [fin] }).be} openInvoiceId="f1" />);
    await screen.findByTestId("inv-final");
    await screen.findByText("This number is not confirmed yet: it counts once this invoice has reached the server and no invoice there already holds it, and its PDF is filed to Files › Invoices then. Stay signed in and online so the next sync sends it; one the server refused waits in Settings › Kept changes, to be sent again.");
  });

  it("warns on an issued invoice whose total is not its lines' sum, and not on a sound one", async () => {
    const line = { id: "l1", invoiceId: "f1", kind: "manual", sourceRef: null, description: "Design", quantity: null, unitPriceMinor: null, amountMinor: 25000, taxable: true, sortOrder: 0, groupLabel: null };
    const forged = inv({ id: "f1", status: "finalised", number: "INV-0001", issueDate: unix(), subtotalMinor: 100, totalMinor: 100, lines: [line] });
    const sound = inv({ id: "f2", status: "finalised", number: "INV-0002", issueDate: unix(), subtotalMinor: 25000, totalMinor: 25000, lines: [{ ...line, invoiceId: "f2" }] });
    const { be } = backend({ invoices: [forged, sound] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="f1" />);
    expect((await screen.findByTestId("inv-figures-warn")).textContent).toBe(
      "This invoice doesn't add up: its lines come to £250.00, but its total says £1.00. Check it with whoever issued it before sending it.",
    );
    cleanup();
    render(<InvoicesScreen workspaceId="w" be={backend({ invoices: [forged, sound] }).be} openInvoiceId="f2" />);
    await screen.findByTestId("inv-final");
    expect(screen.queryByTestId("inv-figures-warn")).toBeNull();
  });

  it("follows a change made in another window, in the list and on the open invoice", async () => {
    const bridge = installTestBridge();
    try {
      const w: World = { invoices: [inv({ id: "f1", status: "finalised", number: "INV-0001", issueDate: unix(), dueDate: unix() + 86400, totalMinor: 1_200_000 })] };
      const { be } = backend(w);
      render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="f1" />);
      await screen.findByTestId("inv-final");
      expect(screen.getByTestId("inv-paid").textContent).toBe("Mark as paid");
      // Another window marks it paid, then the back button shows the list as it is now.
      w.invoices = [{ ...w.invoices[0], paidAt: unix() }];
      bridge.emit("invoices-changed", { id: "f1" });
      await waitFor(() => expect(screen.getByTestId("inv-paid").textContent).toBe("Mark as unpaid"));
      fireEvent.click(screen.getByText("‹ Invoices"));
      const list = await screen.findByTestId("inv-list");
      expect(within(list).getByText("Paid")).toBeTruthy();
      expect(within(list).getByText("£12,000.00")).toBeTruthy();
      // A draft finalised elsewhere appears in the list without the screen being opened again.
      w.invoices = [...w.invoices, inv({ id: "f2", status: "finalised", number: "INV-0002", issueDate: unix(), dueDate: unix() + 86400 })];
      bridge.emit("sync-applied", 1);
      await within(list).findByText("INV-0002");
    } finally {
      delete window.__ZV__;
    }
  });

  it("prints a copy of the document alone, named after its number", async () => {
    // What is on paper when the dialog opens: the copy beside the program's body, and the
    // title the dialog names the file by.
    const seen: { copy: string | null; title: string }[] = [];
    const printed = vi.fn(() => {
      const copy = document.body.querySelector(":scope > .inv-print .inv-doc");
      seen.push({ copy: copy?.textContent ?? null, title: document.title });
    });
    window.print = printed;
    document.title = "Zorvane";
    const { be } = backend({ invoices: [inv({ id: "f1", status: "finalised", number: "INV-0042", issueDate: unix() })] });
    const view = render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="f1" />);
    await screen.findByTestId("inv-final");
    expect(document.body.querySelector(".inv-print")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Print / PDF" }));
    await waitFor(() => expect(printed).toHaveBeenCalledTimes(1));
    expect(seen[0].copy).toContain("INV-0042");
    expect(seen[0].title).toBe("INV-0042");
    view.unmount();
    expect(document.title).toBe("Zorvane");
    expect(document.body.querySelector(".inv-print")).toBeNull();
  });

  it("shows direction controls in the client's name and the notes as marks", async () => {
    const trick = "Ann x\u202Eexe.png";
    const fin = inv({ id: "f1", status: "finalised", number: "INV-0008", issueDate: unix(), notes: `Thanks ${trick}`, clientSnapshot: JSON.stringify({ name: trick, address: `1 ${trick} St` }) });
    const { be } = backend({ invoices: [fin] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="f1" />);
    const view = await screen.findByTestId("inv-final");
    await within(view).findByText("Thanks Ann x_exe.png");
    expect(view.textContent).toContain("Ann x_exe.png");
    expect(view.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });

  it("shows a raised invoice as sent, with no paid toggle", async () => {
    const { be } = backend({ invoices: [inv({ id: "r1", status: "finalised", number: "1042", provider: "xero", providerDeepLink: "javascript:alert(1)" })] });
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="r1" />);
    await screen.findByText("Raised and sent to Xero");
    expect(screen.queryByTestId("inv-paid")).toBeNull();
    expect(screen.queryByText("View in Xero")).toBeNull();
  });
});

describe("a draft follows the accounting connection", () => {
  afterEach(() => {
    delete window.__ZV__;
  });
  const line = { id: "l", invoiceId: "d1", kind: "manual", sourceRef: null, description: "Work", quantity: null, unitPriceMinor: null, amountMinor: 5000, taxable: true, sortOrder: 0, groupLabel: null };
  it.each([
    ["connected in Settings while the tab was open: the page back in view", [], [{ provider: "xero", status: "active" }], "Raise in Xero", () => document.dispatchEvent(new Event("visibilitychange"))],
    ["connected: the sign-in lands", [], [{ provider: "xero", status: "active" }], "Raise in Xero", (bridge: ReturnType<typeof installTestBridge>) => bridge.emit("broker-callback-landed", "xero")],
    ["disconnected: the window back in focus", [{ provider: "xero", status: "active" }], [], "Finalise", () => window.dispatchEvent(new Event("focus"))],
  ])("%s", async (_n, before, after, shown, happen) => {
    const bridge = installTestBridge();
    const world: World = { invoices: [inv({ id: "d1", lines: [line] })], connections: { connections: before } };
    const { be } = backend(world);
    render(<InvoicesScreen workspaceId="w" be={be} openInvoiceId="d1" />);
    await screen.findByTestId("inv-editor");
    await waitFor(() => expect(screen.getByTestId("inv-finalise").textContent).toBe(before.length ? "Raise in Xero" : "Finalise"));
    world.connections = { connections: after };
    await act(async () => happen(bridge));
    await waitFor(() => expect(screen.getByTestId("inv-finalise").textContent).toBe(shown));
  });
});
