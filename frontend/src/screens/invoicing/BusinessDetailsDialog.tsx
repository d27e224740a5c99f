// The invoice settings: who the business is, what every invoice prints, how invoices are
// numbered and the default tax, beside a live preview of a sample invoice. The settings
// dialog embeds it controlled ("invoicing"), keeping the values until it saves them.
import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { InvoiceSettings } from "../../bridge/types";
import { activeAccounting, providerLabel } from "../../model/invoicing/types";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { encodeImageFile } from "../../ui/imageScale";
import { percentToBps } from "../../ui/money";
import { invoicePdfUrl } from "./document";
import { packageNumberClashes } from "./links";
import { DEFAULT_INVOICE_SETTINGS, nextNumberOf, sampleInvoice } from "./sample";
import "./invoicing.css";

export interface BusinessDetailsDialogProps {
  be: Backend;
  mode?: "all" | "invoicing";
  onClose(): void;
  value?: InvoiceSettings;
  onChange?(v: InvoiceSettings): void;
}

// The preview is drawn 350 ms after the last change; each address shown is revoked when
// the next replaces it and when the dialog closes.
export function useInvoicePreview(make: (() => Parameters<typeof invoicePdfUrl>[0]) | null, deps: unknown[], waitMs = 350): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (!make) return;
    let dead = false;
    const t = setTimeout(() => {
      invoicePdfUrl(make()).then(
        (next) => {
          if (dead) {
            URL.revokeObjectURL(next);
            return;
          }
          if (shown.current) URL.revokeObjectURL(shown.current);
          shown.current = next;
          setUrl(next);
        },
        () => {
          // a drawing error keeps the old preview
        },
      );
    }, waitMs);
    return () => {
      dead = true;
      clearTimeout(t);
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(
    () => () => {
      if (shown.current) URL.revokeObjectURL(shown.current);
      shown.current = null;
    },
    [],
  );
  return url;
}

export function BusinessDetailsDialog({ be, mode = "all", onClose, value, onChange }: BusinessDetailsDialogProps) {
  const controlled = value !== undefined && onChange !== undefined;
  const opened = useRef(value);
  const [form, setForm] = useState<InvoiceSettings>(() => ({ ...DEFAULT_INVOICE_SETTINGS, ...(value ?? {}) }));
  const [rateText, setRateText] = useState(() => String((value?.taxRateBps ?? 0) / 100));
  // The number as typed: a field emptied on the way to "42" must not read "1" and become "142".
  const [nextText, setNextText] = useState(() => String(value?.invoiceNextNumber ?? DEFAULT_INVOICE_SETTINGS.invoiceNextNumber));
  const [provider, setProvider] = useState<string | null>(null);
  const [logoError, setLogoError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [clashes, setClashes] = useState<string[]>([]);

  useEffect(() => {
    if (!controlled && be.has("get_invoice_settings")) {
      be.invoke<InvoiceSettings>("get_invoice_settings").then(
        (s) => {
          if (!s || typeof s !== "object") return;
          setForm({ ...DEFAULT_INVOICE_SETTINGS, ...s });
          setRateText(String((s.taxRateBps ?? 0) / 100));
          setNextText(String(s.invoiceNextNumber ?? DEFAULT_INVOICE_SETTINGS.invoiceNextNumber));
        },
        () => {},
      );
    }
    if (be.has("list_all_invoices")) {
      be.invoke<unknown>("list_all_invoices").then(
        (l) => setClashes(Array.isArray(l) ? packageNumberClashes(l) : []),
        () => {},
      );
    }
    if (be.has("broker_connections")) {
      be.invoke<unknown>("broker_connections").then(
        (r) => {
          const c = activeAccounting(r);
          setProvider(c ? providerLabel(c.provider) : null);
        },
        () => setProvider(null),
      );
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const edit = (patch: Partial<InvoiceSettings>) => {
    setForm((f) => {
      const next = { ...f, ...patch };
      if (controlled) onChange!(next);
      return next;
    });
  };

  const preview = useInvoicePreview(() => sampleInvoice(form), [form]);

  const cancel = () => {
    if (controlled && opened.current) onChange!(opened.current);
    onClose();
  };
  const primary = async () => {
    if (controlled) {
      onClose();
      return;
    }
    if (saving) return;
    setSaving(true);
    try {
      await be.invoke("set_invoice_settings", { settings: form });
      onClose();
    } catch {
      // the dialog stays open with what was typed
    } finally {
      setSaving(false);
    }
  };

  const pickLogo = async (file: File) => {
    try {
      const url = await encodeImageFile(file, "logo");
      setLogoError(null);
      edit({ bizLogo: url });
    } catch (e) {
      setLogoError(e instanceof Error && e.message ? e.message : "That image could not be used.");
    }
  };

  const text = (label: string, key: keyof InvoiceSettings, placeholder?: string) => (
    <label className="inv-field">
      <span>{label}</span>
      <input className="input" value={String(form[key] ?? "")} placeholder={placeholder} onChange={(e) => edit({ [key]: e.target.value } as Partial<InvoiceSettings>)} />
    </label>
  );
  const area = (label: string, key: keyof InvoiceSettings, placeholder?: string, rows = 2) => (
    <label className="inv-field">
      <span>{label}</span>
      <textarea className="input textarea" rows={rows} value={String(form[key] ?? "")} placeholder={placeholder} onChange={(e) => edit({ [key]: e.target.value } as Partial<InvoiceSettings>)} />
    </label>
  );

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && cancel()}
      title={mode === "invoicing" ? "Invoice details" : "Business details"}
      size="lg"
      testId="business-details"
      footer={
        <>
          <Button variant="ghost" onClick={cancel}>Cancel</Button>
          <Button variant="primary" disabled={saving} onClick={() => void primary()}>{controlled ? "Done" : "Save"}</Button>
        </>
      }
    >
      <div className="inv-biz">
        <div className="inv-biz-form">
          <p className="muted">Set once - used on every invoice, in every workspace. Each finalised invoice keeps a frozen copy, so changing these later won't alter past invoices.</p>
          {mode === "all" && (
            <>
              {text("Business name", "bizName")}
              <div className="inv-logo-row">
                <div className="inv-logo-box" aria-label="Logo">
                  {form.bizLogo ? <img src={form.bizLogo} alt="" /> : <InvoiceIcon />}
                </div>
                <label className="btn btn-secondary btn-sm">
                  {form.bizLogo ? "Change logo" : "Upload logo"}
                  <input type="file" accept="image/*" hidden onChange={(e) => {
                    const f = e.target.files?.[0];
                    e.target.value = "";
                    if (f) void pickLogo(f);
                  }} />
                </label>
                {form.bizLogo && <Button variant="ghost" size="sm" onClick={() => edit({ bizLogo: "" })}>Remove</Button>}
              </div>
              {logoError && <p className="text-danger" role="alert">{logoError}</p>}
              {area("Address", "bizAddress")}
              <div className="inv-pair">
                {text("Email", "bizEmail")}
                {text("Phone", "bizPhone")}
              </div>
            </>
          )}
          <div className="inv-pair">
            {text("Tax / VAT number", "bizTaxNumber")}
            {text("Company number", "bizRegNumber")}
          </div>
          {area("Payment details", "bizPaymentDetails", "Bank, reference, how to pay")}
          {text("Payment terms", "bizPaymentTerms", "Net 30")}
          {area("Invoice footer", "bizInvoiceFooter")}
          <fieldset className="inv-box">
            <legend>Invoice numbering</legend>
            {provider && <p className="muted">{`Invoices raised in ${provider} take ${provider}'s numbers. These settings apply to invoices finalised in Zorvane.`}</p>}
            {clashes.map((t) => (
              <p key={t} className="inv-warn" role="status">{t}</p>
            ))}
            <div className="inv-triple">
              <label className="inv-field">
                <span>Mode</span>
                <select className="input" value={form.invoiceNumberMode === "random" ? "random" : "sequential"} onChange={(e) => edit({ invoiceNumberMode: e.target.value })}>
                  <option value="sequential">Sequential</option>
                  <option value="random">Random</option>
                </select>
              </label>
              {text("Prefix", "invoicePrefix")}
              <label className="inv-field">
                <span>Next number</span>
                <input className="input" inputMode="numeric" disabled={form.invoiceNumberMode === "random"} value={nextText} onChange={(e) => {
                  setNextText(e.target.value);
                  edit({ invoiceNextNumber: nextNumberOf(e.target.value) });
                }} onBlur={() => setNextText(String(form.invoiceNextNumber))} />
              </label>
            </div>
          </fieldset>
          <fieldset className="inv-box">
            <label className="inv-check">
              <input type="checkbox" checked={form.taxApplyDefault} onChange={(e) => edit({ taxApplyDefault: e.target.checked })} />
              <span>Apply tax to new invoices by default</span>
            </label>
            <p className="muted">Leave off if you're not tax/VAT registered - invoices then carry no tax line.</p>
            <div className="inv-pair">
              <label className="inv-field">
                <span>Tax label</span>
                <input className="input" value={form.taxLabel} placeholder="VAT" onChange={(e) => edit({ taxLabel: e.target.value })} />
              </label>
              <label className="inv-field">
                <span>Rate</span>
                <span className="inv-suffixed">
                  <input className="input" inputMode="decimal" aria-label="Tax rate" value={rateText} onChange={(e) => {
                    setRateText(e.target.value);
                    edit({ taxRateBps: percentToBps(e.target.value) });
                  }} />
                  <span>%</span>
                </span>
              </label>
            </div>
          </fieldset>
        </div>
        <section className="inv-biz-preview" aria-label="Live preview">
          <h3>Live preview</h3>
          <p className="muted">A sample invoice - updates as you type</p>
          {preview ? <iframe className="inv-frame" title="Sample invoice preview" src={preview} /> : <p className="muted">Building preview...</p>}
        </section>
      </div>
    </Dialog>
  );
}

export function InvoiceIcon() {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
      <path d="M6 3h9l3 3v15l-2-1.2-2 1.2-2-1.2-2 1.2-2-1.2L6 21z" />
      <path d="M9 9h6M9 13h6M9 17h3" />
    </svg>
  );
}

export default BusinessDetailsDialog;
