// "Invoices" of the home shell: every workspace's invoices in one table with their status,
// the retainer workspaces still to invoice this period, the accountant's CSV, and one
// workspace's invoices screen opened in place.
import { useCallback, useEffect, useRef, useState } from "react";
import { liveBackend } from "../../../bridge/backend";
import type { Backend } from "../../../bridge/commands";
import type { Invoice } from "../../../model/invoicing/types";
import { useInvoiceChanges } from "../../../model/invoicing/changes";
import { readBillingSettings } from "../../../model/time/billing";
import { Button } from "../../../ui/Button";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { labelledMoney } from "../../../ui/currency";
import { BusinessDetailsDialog } from "../BusinessDetailsDialog";
import { InvoicesScreen, periodText, StatusChip } from "../InvoicesScreen";
import { NumberMark, useNumberNotices } from "../NumberMark";
import { exportInvoicesCsv, exportYears, type ExportYear } from "./csvExport";
import { FILTERS, filterCounts, filtered, topLevelActive, workspacesToRaise, type OverviewWorkspace, type RetainerTerms, type StatusFilter } from "./logic";
import "../invoicing.css";
import "./overview.css";
import { Name, plainName } from "../../../ui/Name";

const DELETE_TEXT = "The draft and its lines are removed. Any time or expenses it listed simply become available to invoice again - nothing is lost from your records.";
const NO_COLOUR = "#9b9bb0";
const NONE: Invoice[] = [];
const nowUnix = () => Math.floor(Date.now() / 1000);

interface Loaded {
  invoices: Invoice[];
  workspaces: OverviewWorkspace[];
  toRaise: OverviewWorkspace[];
}

async function load(be: Backend): Promise<Loaded> {
  const list = <T,>(name: string) => (be.has(name) ? be.invoke<unknown>(name).then((v) => (Array.isArray(v) ? (v as T[]) : []), () => [] as T[]) : Promise.resolve([] as T[]));
  const [invoices, workspaces] = await Promise.all([list<Invoice>("list_all_invoices"), list<OverviewWorkspace>("list_workspaces")]);
  const terms = new Map<string, RetainerTerms>();
  if (be.has("get_billing_settings")) {
    await Promise.all(
      topLevelActive(workspaces).map(async (w) => {
        const raw = await be.invoke<unknown>("get_billing_settings", { workspaceId: w.id }).catch(() => undefined);
        if (raw === undefined) return;
        const s = readBillingSettings(raw);
        terms.set(w.id, { retainerMinor: s.retainerMinor, periodStart: s.periodStart });
      }),
    );
  }
  return { invoices, workspaces, toRaise: workspacesToRaise(workspaces, invoices, terms, new Date()) };
}

export function InvoicesOverview({ be = liveBackend }: { be?: Backend }) {
  const [data, setData] = useState<Loaded | null>(null);
  const [filter, setFilter] = useState<StatusFilter>("all");
  const [detail, setDetail] = useState<{ wsId: string; invoiceId: string | null } | null>(null);
  const [bizOpen, setBizOpen] = useState(false);
  const [toDelete, setToDelete] = useState<string | null>(null);
  const [year, setYear] = useState<ExportYear>("all");
  const [exporting, setExporting] = useState(false);

  // Only the latest read is shown: a change read again while an older read is still on
  // its way must not be covered by it.
  const seq = useRef(0);
  const reload = useCallback(() => {
    const n = ++seq.current;
    void load(be).then((d) => n === seq.current && setData(d));
    return () => {
      seq.current++;
    };
  }, [be]);
  useEffect(() => (detail ? undefined : reload()), [detail, reload]);
  useInvoiceChanges(reload, !detail);
  const numberNotice = useNumberNotices(data?.invoices ?? NONE);

  if (detail) {
    const name = data?.workspaces.find((w) => w.id === detail.wsId)?.name ?? "Workspace";
    return (
      <main className="inv-overview" data-testid="inv-overview-detail">
        <div className="inv-bar">
          <Button size="sm" variant="ghost" onClick={() => setDetail(null)}>
            ← All invoices
          </Button>
          <strong>
            <Name text={name} />
          </strong>
        </div>
        <InvoicesScreen key={`${detail.wsId}/${detail.invoiceId ?? ""}`} workspaceId={detail.wsId} openInvoiceId={detail.invoiceId} be={be} />
      </main>
    );
  }

  const now = nowUnix();
  const invoices = data?.invoices ?? [];
  const workspaces = data?.workspaces ?? [];
  const names = new Map(workspaces.map((w) => [w.id, w.name]));
  const wsOf = (id: string) => workspaces.find((w) => w.id === id);
  const counts = filterCounts(invoices, now);
  const shown = filtered(invoices, filter, now);
  const years = exportYears(invoices);
  const pickable = topLevelActive(workspaces);
  const open = (wsId: string, invoiceId: string | null = null) => setDetail({ wsId, invoiceId });

  const runExport = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      await exportInvoicesCsv(be.invoke, invoices, year, names);
    } catch {
      // The file simply was not saved; the export has nothing to show.
    } finally {
      setExporting(false);
    }
  };
  const remove = async (id: string) => {
    setToDelete(null);
    await be.invoke("delete_invoice", { id }).catch(() => {});
    reload();
  };

  return (
    <main className="inv-overview" data-testid="inv-overview">
      <header className="inv-head">
        <div>
          <h1>Invoices</h1>
          <p className="muted">Create invoices for your unbilled time and retainers. Click a workspace to edit before saving.</p>
          <p className="muted">
            Your logo and business details live in{" "}
            <button type="button" className="link-btn" onClick={() => setBizOpen(true)}>
              Settings
            </button>
          </p>
        </div>
        <span className="inv-spacer" />
        <div className="inv-overview-tools">
          {pickable.length > 0 && (
            <select className="input input-sm" title="Open a workspace's invoices to raise or edit" aria-label="New / open…" value="" onChange={(e) => e.target.value && open(e.target.value)}>
              <option value="">New / open…</option>
              {pickable.map((w) => (
                <option key={w.id} value={w.id}>
                  {plainName(w.name)}
                </option>
              ))}
            </select>
          )}
          {be.has("save_invoice_csv") && invoices.some((i) => i.status === "finalised") && (
            <div className="inv-csv" data-testid="inv-csv">
              <div className="inv-bar">
                <select className="input input-sm" title="Year to export" aria-label="Year to export" value={String(year)} onChange={(e) => setYear(e.target.value === "all" ? "all" : Number(e.target.value))}>
                  <option value="all">All years</option>
                  {years.map((y) => (
                    <option key={y} value={String(y)}>
                      {y}
                    </option>
                  ))}
                </select>
                <Button size="sm" title="Export finalised invoices as a CSV for your accountant" disabled={exporting} onClick={() => void runExport()}>
                  {exporting ? "Exporting…" : "Export CSV"}
                </Button>
              </div>
              <p className="muted inv-csv-note">Download a monthly summary for your accountant</p>
            </div>
          )}
        </div>
      </header>

      {data && data.toRaise.length > 0 && (
        <section className="inv-box inv-raise" data-testid="inv-raise">
          <h2>
            To raise this month <span className="inv-badge">{data.toRaise.length}</span>
          </h2>
          <div className="inv-bar">
            {data.toRaise.map((w) => (
              <Button key={w.id} size="sm" title={`Open ${plainName(w.name)} to raise its invoice`} onClick={() => open(w.id)}>
                <span className="inv-dot" style={{ background: w.colour || NO_COLOUR }} /> <Name text={w.name} />
              </Button>
            ))}
          </div>
        </section>
      )}

      <div className="inv-bar" role="group" aria-label="Status">
        {FILTERS.map((f) => (
          <button key={f.key} type="button" className={filter === f.key ? "inv-filter is-on" : "inv-filter"} aria-pressed={filter === f.key} onClick={() => setFilter(f.key)}>
            {f.label} <span className="inv-filter-count">{counts[f.key]}</span>
          </button>
        ))}
      </div>

      <table className="inv-table inv-list" data-testid="inv-overview-list">
        <thead>
          <tr>
            <th>Workspace</th>
            <th>Number</th>
            <th>Period</th>
            <th>Status</th>
            <th className="num">Total</th>
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {data && invoices.length === 0 && (
            <tr>
              <td colSpan={6} className="muted" data-testid="inv-overview-empty">
                No invoices yet. Use "New / open…" above to pick a workspace and raise your first one.
              </td>
            </tr>
          )}
          {shown.map((inv) => {
            const w = wsOf(inv.wsId);
            return (
              <tr key={inv.id} className="inv-row" onClick={() => open(inv.wsId, inv.id)}>
                <td>
                  <span className="inv-dot" style={{ background: w?.colour || NO_COLOUR, display: "inline-block" }} /> <Name text={w?.name ?? "—"} />
                </td>
                <td>
                  {inv.number === null ? <span className="muted">Draft</span> : plainName(inv.number)}
                  <NumberMark notice={numberNotice(inv)} />
                </td>
                <td>{periodText(inv)}</td>
                <td>
                  <StatusChip inv={inv} now={now} />
                </td>
                <td className="num">{labelledMoney(inv.totalMinor, inv.currency)}</td>
                <td className="inv-actions" onClick={(e) => e.stopPropagation()}>
                  {inv.status === "finalised" ? (
                    <Button size="sm" variant="ghost" title="View invoice" aria-label="View invoice" onClick={() => open(inv.wsId, inv.id)}>
                      View
                    </Button>
                  ) : (
                    <>
                      <Button size="sm" variant="ghost" title="Edit draft" aria-label="Edit draft" onClick={() => open(inv.wsId, inv.id)}>
                        Edit
                      </Button>
                      {be.has("delete_invoice") && (
                        <Button size="sm" variant="ghost" title="Delete draft" aria-label="Delete draft" onClick={() => setToDelete(inv.id)}>
                          Delete
                        </Button>
                      )}
                    </>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>

      {toDelete && (
        <ConfirmDialog open onOpenChange={(o) => !o && setToDelete(null)} title="Delete this draft?" confirmLabel="Delete draft" confirmVariant="danger" onConfirm={() => void remove(toDelete)}>
          <p>{DELETE_TEXT}</p>
        </ConfirmDialog>
      )}
      {bizOpen && <BusinessDetailsDialog be={be} mode="all" onClose={() => setBizOpen(false)} />}
    </main>
  );
}

export default function InvoicesOverviewRoute() {
  return <InvoicesOverview />;
}
