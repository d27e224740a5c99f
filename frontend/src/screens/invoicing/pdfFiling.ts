// The program files the PDF of each invoice finalised on this computer once its number is
// confirmed, and again under the number it ends with, whatever screen is open: the main
// window does it for every workspace, an Invoices screen for its own. The backend hands each
// PDF due to one filer at a time.
import { useEffect, useRef } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { INVOICES_CHANGED } from "../../model/invoicing/changes";
import type { Invoice } from "../../model/invoicing/types";

export type PdfDue = { id: string; number: string; filedAs: string | null; wsId?: string; wsName?: string | null };

// Files what is due (of one workspace, or of every one), one after another; `onEach` hears
// of each filing as it starts (null), and as it ends (true: filed, false: failed).
export async function fileDuePdfs(
  be: Backend,
  scope: { wsId?: string; wsName?: string },
  onEach?: (id: string, filed: boolean | null) => void,
): Promise<void> {
  const args: Record<string, unknown> = { take: true };
  if (scope.wsId !== undefined) args.wsId = scope.wsId;
  const due = await be.invoke<PdfDue[] | null>("invoice_pdfs_due", args).catch(() => null);
  if (!due?.length) return;
  // The document writer is loaded the first time a PDF is due, not with the window.
  const { fileInvoicePdf, invoicePdfBase64 } = await import("./document");
  for (const d of due) {
    const workspaceId = scope.wsId ?? d.wsId;
    if (!workspaceId) continue;
    onEach?.(d.id, null);
    try {
      const inv = await be.invoke<Invoice>("get_invoice", { id: d.id });
      const b64 = await invoicePdfBase64(inv);
      const root = (scope.wsId !== undefined ? scope.wsName : d.wsName) || "Files";
      await fileInvoicePdf(be, workspaceId, root, `${d.number}.pdf`, b64, d.filedAs ? `${d.filedAs}.pdf` : undefined);
      await be.invoke("invoice_pdf_filed", { id: d.id, number: d.number });
      onEach?.(d.id, true);
    } catch {
      onEach?.(d.id, false);
    }
  }
}

// One run at a time in this window: a change heard while one runs starts another after it.
export function serialFiler(run: () => Promise<void>): () => Promise<void> {
  let current: Promise<void> | null = null;
  return () => {
    const next = (current ?? Promise.resolve()).then(run, run).finally(() => {
      if (current === next) current = null;
    });
    current = next;
    return next;
  };
}

// The main window's filer: at start (what was confirmed while the program was closed) and
// after each change of an invoice (a number confirmed, or renumbered).
export function useProgramPdfFiling(be: Backend): void {
  const latest = useRef(be);
  latest.current = be;
  const filer = useRef<(() => Promise<void>) | null>(null);
  filer.current ??= serialFiler(() => fileDuePdfs(latest.current, {}));
  useEffect(() => {
    if (!be.has("invoice_pdfs_due") || !be.has("cfm_upload_bytes")) return;
    void filer.current?.();
    if (!bridgeAvailable()) return;
    return listen(INVOICES_CHANGED, () => void filer.current?.());
  }, [be]);
}
