// The main window files each invoice's PDF once its number is confirmed, with no Invoices
// screen open: at start, and after each change of an invoice; under the number it ends
// with, the one filed under the old number gone; each PDF once, however many changes are heard.
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { installTestBridge } from "../../bridge/testing";
import type { Invoice } from "../../model/invoicing/types";
import { useProgramPdfFiling } from "./pdfFiling";

type Row = { id: string; wsId: string; number: string; confirmed: boolean };

function world(rows: Row[]) {
  const filedAs = new Map<string, string | null>(rows.map((r) => [r.id, null]));
  const files: { id: string; ws: string; name: string }[] = [];
  const taken = new Set<string>();
  const calls: [string, Record<string, unknown>][] = [];
  const invoice = (r: Row) =>
    ({
      id: r.id, wsId: r.wsId, number: r.number, status: "finalised", periodStart: null, periodEnd: null, issueDate: 1_767_225_600,
      dueDate: null, currency: "GBP", subtotalMinor: 100, taxLabel: null, taxRateBps: 0, taxAmountMinor: 0, totalMinor: 100,
      notes: null, businessSnapshot: null, clientSnapshot: null, finalisedAt: null, paidAt: null, clientName: null,
      clientAddress: null, clientCompany: null, provider: null, providerInvoiceId: null, providerNumber: null,
      providerStatus: null, providerDeepLink: null, pushedAt: null, providerAttempt: null, numberedOnline: false, lines: [],
    }) as unknown as Invoice;
  const be: Backend = {
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      switch (name) {
        case "invoice_pdfs_due": {
          // As the backend hands them: every workspace's, each to one filer at a time.
          const due = rows.filter((r) => r.confirmed && filedAs.get(r.id) !== r.number && !taken.has(`${r.id}:${r.number}`));
          if (args.take) due.forEach((r) => taken.add(`${r.id}:${r.number}`));
          return due.map((r) => ({ id: r.id, number: r.number, filedAs: filedAs.get(r.id), wsId: r.wsId, wsName: `Space ${r.wsId}` }));
        }
        case "get_invoice":
          return invoice(rows.find((r) => r.id === args.id)!);
        case "cfm_ensure_root":
          return { folder: { id: `root-${String(args.workspaceId)}` } };
        case "cfm_list":
          return String(args.parentId).startsWith("f-")
            ? { files: files.filter((f) => `f-${f.ws}` === args.parentId) }
            : { folders: [{ id: `f-${String(args.workspaceId)}`, name: "Invoices" }] };
        case "cfm_upload_bytes":
          files.push({ id: `file-${files.length}`, ws: String(args.workspaceId), name: String(args.name) });
          return null;
        case "cfm_delete_file": {
          const at = files.findIndex((f) => f.id === args.id);
          if (at >= 0) files.splice(at, 1);
          return null;
        }
        case "invoice_pdf_filed":
          filedAs.set(String(args.id), String(args.number));
          taken.delete(`${String(args.id)}:${String(args.number)}`);
          return null;
        default:
          return null;
      }
    }) as Backend["invoke"],
  };
  const filed = () => files.map((f) => `${f.ws}/${f.name}`).sort();
  return { be, calls, filed, filedAs };
}

beforeEach(() => {
  URL.createObjectURL = vi.fn(() => "blob:pdf");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

describe("the program's PDF filing", () => {
  it("files every workspace's confirmed invoices with no Invoices screen open, and each again under the number it ends with", async () => {
    const bridge = installTestBridge();
    const rows: Row[] = [
      { id: "a", wsId: "w1", number: "INV-0001", confirmed: true },
      { id: "b", wsId: "w2", number: "INV-0002", confirmed: false },
    ];
    const w = world(rows);
    renderHook(() => useProgramPdfFiling(w.be));
    // What was confirmed while no window filed it.
    await waitFor(() => expect(w.filed()).toEqual(["w1/INV-0001.pdf"]));
    // A round confirms the second number, renumbered on the way.
    rows[1].number = "INV-0003";
    rows[1].confirmed = true;
    bridge.emit("invoices-changed", { id: "b" });
    await waitFor(() => expect(w.filed()).toEqual(["w1/INV-0001.pdf", "w2/INV-0003.pdf"]));
    // Renumbered after it was filed: filed under the new number, the old file gone.
    rows[0].number = "INV-0004";
    bridge.emit("invoices-changed", { id: "a" });
    bridge.emit("invoices-changed", { id: "a" });
    await waitFor(() => expect(w.filed()).toEqual(["w1/INV-0004.pdf", "w2/INV-0003.pdf"]));
    expect(w.filedAs.get("a")).toBe("INV-0004");
    // Each PDF uploaded once.
    expect(w.calls.filter((c) => c[0] === "cfm_upload_bytes").length).toBe(3);
    expect(w.calls.filter((c) => c[0] === "invoice_pdfs_due").every((c) => c[1].take === true && !("wsId" in c[1]))).toBe(true);
  });
});
