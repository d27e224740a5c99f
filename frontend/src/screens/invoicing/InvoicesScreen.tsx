// The invoices of one workspace: the list, a new draft for a billing period built from its
// unbilled time and expenses, the draft editor with its preview, finalising (or raising in
// the connected accounting package) and the read-only view of an issued invoice.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal, flushSync } from "react-dom";
import { liveBackend } from "../../bridge/backend";
import { bridgeAvailable, listen } from "../../bridge/index";
import type { Backend } from "../../bridge/commands";
import type { InvoiceSettings } from "../../bridge/types";
import { useInvoiceChanges } from "../../model/invoicing/changes";
import { fileDuePdfs, serialFiler } from "./pdfFiling";
import { activeAccounting, providerLabel, type Invoice, type LineInput } from "../../model/invoicing/types";
import { dateOfDay, periodDays, type PeriodFields } from "../../model/invoicing/period";
import { invoiceStatus, overdueDays, STATUS_LABELS, type InvoiceStatus } from "../../model/invoicing/status";
import { customPeriod, parsePeriodRule, periodChoices, readBillingSettings, type BillingSettings, type PeriodChoice } from "../../model/time/billing";
import { stripErrorPrefix } from "../../model/session/errors";
import { changedOver } from "../../model/changedOver";
import { refusalNotice, sendAndHearRefusalOf } from "../../model/session/refusals";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { formatMoney } from "../../ui/currency";
import { TOO_LARGE } from "../../ui/money";
import { BusinessDetailsDialog } from "./BusinessDetailsDialog";
import { documentDate, documentIssueDay, documentPeriod, fileInvoicePdf, groupInvoiceLines, invoicePdfBase64, invoicePdfUrl, readSnapshot } from "./document";
import {
  dueFromDay,
  dueFromTerms,
  editorFrom,
  editorLine,
  editorTotals,
  invoiceInput,
  manualLine,
  previewInvoice,
  readMapping,
  retainerLine,
  typeInLine,
  type EditorCopy,
  type EditorLine,
} from "./editor";
import { FinaliseDialog, type Connection } from "./FinaliseDialog";
import { buildDraftLines, buildMemberLines, combineTimeLines } from "./lines";
import { figuresNotice } from "./figures";
import { providerLinkAllowed } from "./links";
import { NumberMark, useNumberNotices } from "./NumberMark";
import "./invoicing.css";
import { DateField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

export interface InvoicesScreenProps {
  workspaceId: string;
  openInvoiceId?: string | null;
  be?: Backend;
}

const DELETE_TEXT = "The draft and its lines are removed. Any time or expenses it listed simply become available to invoice again - nothing is lost from your records.";
const FILING = "Filing the PDF to Files › Invoices…";
const FILED = "Filed to Files › Invoices.";
const FILE_FAILED = "Couldn't file the PDF (offline or signed out?) - use 'Save PDF to files' to retry.";
const FILE_WAITS = "The PDF is filed to Files › Invoices once this number is confirmed.";

// An invoice finalised here whose PDF is not filed under the number it holds now.

const nowUnix = () => Math.floor(Date.now() / 1000);
const shortDay = (day: string) => dateOfDay(day).toLocaleDateString(undefined, { day: "numeric", month: "short" });
// The issued invoice on screen reads its dates as its PDF does.
const localDate = (unix: number | null) => documentDate(unix);

export const NO_RATE_TEXT = "This time has no billing rate yet - set one in Billing rates to invoice it.";
export const RUNNING_LEFT_OUT_TEXT = "The entry the timer is recording now is not on this invoice - it goes on a later one.";
export const SENDER_TEXT = 'Invoices name the sender "Your business" until your business details are set - add them under Business details.';
const dayInput = (unix: number | null) => {
  if (unix === null) return "";
  const d = new Date(unix * 1000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
const errText = (e: unknown) => stripErrorPrefix(e instanceof Error ? e.message : String(e));

export function periodText(inv: PeriodFields): string {
  const days = periodDays(inv);
  // The list names the stored end's day, as the period's end is kept.
  return days ? `${shortDay(days.first)} – ${shortDay(days.after)}` : "No period";
}

export function StatusChip({ inv, now }: { inv: Invoice; now: number }) {
  const s: InvoiceStatus = invoiceStatus(inv, now);
  const age = overdueDays(inv, now);
  const extra = s === "sent" && inv.provider ? ` to ${providerLabel(inv.provider)}` : s === "overdue" ? ` ${age}d` : "";
  return <span className={`inv-chip inv-chip-${s}`}>{STATUS_LABELS[s] + extra}</span>;
}

export function InvoicesScreen({ workspaceId, openInvoiceId = null, be = liveBackend }: InvoicesScreenProps) {
  const has = (n: string) => be.has(n);
  const [wsName, setWsName] = useState("");
  const [wsColour, setWsColour] = useState("");
  const [settings, setSettings] = useState<BillingSettings | null>(null);
  const [list, setList] = useState<Invoice[]>([]);
  const [all, setAll] = useState<Invoice[]>([]);
  const [terms, setTerms] = useState("30");
  const [connection, setConnection] = useState<Connection | null>(null);
  const [contacts, setContacts] = useState<{ name: string; company: string }[]>([]);
  const [memberMode, setMemberMode] = useState(false);
  const [me, setMe] = useState<string | null>(null);
  const [ownerName, setOwnerName] = useState("");
  const [periodKey, setPeriodKey] = useState<string | null>(null);
  const [custom, setCustom] = useState({ from: "", to: "" });
  const [open, setOpen] = useState<Invoice | null>(null);
  const [copy, setCopy] = useState<EditorCopy | null>(null);
  const [busy, setBusy] = useState(false);
  const guard = useRef(false);
  const [saveLabel, setSaveLabel] = useState("Save draft");
  const [preview, setPreview] = useState<{ url: string; title: string } | null>(null);
  const [toDelete, setToDelete] = useState<string | null>(null);
  const [finalising, setFinalising] = useState(false);
  const [importing, setImporting] = useState<{ lines: EditorLine[]; ticked: boolean[] } | null>(null);
  const [bizOpen, setBizOpen] = useState(false);
  // The draft made from time no rate prices; whether the business details name a sender.
  const [unratedDraft, setUnratedDraft] = useState<string | null>(null);
  const [runningDraft, setRunningDraft] = useState<string | null>(null);
  const [senderNamed, setSenderNamed] = useState(true);
  const readSender = useCallback(() => {
    if (!has("get_invoice_settings")) return;
    be.invoke<InvoiceSettings | null>("get_invoice_settings").then(
      (s) => setSenderNamed(!!s && typeof s.bizName === "string" && s.bizName.trim() !== ""),
      () => {},
    );
  }, [be]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(readSender, [readSender]);
  const [filing, setFiling] = useState<string | null>(null);
  const [unlinkAsk, setUnlinkAsk] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const currency = settings?.currency || "GBP";
  const now = nowUnix();

  const take = () => {
    if (guard.current) return false;
    guard.current = true;
    setBusy(true);
    return true;
  };
  const release = () => {
    guard.current = false;
    setBusy(false);
  };

  const reload = useCallback(async () => {
    if (!has("list_invoices")) return;
    try {
      const l = await be.invoke<unknown>("list_invoices", { wsId: workspaceId });
      setList(Array.isArray(l) ? (l as Invoice[]) : []);
    } catch {
      setList([]);
    }
    if (has("list_all_invoices")) {
      be.invoke<unknown>("list_all_invoices").then(
        (l) => setAll(Array.isArray(l) ? (l as Invoice[]) : []),
        () => {},
      );
    }
  }, [be, workspaceId]); // eslint-disable-line react-hooks/exhaustive-deps

  // The list and the invoice on show follow changes made in any window; a draft open in
  // the editor keeps what is typed there, unless it was issued elsewhere meanwhile.
  const openRef = useRef(open);
  openRef.current = open;
  useInvoiceChanges(() => {
    void reload();
    // A number confirmed or changed since: its PDF is filed now.
    fileDueRef.current();
    const shown = openRef.current;
    if (!shown || !has("get_invoice")) return;
    be.invoke<Invoice>("get_invoice", { id: shown.id }).then(
      (inv) => {
        if (openRef.current?.id !== inv.id) return;
        if (shown.status === "finalised") setOpen(inv);
        else if (inv.status === "finalised") showInvoice(inv);
      },
      () => {},
    );
  });

  const readConnection = useCallback(async (): Promise<Connection | null> => {
    if (!has("broker_connections") || !has("accounting_push_invoice")) return null;
    try {
      const c = activeAccounting(await be.invoke("broker_connections"));
      if (!c) return null;
      const pref = (key: string) => (has("account_pref_get") ? be.invoke<string | null>("account_pref_get", { key }).catch(() => null) : Promise.resolve(null));
      const [mapping, contact] = await Promise.all([pref(`accounting.mapping.${c.provider}`), pref(`accounting.contact.${workspaceId}`)]);
      const remembered = readMapping(contact);
      return { provider: c.provider, mapping: readMapping(mapping), remembered };
    } catch {
      return null;
    }
  }, [be, workspaceId]); // eslint-disable-line react-hooks/exhaustive-deps

  // The accounting connection is made and dropped in Settings, often while this screen is
  // open in another tab: it is read again whenever the page comes back into view, and on a
  // sign-in landing, until the package reads active (the server marks it a moment later).
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const reread = (tries = 1) => {
      timer = null;
      void readConnection().then((c) => {
        if (!live) return;
        setConnection(c);
        if (!c && tries > 1) timer = setTimeout(() => reread(tries - 1), 1000);
      });
    };
    const shown = () => document.visibilityState === "visible" && reread();
    const focused = () => reread();
    document.addEventListener("visibilitychange", shown);
    window.addEventListener("focus", focused);
    let stop = () => {};
    if (bridgeAvailable()) {
      try {
        stop = listen("broker-callback-landed", () => {
          if (timer) clearTimeout(timer);
          reread(9);
        });
      } catch {
        // no bridge to listen on
      }
    }
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      document.removeEventListener("visibilitychange", shown);
      window.removeEventListener("focus", focused);
      stop();
    };
  }, [readConnection]);

  const openInvoice = useCallback(
    async (id: string) => {
      try {
        const inv = await be.invoke<Invoice>("get_invoice", { id });
        showInvoice(inv);
      } catch {
        // the list stays
      }
    },
    [be], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const showInvoice = (inv: Invoice) => {
    setOpen(inv);
    const c = editorFrom(inv);
    setCopy(c);
    setMessage(null);
    if (inv.status !== "finalised" && inv.clientAddress === null && has("contacts_profile_get")) {
      be.invoke<{ address?: unknown } | null>("contacts_profile_get", { workspaceId }).then(
        (p) => {
          const address = p && typeof p.address === "string" ? p.address : "";
          if (address) setCopy((cur) => (cur && cur.clientAddress === "" ? { ...cur, clientAddress: address } : cur));
        },
        () => {},
      );
    }
  };

  useEffect(() => {
    setOpen(null);
    setCopy(null);
    if (has("get_workspace"))
      be.invoke<{ name?: unknown; colour?: unknown }>("get_workspace", { id: workspaceId }).then(
        (w) => {
          setWsName(typeof w?.name === "string" ? w.name : "");
          setWsColour(typeof w?.colour === "string" ? w.colour : "");
        },
        () => {},
      );
    if (has("get_billing_settings"))
      be.invoke("get_billing_settings", { workspaceId }).then(
        (s) => setSettings(readBillingSettings(s)),
        () => setSettings(readBillingSettings(null)),
      );
    else setSettings(readBillingSettings(null));
    void reload();
    if (has("account_pref_get"))
      be.invoke<string | null>("account_pref_get", { key: `invoice_terms_days.${workspaceId}` }).then(
        (v) => setTerms(typeof v === "string" && v.trim() !== "" ? v : "30"),
        () => {},
      );
    void readConnection().then(setConnection);
    if (has("contacts_list"))
      be.invoke<unknown>("contacts_list", { workspaceId }).then(
        (l) => Array.isArray(l) && setContacts(l.filter((c) => c && typeof c.name === "string" && c.name !== "").map((c) => ({ name: c.name as string, company: typeof c.company === "string" ? c.company : "" }))),
        () => {},
      );
    if (has("team_memberships"))
      be.invoke<unknown>("team_memberships").then(
        (ms) => {
          const mine = Array.isArray(ms) ? ms.find((m) => m && m.workspaceId === workspaceId) : undefined;
          const role = typeof mine?.role === "string" ? mine.role : undefined;
          const member = role !== undefined && role !== "owner" && role !== "admin";
          setMemberMode(member);
          if (!member) return;
          if (has("sync_session"))
            be.invoke<{ accountId?: unknown } | null>("sync_session").then(
              (s) => setMe(s && typeof s.accountId === "string" ? s.accountId : null),
              () => {},
            );
          if (has("team_roster"))
            be.invoke<{ activeMembers?: { role?: unknown; name?: unknown; email?: unknown }[] }>("team_roster", { workspaceId }).then(
              (r) => {
                const owner = r?.activeMembers?.find((m) => m.role === "owner");
                setOwnerName(owner ? (typeof owner.name === "string" && owner.name ? owner.name : typeof owner.email === "string" ? owner.email : "") : "");
              },
              () => {},
            );
        },
        () => {},
      );
    if (openInvoiceId) void openInvoice(openInvoiceId);
    if (typeof window === "undefined" || !window.__ZV__) return;
    try {
      return window.__ZV__.listen("invoices-reset", (e) => {
        const p = e.payload as { workspaceId?: unknown } | null;
        if (p?.workspaceId !== workspaceId) return;
        setOpen(null);
        setCopy(null);
        void reload();
      });
    } catch {
      return undefined;
    }
  }, [workspaceId]); // eslint-disable-line react-hooks/exhaustive-deps

  const choices = useMemo<PeriodChoice[]>(() => periodChoices(new Date(), 5, parsePeriodRule(settings?.periodStart ?? "first-of-month")), [settings?.periodStart]);
  const selected = periodKey === "custom" || periodKey === "none" || (periodKey !== null && choices.some((c) => c.key === periodKey)) ? periodKey : (choices.find((c) => c.current)?.key ?? choices[0]?.key ?? "none");
  const customChoice = selected === "custom" ? customPeriod(custom.from, custom.to) : null;
  const numberNotice = useNumberNotices(all.length > 0 ? all : list);

  const newInvoice = async () => {
    let period: { startUnix: number; endUnix: number } | null = null;
    if (selected === "custom") {
      if (!customChoice) return;
      period = customChoice;
    } else if (selected !== "none") {
      period = choices.find((c) => c.key === selected) ?? null;
      if (!period) return;
    }
    if (!take()) return;
    try {
      if (period) {
        const same = list.find((i) => i.status !== "finalised" && i.periodStart === period!.startUnix && i.periodEnd === period!.endUnix);
        if (same) {
          const inv = await be.invoke<Invoice>("get_invoice", { id: same.id });
          showInvoice(inv);
          return;
        }
      }
      let lines: LineInput[] = [];
      let unrated = false;
      let running = false;
      if (period) {
        const built = memberMode ? await buildMemberLines(be, workspaceId, me ?? "", period.startUnix, period.endUnix) : await buildDraftLines(be, workspaceId, period.startUnix, period.endUnix);
        lines = built.lines;
        unrated = built.unrated;
        running = built.running;
      }
      // The terms the form shows are the terms the invoice gives: without a due date it would
      // print the business details' own terms instead.
      let shown = terms;
      if (has("account_pref_get")) {
        // As kept now: the read made when the screen opened may not be in yet.
        await termsWrites.current;
        try {
          const v = await be.invoke<string | null>("account_pref_get", { key: `invoice_terms_days.${workspaceId}` });
          shown = typeof v === "string" && v.trim() !== "" ? v : "30";
          setTerms(shown);
        } catch {
          // the terms shown stand
        }
      }
      const days = /^\d+$/.test(shown) ? Number(shown) : null;
      const saved = await be.invoke<Invoice>("save_invoice", {
        invoice: {
          wsId: workspaceId,
          periodStart: period?.startUnix ?? null,
          periodEnd: period?.endUnix ?? null,
          dueDate: days === null ? null : dueFromTerms(days, null),
          currency,
          taxLabel: null,
          taxRateBps: 0,
          notes: null,
          clientName: null,
          clientAddress: null,
          clientCompany: null,
          lines,
        },
      });
      await reload();
      showInvoice(saved);
      setUnratedDraft(unrated ? saved.id : null);
      setRunningDraft(running ? saved.id : null);
    } catch {
      // nothing was created
    } finally {
      release();
    }
  };

  let totals: { subtotal: number; tax: number; total: number } | null = null;
  let totalsError: string | null = null;
  if (copy) {
    try {
      totals = editorTotals(copy, currency);
    } catch (e) {
      totalsError = e instanceof Error && e.message === TOO_LARGE ? TOO_LARGE : String(e);
    }
  }
  const lineErrors = copy?.lines.some((l) => l.error) ?? false;

  const save = async () => {
    if (!open || !copy || lineErrors || totalsError || !take()) return;
    setSaveLabel("Saving…");
    setMessage(null);
    try {
      // Only what the user changed in the form goes over the draft as it is now: a field
      // another computer changed while the editor stood open is not written back.
      const now = be.has("get_invoice") ? await be.invoke<Invoice | null>("get_invoice", { id: open.id }).catch(() => null) : null;
      const current = now && now.id === open.id && now.status === "draft" ? now : null;
      const written = current ? changedOver(editorFrom(open), copy, editorFrom(current)) : copy;
      const saved = await be.invoke<Invoice>("save_invoice", { invoice: invoiceInput(current ?? open, written, currency) });
      setOpen(saved);
      setCopy(written);
      await reload();
      // Sent at once: a refusal of the draft or of any line it had or has keeps what was
      // typed in the editor, and says why.
      const lines = [...(open.lines ?? []), ...(saved.lines ?? [])].map((l) => ({ collection: "invoice_lines", id: l.id }));
      const refused = await sendAndHearRefusalOf(be, [{ collection: "invoices", id: saved.id }, ...lines]);
      if (refused) {
        setMessage(refusalNotice(refused));
        setSaveLabel("Save draft");
        return;
      }
      setSaveLabel("Saved ✓");
      setTimeout(() => setSaveLabel("Save draft"), 2000);
    } catch {
      setSaveLabel("Save draft");
    } finally {
      release();
    }
  };

  const showPreview = async () => {
    if (!open || !copy) return;
    let invSettings: InvoiceSettings | null = null;
    if (!open.businessSnapshot && has("get_invoice_settings")) invSettings = await be.invoke<InvoiceSettings>("get_invoice_settings").catch(() => null);
    try {
      const doc = previewInvoice(open, copy, currency, { settings: invSettings, workspaceName: wsName, memberMode, ownerName });
      const url = await invoicePdfUrl(doc);
      setPreview({ url, title: "Preview" + (open.number ? ` - ${open.number}` : " (draft - no number until you finalise)") });
    } catch (e) {
      setMessage(errText(e));
    }
  };
  const closePreview = () => {
    if (preview) URL.revokeObjectURL(preview.url);
    setPreview(null);
  };

  const remove = async (id: string) => {
    await be.invoke("delete_invoice", { id }).catch(() => {});
    if (open?.id === id) {
      setOpen(null);
      setCopy(null);
    }
    setToDelete(null);
    await reload();
  };

  const file = async (inv: Invoice) => {
    setFiling(FILING);
    try {
      const b64 = await invoicePdfBase64(inv);
      await fileInvoicePdf(be, workspaceId, wsName || "Files", `${inv.number || "invoice"}.pdf`, b64);
      setFiling(FILED);
    } catch {
      setFiling(FILE_FAILED);
    }
  };

  // The PDFs this computer files: each invoice it finalised, once its number is confirmed,
  // and again under a new number (the one under the old goes). One run at a time.
  const filingDue = useRef<(() => Promise<void>) | null>(null);
  const filingFor = useRef({ be, workspaceId, wsName });
  filingFor.current = { be, workspaceId, wsName };
  const fileDue = () => {
    if (!has("invoice_pdfs_due") || !has("cfm_upload_bytes")) return;
    filingDue.current ??= serialFiler(() =>
      fileDuePdfs(filingFor.current.be, { wsId: filingFor.current.workspaceId, wsName: filingFor.current.wsName }, (id, filed) => {
        if (openRef.current?.id !== id) return;
        setFiling(filed === null ? FILING : filed ? FILED : FILE_FAILED);
      }),
    );
    void filingDue.current();
  };
  const fileDueRef = useRef(fileDue);
  fileDueRef.current = fileDue;
  // What was confirmed while the screen was closed.
  useEffect(() => fileDueRef.current(), [workspaceId]);

  const markPaid = async () => {
    if (!open) return;
    try {
      setOpen(await be.invoke<Invoice>("set_invoice_paid", { id: open.id, paid: open.paidAt === null }));
      await reload();
    } catch {
      // not shown
    }
  };

  const unlink = async () => {
    if (!open || !take()) return;
    try {
      const inv = await be.invoke<Invoice>("accounting_unlink_invoice", { id: open.id });
      setUnlinkAsk(false);
      showInvoice(inv);
      await reload();
    } catch (e) {
      setUnlinkAsk(false);
      setMessage(errText(e));
    } finally {
      release();
    }
  };

  const viewInProvider = async (inv: Invoice) => {
    if (!inv.providerDeepLink || !inv.provider) return;
    try {
      await be.invoke("open_workspace", { id: workspaceId });
      await be.invoke("create_tab", { workspaceId, url: inv.providerDeepLink });
    } catch (e) {
      setMessage(`Could not open the Workspace: ${errText(e)}`);
    }
  };

  const patch = (p: Partial<EditorCopy>) => setCopy((c) => (c ? { ...c, ...p } : c));
  const patchLine = (i: number, f: (l: EditorLine) => EditorLine) => setCopy((c) => (c ? { ...c, lines: c.lines.map((l, j) => (j === i ? f(l) : l)) } : c));
  // The terms are stored as they are typed, a key at a time: each write waits for the one
  // before, so the value kept is the last one typed whatever order the answers come in.
  const termsWrites = useRef<Promise<void>>(Promise.resolve());
  const setTermsText = (text: string) => {
    const digits = text.replace(/\D/g, "");
    setTerms(digits);
    if (has("account_pref_set")) {
      const key = `invoice_terms_days.${workspaceId}`;
      termsWrites.current = termsWrites.current.then(() => be.invoke("account_pref_set", { key, value: digits }).then(() => {}, () => {}));
    }
    if (digits !== "" && open) patch({ dueDate: dueFromTerms(Number(digits), open.issueDate) });
  };
  const retainer = settings?.retainerMinor ?? 0;
  const providerName = connection ? providerLabel(connection.provider) : "";

  const startImport = async () => {
    if (!open) return;
    try {
      const built = await buildDraftLines(be, workspaceId, open.periodStart ?? 0, open.periodEnd ?? 0);
      setImporting({ lines: built.timeLines.map((l) => editorLine(l, currency)), ticked: built.timeLines.map(() => true) });
    } catch {
      setImporting({ lines: [], ticked: [] });
    }
  };

  const header = (
    <header className="inv-head">
      <h1>
        Invoices <span className="muted">{`· ${plainName(wsName)}`}</span>
      </h1>
      {memberMode && <span className="muted">{`Billing ${plainName(ownerName || "the Workspace owner")}`}</span>}
      <span className="inv-spacer" />
      {has("get_invoice_settings") && has("set_invoice_settings") && (
        <Button size="sm" title="Business details - used on every invoice" onClick={() => setBizOpen(true)}>Business details</Button>
      )}
    </header>
  );

  let body;
  if (!open || !copy) {
    body = (
      <>
        {header}
        <div className="inv-bar">
          <select className="input input-sm" aria-label="Period" value={selected} onChange={(e) => setPeriodKey(e.target.value)} data-testid="inv-period">
            {choices.map((c) => (
              <option key={c.key} value={c.key}>{c.label}</option>
            ))}
            <option value="custom">Custom dates…</option>
            <option value="none">No period (blank invoice)</option>
          </select>
          {selected === "custom" && (
            <>
              <DateField title="Period start" aria-label="Period start" value={custom.from} onChange={(v) => setCustom({ ...custom, from: v })} />
              <DateField title="Period end (inclusive)" aria-label="Period end (inclusive)" value={custom.to} onChange={(v) => setCustom({ ...custom, to: v })} />
            </>
          )}
          {has("save_invoice") && (
            <Button variant="primary" size="sm" disabled={busy || (selected === "custom" && (!custom.from || !custom.to))} onClick={() => void newInvoice()} data-testid="inv-new">New invoice</Button>
          )}
        </div>
        {list.length === 0 ? (
          <p className="muted" data-testid="inv-empty">No invoices yet. Pick a period and create one.</p>
        ) : (
          <table className="inv-table inv-list" data-testid="inv-list">
            <thead>
              <tr>
                <th>Number</th>
                <th>Period</th>
                <th>Status</th>
                <th className="num">Total</th>
                <th aria-label="Actions" />
              </tr>
            </thead>
            <tbody>
              {list.map((inv) => (
                <tr key={inv.id}>
                  <td>
                    {inv.number === null ? "Draft" : plainName(inv.number)}
                    <NumberMark notice={numberNotice(inv)} />
                  </td>
                  <td>{periodText(inv)}</td>
                  <td><StatusChip inv={inv} now={now} /></td>
                  <td className="num">{formatMoney(inv.totalMinor, inv.currency)}</td>
                  <td className="inv-actions">
                    <Button size="sm" onClick={() => void openInvoice(inv.id)}>Open</Button>
                    {inv.status !== "finalised" && has("delete_invoice") && (
                      <Button size="sm" variant="ghost" aria-label="Delete draft" onClick={() => setToDelete(inv.id)}>Delete</Button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </>
    );
  } else if (open.status !== "finalised") {
    const timeLines = copy.lines.filter((l) => l.kind === "time").length;
    body = (
      <div className="inv-editor" data-testid="inv-editor">
        <header className="inv-head">
          <Button size="sm" variant="ghost" onClick={() => { setOpen(null); setCopy(null); }}>‹ Invoices</Button>
          <h1>{open.number === null ? "Draft invoice" : plainName(open.number)}</h1>
          <Name className="muted" text={wsName} />
          <span className="inv-chip inv-chip-draft">Draft</span>
        </header>
        <table className="inv-table inv-lines">
          <thead>
            <tr>
              <th>Description</th>
              <th className="num">Qty</th>
              <th className="num">Unit</th>
              <th className="num">Amount</th>
              <th>Tax</th>
              <th aria-label="Remove" />
            </tr>
          </thead>
          <tbody>
            {copy.lines.map((l, i) => (
              <tr key={i} data-testid="inv-line">
                <td>
                  <input className="input input-sm" aria-label="Description" value={l.description} onChange={(e) => patchLine(i, (x) => ({ ...x, description: e.target.value }))} />
                  {l.groupLabel && <Name className="inv-badge" title={`From sub-workspace: ${l.groupLabel}`} text={l.groupLabel} />}
                </td>
                <td><input className="input input-sm num" aria-label="Qty" inputMode="decimal" value={l.qtyText} onChange={(e) => patchLine(i, (x) => typeInLine(x, "qty", e.target.value, currency))} /></td>
                <td><input className="input input-sm num" aria-label="Unit" inputMode="decimal" value={l.unitText} onChange={(e) => patchLine(i, (x) => typeInLine(x, "unit", e.target.value, currency))} /></td>
                <td>
                  <input className="input input-sm num" aria-label="Amount" inputMode="decimal" aria-invalid={l.error ? true : undefined} title={l.error ?? undefined} value={l.amountText} onChange={(e) => patchLine(i, (x) => typeInLine(x, "amount", e.target.value, currency))} />
                  {l.error && <span className="field-error" role="alert">{l.error}</span>}
                </td>
                <td><input type="checkbox" aria-label="Taxable" checked={l.taxable} onChange={(e) => patchLine(i, (x) => ({ ...x, taxable: e.target.checked }))} /></td>
                <td><button type="button" className="icon-btn" aria-label="Remove line" onClick={() => patch({ lines: copy.lines.filter((_, j) => j !== i) })}>×</button></td>
              </tr>
            ))}
          </tbody>
        </table>
        <div className="inv-bar">
          <Button size="sm" onClick={() => patch({ lines: [...copy.lines, manualLine(copy.taxOn, currency)] })}>Add line</Button>
          {timeLines > 1 && <Button size="sm" onClick={() => patch({ lines: combineTimeLines(copy.lines).map((l) => editorLine(l, currency)) })}>Combine time lines</Button>}
          {retainer > 0 && <Button size="sm" onClick={() => patch({ lines: [...copy.lines, retainerLine(retainer, currency)] })}>Add retainer</Button>}
          {retainer > 0 && <Button size="sm" onClick={() => void startImport()}>Import time…</Button>}
        </div>
        {!memberMode && (
          <div className="inv-client">
            <label className="inv-field">
              <span>Made out to (company)</span>
              <input className="input" placeholder={plainName(wsName) || "Company name"} value={copy.clientCompany} onChange={(e) => patch({ clientCompany: e.target.value })} />
              <span className="muted">Left empty it uses the Workspace name.</span>
            </label>
            <label className="inv-field">
              <span>For the attention of</span>
              <input
                className="input"
                list="inv-contact-names"
                placeholder="Person (from Contacts or typed)"
                value={copy.clientName}
                onChange={(e) => {
                  const v = e.target.value;
                  const hit = contacts.find((c) => c.name === v);
                  patch({ clientName: v, ...(hit && hit.company && copy.clientCompany === "" ? { clientCompany: hit.company } : {}) });
                }}
              />
              <datalist id="inv-contact-names">
                {contacts.map((c) => (
                  <option key={c.name} value={c.name} />
                ))}
              </datalist>
            </label>
            <label className="inv-field">
              <span>Their address</span>
              <textarea className="input textarea" rows={2} placeholder="Shown under Bill to (optional)" value={copy.clientAddress} onChange={(e) => patch({ clientAddress: e.target.value })} />
            </label>
          </div>
        )}
        <div className="inv-pair">
          <label className="inv-field">
            <span>Due date</span>
            <DateField className="input" value={dayInput(copy.dueDate)} onChange={(v) => patch({ dueDate: dueFromDay(v) })} />
          </label>
          <label className="inv-field">
            <span>Payment terms</span>
            <span className="inv-suffixed">
              <input className="input" inputMode="numeric" aria-label="Payment terms in days" value={terms} onChange={(e) => setTermsText(e.target.value)} />
              <span>days</span>
            </span>
            <span className="inv-presets">
              <button type="button" className="link-btn" onClick={() => setTermsText("0")}>On receipt</button>
              <button type="button" className="link-btn" onClick={() => setTermsText("7")}>Net 7</button>
              <button type="button" className="link-btn" onClick={() => setTermsText("30")}>Net 30</button>
            </span>
          </label>
        </div>
        <div className="inv-tax">
          <label className="inv-check">
            <input type="checkbox" checked={copy.taxOn} onChange={(e) => patch({ taxOn: e.target.checked })} />
            <span>Add tax</span>
          </label>
          {copy.taxOn ? (
            <>
              <input className="input input-sm" aria-label="Tax label" placeholder="VAT" value={copy.taxLabel} onChange={(e) => patch({ taxLabel: e.target.value })} />
              <span className="inv-suffixed">
                <input className="input input-sm" aria-label="Tax rate" inputMode="decimal" value={copy.taxRate} onChange={(e) => patch({ taxRate: e.target.value })} />
                <span>%</span>
              </span>
            </>
          ) : (
            <span className="muted">No tax on this invoice (e.g. not VAT registered).</span>
          )}
        </div>
        <label className="inv-field">
          <span>Notes (shown on the invoice)</span>
          <textarea className="input textarea" rows={2} value={copy.notes} onChange={(e) => patch({ notes: e.target.value })} />
        </label>
        {totals && (
          <dl className="inv-totals" data-testid="inv-totals">
            <dt>Subtotal</dt>
            <dd>{formatMoney(totals.subtotal, currency)}</dd>
            {copy.taxOn && (
              <>
                <dt>{plainName(copy.taxLabel.trim()) || "Tax"}</dt>
                <dd>{formatMoney(totals.tax, currency)}</dd>
              </>
            )}
            <dt>Total</dt>
            <dd>{formatMoney(totals.total, currency)}</dd>
          </dl>
        )}
        {totalsError && <p className="text-danger" role="alert">{totalsError}</p>}
        {message && <p className="text-danger" role="alert">{message}</p>}
        {unratedDraft === open.id && (
          <p className="inv-note" role="status" data-testid="inv-unrated">{NO_RATE_TEXT}</p>
        )}
        {runningDraft === open.id && (
          <p className="inv-note" role="status" data-testid="inv-running">{RUNNING_LEFT_OUT_TEXT}</p>
        )}
        {!senderNamed && (
          <p className="inv-note" role="status" data-testid="inv-sender">
            {SENDER_TEXT}
            {has("set_invoice_settings") && (
              <Button size="sm" variant="ghost" onClick={() => setBizOpen(true)}>Business details</Button>
            )}
          </p>
        )}
        <footer className="inv-foot">
          {has("delete_invoice") && <Button variant="danger" size="sm" onClick={() => setToDelete(open.id)}>Delete draft</Button>}
          <span className="inv-spacer" />
          <span className="inv-foot-total">
            <strong data-testid="inv-total">{totals ? formatMoney(totals.total, currency) : ""}</strong>
            <span className="muted">{connection ? `raised in ${providerName} as a draft, then locked here` : "finalising assigns the number & locks it"}</span>
          </span>
          <Button size="sm" onClick={() => void showPreview()}>Preview</Button>
          {has("save_invoice") && <Button size="sm" disabled={busy || lineErrors || !!totalsError} onClick={() => void save()} data-testid="inv-save">{saveLabel}</Button>}
          {has("save_invoice") && (connection ? has("accounting_push_invoice") : has("finalise_invoice")) && (
            <Button
              variant="primary"
              size="sm"
              disabled={busy || copy.lines.length === 0 || lineErrors || !!totalsError}
              onClick={() => void readConnection().then((c) => { setConnection(c); setFinalising(true); })}
              data-testid="inv-finalise"
            >
              {connection ? `Raise in ${providerName}` : "Finalise"}
            </Button>
          )}
        </footer>
      </div>
    );
  } else {
    body = (
      <FinalisedView
        inv={open}
        wsName={wsName}
        now={now}
        duplicate={numberNotice(open)}
        filing={filing}
        message={message}
        has={has}
        onBack={() => { setOpen(null); setCopy(null); setFiling(null); }}
        onPaid={() => void markPaid()}
        onFile={() => void file(open)}
        onView={() => void viewInProvider(open)}
        onUnlink={() => setUnlinkAsk(true)}
      />
    );
  }

  return (
    <main className="inv" data-testid="invoices">
      {body}
      {preview && (
        <Dialog open onOpenChange={(o) => !o && closePreview()} title={preview.title} size="lg" testId="inv-preview">
          <iframe className="inv-frame" title={plainName(preview.title)} src={preview.url} />
        </Dialog>
      )}
      {toDelete && (
        <ConfirmDialog open onOpenChange={(o) => !o && setToDelete(null)} title="Delete this draft?" confirmLabel="Delete draft" confirmVariant="danger" onConfirm={() => void remove(toDelete)}>
          <p>{DELETE_TEXT}</p>
        </ConfirmDialog>
      )}
      {unlinkAsk && open?.provider && (
        <ConfirmDialog open onOpenChange={(o) => !o && setUnlinkAsk(false)} title={`Unlink from ${providerLabel(open.provider)}?`} confirmLabel="Unlink" busy={busy} onConfirm={() => void unlink()}>
          <p>{`For when you've deleted or voided the draft in ${providerLabel(open.provider)}. This invoice goes back to a draft here, its number is dropped, and its time and expenses become billable again. Nothing changes in ${providerLabel(open.provider)}.`}</p>
        </ConfirmDialog>
      )}
      {finalising && open && copy && totals && (
        <FinaliseDialog
          be={be}
          input={invoiceInput(open, copy, currency)}
          workspaceName={wsName}
          workspaceColour={wsColour}
          totalMinor={totals.total}
          currency={currency}
          connection={connection}
          memberMode={memberMode}
          ownerName={ownerName}
          contactName={copy.clientCompany.trim() || copy.clientName.trim()}
          take={take}
          release={release}
          onClose={() => setFinalising(false)}
          onDone={(inv) => {
            setFinalising(false);
            setOpen(inv);
            setCopy(editorFrom(inv));
            void reload();
            if (!has("invoice_pdfs_due")) void file(inv);
            else if (inv.numberUnconfirmed) setFiling(FILE_WAITS);
            else fileDue();
          }}
        />
      )}
      {importing && (
        <Dialog
          open
          onOpenChange={(o) => !o && setImporting(null)}
          title="Import time charges (overage)"
          size="sm"
          footer={
            importing.lines.length > 0 ? (
              <Button
                variant="primary"
                onClick={() => {
                  const picked = importing.lines.filter((_, i) => importing.ticked[i]);
                  patch({ lines: [...(copy?.lines ?? []), ...picked] });
                  setImporting(null);
                }}
              >
                {`Add ${importing.ticked.filter(Boolean).length} ${importing.ticked.filter(Boolean).length === 1 ? "line" : "lines"}`}
              </Button>
            ) : undefined
          }
        >
          {importing.lines.length === 0 ? (
            <p className="muted">No chargeable time in this period.</p>
          ) : (
            importing.lines.map((l, i) => (
              <label key={i} className="inv-check">
                <input type="checkbox" checked={importing.ticked[i]} onChange={(e) => setImporting({ ...importing, ticked: importing.ticked.map((t, j) => (j === i ? e.target.checked : t)) })} />
                <span>{`${l.description} · ${formatMoney(l.amountMinor, currency)}`}</span>
              </label>
            ))
          )}
        </Dialog>
      )}
      {bizOpen && <BusinessDetailsDialog be={be} mode="all" onClose={() => { setBizOpen(false); readSender(); }} />}
    </main>
  );
}

interface FinalisedViewProps {
  inv: Invoice;
  wsName: string;
  now: number;
  // What to tell of a number another invoice carries too.
  duplicate: string | undefined;
  filing: string | null;
  message: string | null;
  has(name: string): boolean;
  onBack(): void;
  onPaid(): void;
  onFile(): void;
  onView(): void;
  onUnlink(): void;
}

function FinalisedView({ inv, wsName, now, duplicate, filing, message, has, onBack, onPaid, onFile, onView, onUnlink }: FinalisedViewProps) {
  const provider = inv.provider ? providerLabel(inv.provider) : "";
  const status = invoiceStatus(inv, now);
  // The copy that prints is made at the first "Print / PDF" and stays while the invoice is
  // shown: the print dialog opens after the page's print() has returned.
  const [printCopy, setPrintCopy] = useState(false);
  const print = async () => {
    flushSync(() => setPrintCopy(true));
    // The copy's face is fetched at its first use: the page goes to the dialog once it is
    // there (or failed, and the system's face stands in).
    await Promise.all(["400", "700"].map((w) => document.fonts?.load(`${w} 12px "Invoice Print"`).catch(() => []))).catch(() => {});
    window.print();
  };
  // The printed page is the document alone, under the invoice's number as its file name.
  useEffect(() => {
    const was = document.title;
    document.title = plainName(inv.number || "invoice");
    return () => {
      document.title = was;
    };
  }, [inv.number]);
  const viewTitle = `Opens the invoice in ${provider}` + (inv.provider === "quickbooks" ? " - sign in to the right company there once and the link goes straight to it after that" : "");
  return (
    <div className="inv-final" data-testid="inv-final">
      <header className="inv-head no-print">
        <Button size="sm" variant="ghost" onClick={onBack}>‹ Invoices</Button>
        <span className="muted">{inv.provider ? `Raised and sent to ${provider}` : "Issued · locked"}</span>
        {inv.provider && inv.providerNumber && inv.providerNumber.trim() !== inv.number && (
          <span className="muted" data-testid="inv-provider-number">{`${provider}'s number ${plainName(inv.providerNumber.trim())}`}</span>
        )}
        <span className="inv-spacer" />
        {inv.provider ? (
          <>
            {inv.providerDeepLink && providerLinkAllowed(inv.provider, inv.providerDeepLink) && has("create_tab") && (
              <Button size="sm" title={viewTitle} onClick={onView}>{`View in ${provider}`}</Button>
            )}
            {has("accounting_unlink_invoice") && <Button size="sm" onClick={onUnlink}>Unlink</Button>}
          </>
        ) : (
          <>
            <span className={`inv-chip inv-chip-${status}`}>{STATUS_LABELS[status] + (status === "overdue" ? ` · ${overdueDays(inv, now)}d` : "")}</span>
            {inv.paidAt !== null && <span className="muted">{`Paid ${localDate(inv.paidAt)}`}</span>}
            {has("set_invoice_paid") && <Button size="sm" onClick={onPaid} data-testid="inv-paid">{inv.paidAt === null ? "Mark as paid" : "Mark as unpaid"}</Button>}
          </>
        )}
        {has("cfm_upload_bytes") && <Button size="sm" onClick={onFile}>Save PDF to files</Button>}
        <Button size="sm" onClick={() => void print()}>Print / PDF</Button>
      </header>
      {duplicate && <p className="inv-warn" role="status">{duplicate}</p>}
      {filing && <p className="muted no-print" role="status" data-testid="inv-filing">{filing}</p>}
      {message && <p className="text-danger no-print" role="alert">{message}</p>}
      <InvoiceDoc inv={inv} wsName={wsName} />
      {printCopy &&
        createPortal(
          <div className="inv-print" aria-hidden="true">
            <InvoiceDoc inv={inv} wsName={wsName} printed />
          </div>,
          document.body,
        )}
    </div>
  );
}

// The issued invoice as the page shows it; printed, the copy beside the page's body is the
// only thing on paper.
function InvoiceDoc({ inv, wsName, printed = false }: { inv: Invoice; wsName: string; printed?: boolean }) {
  const biz = readSnapshot(inv.businessSnapshot);
  const client = readSnapshot(inv.clientSnapshot);
  const groups = groupInvoiceLines(inv.lines ?? []);
  const headings = groups.some((g) => g.label !== null);
  const money = (m: number) => formatMoney(m, inv.currency);
  const figures = figuresNotice(inv, money);
  return (
    <article className="inv-doc">
      <header className="inv-doc-head">
        <div>
          {biz.logo?.startsWith("data:") && <img className="inv-doc-logo" src={biz.logo} alt="" />}
          <strong>
            <Name text={biz.name ?? "Your business"} />
          </strong>
          {biz.address && (
            <p className="inv-pre">
              <Name text={biz.address} />
            </p>
          )}
          <p className="muted">{plainName([biz.email, biz.phone].filter(Boolean).join(" · "))}</p>
          {biz.taxNumber && <p className="muted">{`Tax no. ${plainName(biz.taxNumber)}`}</p>}
        </div>
        <div className="inv-doc-title">
          <h2>INVOICE</h2>
          <p>{plainName(inv.number ?? "")}</p>
          <p className="muted">{documentIssueDay(inv)}</p>
        </div>
      </header>
      <section className="inv-doc-bill">
        <h3>Bill to</h3>
        <p><Name text={client.company ?? client.name ?? wsName} /></p>
        {client.company && client.name && <p>F.A.O. <Name text={client.name} /></p>}
        {client.address && <p className="inv-pre"><Name text={client.address} /></p>}
        {periodDays(inv) && (
          <p className="muted">{`Period ${documentPeriod(periodDays(inv)!, "–")}`}</p>
        )}
      </section>
      <table className="inv-table inv-doc-lines">
        <thead>
          <tr>
            <th>Description</th>
            <th className="num">Qty</th>
            <th className="num">Unit</th>
            <th className="num">Amount</th>
          </tr>
        </thead>
        <tbody>
          {groups.map((g, gi) => [
            headings && (
              <tr key={`h${gi}`} className="inv-doc-group">
                <td colSpan={4}>{plainName(g.label ?? "General")}</td>
              </tr>
            ),
            ...g.lines.map((l) => (
              <tr key={l.id}>
                <td><Name text={l.description} /></td>
                <td className="num">{l.quantity ?? ""}</td>
                <td className="num">{l.unitPriceMinor !== null ? money(l.unitPriceMinor) : ""}</td>
                <td className="num">{money(l.amountMinor)}</td>
              </tr>
            )),
            headings && g.label !== null && (
              <tr key={`s${gi}`} className="inv-doc-sub">
                <td colSpan={3}>{`${plainName(g.label)} subtotal`}</td>
                <td className="num">{money(g.lines.reduce((s, l) => s + l.amountMinor, 0))}</td>
              </tr>
            ),
          ])}
        </tbody>
      </table>
      <dl className="inv-totals">
        <dt>Subtotal</dt>
        <dd>{money(inv.subtotalMinor)}</dd>
        {inv.taxAmountMinor > 0 && (
          <>
            <dt>{`${plainName(inv.taxLabel ?? "Tax")} ${inv.taxRateBps / 100}%`}</dt>
            <dd>{money(inv.taxAmountMinor)}</dd>
          </>
        )}
        <dt>Total</dt>
        <dd data-testid={printed ? undefined : "inv-final-total"}>{money(inv.totalMinor)}</dd>
      </dl>
      {figures && <p className="inv-warn" role="alert" data-testid={printed ? undefined : "inv-figures-warn"}>{figures}</p>}
      {inv.notes && <p className="inv-pre"><Name text={inv.notes} /></p>}
      {biz.paymentTerms && inv.dueDate === null && <p className="muted">{`Terms: ${plainName(biz.paymentTerms)}`}</p>}
      {biz.paymentDetails && <p className="inv-pre muted">{plainName(biz.paymentDetails)}</p>}
      {biz.footer && <p className="inv-pre muted">{plainName(biz.footer)}</p>}
    </article>
  );
}

export default InvoicesScreen;
