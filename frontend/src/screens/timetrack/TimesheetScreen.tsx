// The timesheet of one workspace: its period, its entries (added, edited, merged,
// deleted, recategorised), the summary by Task, the billing settings and the exports.
// The main window shows it with a workspace choice; the tab page is locked to its own.
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { invoke } from "../../bridge/index";
import { call, has, on } from "../../model/browsing/backend";
import { stripErrorPrefix } from "../../model/session/errors";
import { Dialog } from "../../ui/Dialog";
import { currencySymbol } from "../../ui/currency";
import {
  bandsThrough,
  DEFAULT_BILLING,
  calendarChoices,
  customPeriod,
  lookupEntryRates,
  parsePeriodRule,
  periodChoices,
  readBillingSettings,
  summariseByCategory,
  type BillingSettings,
  type CategorySummary,
  type PeriodChoice,
  type RateMap,
  type ResolveRate,
  type TimeEntry,
} from "../../model/time/billing";
import { readCategories, type Category } from "./timer";
import {
  ENTRY_MODES,
  FUTURE_QUESTION,
  checkEntry,
  durationText,
  editEntryForm,
  endsNextDay,
  mergeRefusal,
  newEntryForm,
  personLabel,
  readRoster,
  readEntries,
  holdsTime,
  summaryFigures,
  timesEdited,
  timesheetWorkspaces,
  LEFT_NOTE,
  type EntryForm,
  type RosterMember,
  type TimesheetWorkspace,
} from "../../model/time/timesheet";
import { useRowWindow } from "../../model/time/rowWindow";
import { liveBackend } from "../../bridge/backend";
import { takeTimesheetWorkspace } from "../../model/time/openTimesheet";
import { BillingCard, ExpenseDialog, ExpensesCard } from "./parts";
import "./timetrack.css";
import "./timesheet.css";
import { coverageNotice, entryPerson, readCoverage, type CoverageNotice } from "../../model/rates/coverage";
import { effectiveFigures, localDay as rateDay } from "../../model/rates/rates";
import { DateField, TimeField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

interface Project {
  id: string;
  name: string;
  workspaceId?: string;
}

const pad2 = (n: number) => String(n).padStart(2, "0");
const clockOf = (unix: number) => {
  const d = new Date(unix * 1000);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
};
const dayText = (unix: number) => new Date(unix * 1000).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" });

const resolver: ResolveRate | null = has("resolve_rate")
  ? (args) => invoke("resolve_rate", args)
  : null;

export default function TimesheetRoute() {
  return <TimesheetScreen workspaceId={null} />;
}

export function TimesheetScreen({ workspaceId }: { workspaceId: string | null }) {
  const locked = workspaceId !== null;
  const [workspaces, setWorkspaces] = useState<TimesheetWorkspace[]>([]);
  const [chosen, setChosen] = useState<string>(() => workspaceId ?? takeTimesheetWorkspace() ?? "");
  const ws = locked ? workspaceId : chosen;
  useEffect(() => {
    void call<unknown>("list_workspaces").then(async (l) => {
      if (!Array.isArray(l)) return;
      const here = l.filter((w) => w && typeof w.id === "string" && w.archived !== true).map((w) => ({ id: w.id as string, name: typeof w.name === "string" ? w.name : "" }));
      // The workspace choice of the main window also offers the own time of workspaces the user lost.
      const list = !locked && has("time_left_workspaces") ? timesheetWorkspaces(here, await call<unknown>("time_left_workspaces")) : here;
      setWorkspaces(list);
      if (!locked) setChosen((c) => c || list[0]?.id || "");
    });
  }, [locked]);
  const chosenWorkspace = workspaces.find((w) => w.id === ws);
  const wsName = chosenWorkspace?.name ?? "";
  return (
    <main className="ts" data-testid="timesheet">
      <header className="ts-header">
        <h1>Timesheet</h1>
        {!locked && (
          <select className="input input-sm" aria-label="Workspace" value={chosen} onChange={(e) => setChosen(e.target.value)}>
            {workspaces.map((w) => (
              <option key={w.id} value={w.id}>{plainName(w.name)}</option>
            ))}
          </select>
        )}
        {locked && wsName && <Name className="ts-ws" text={wsName} />}
      </header>
      {chosenWorkspace?.left && (
        <p className="muted" role="note" data-testid="ts-left">
          {LEFT_NOTE}
        </p>
      )}
      {ws ? <TimesheetBody key={ws} ws={ws} wsName={wsName} /> : <p className="muted">No workspace yet.</p>}
    </main>
  );
}

function TimesheetBody({ ws, wsName }: { ws: string; wsName: string }) {
  const [settings, setSettings] = useState<BillingSettings | null>(null);
  const [periodKey, setPeriodKey] = useState<string>("");
  const [custom, setCustom] = useState<{ from: string; to: string }>({ from: "", to: "" });
  const [entries, setEntries] = useState<TimeEntry[] | null>(null);
  const [rates, setRates] = useState<RateMap>(new Map());
  const [cats, setCats] = useState<Category[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [role, setRole] = useState<string | undefined>(undefined);
  const [me, setMe] = useState<string | null>(null);
  const [email, setEmail] = useState("");
  const [roster, setRoster] = useState<RosterMember[]>([]);
  const [selected, setSelected] = useState<string[]>([]);
  const [dialog, setDialog] = useState<{ entry: TimeEntry | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [pdfMenu, setPdfMenu] = useState(false);
  const [expenseOpen, setExpenseOpen] = useState(false);
  const [expensesKey, setExpensesKey] = useState(0);

  useEffect(() => {
    void call<unknown>("get_billing_settings", { workspaceId: ws }).then((s) => setSettings(s === undefined ? { ...DEFAULT_BILLING, currency: "GBP" } : readBillingSettings(s)));
    const loadCats = () => void call<unknown>("list_categories", { workspaceId: ws }).then((c) => c !== undefined && setCats(readCategories(c)));
    loadCats();
    void call<unknown>("list_projects", { workspaceId: ws }).then((p) => {
      if (Array.isArray(p)) setProjects(p.filter((x) => x && typeof x.id === "string").map((x) => ({ id: x.id, name: typeof x.name === "string" ? x.name : "", workspaceId: x.workspaceId })));
    });
    void call<unknown>("team_memberships").then((ms) => {
      if (!Array.isArray(ms)) return;
      const mine = ms.find((m) => m && m.workspaceId === ws);
      setRole(typeof mine?.role === "string" ? mine.role : undefined);
    });
    void call<{ accountId?: unknown; email?: unknown } | null>("sync_session").then((s) => {
      setMe(s && typeof s.accountId === "string" ? s.accountId : null);
      setEmail(s && typeof s.email === "string" ? s.email : "");
    });
    void call<unknown>("team_roster", { workspaceId: ws }).then((r) => setRoster(readRoster(r)));
    return on<unknown>("categories-changed", loadCats);
  }, [ws]);

  const manages = role === undefined || role === "owner" || role === "admin";
  const plainMember = !manages;

  const now = useMemo(() => new Date(), []);
  const choices = useMemo<PeriodChoice[]>(() => {
    const rule = parsePeriodRule(settings?.periodStart);
    const billing = periodChoices(now, 5, rule).filter((c) => c.key !== "today" && c.key !== "week");
    return [...billing.slice(0, 2), ...calendarChoices(now), ...billing.slice(2)];
  }, [settings?.periodStart, now]);
  const period: PeriodChoice | null = periodKey === "custom" ? customPeriod(custom.from, custom.to) : (choices.find((c) => c.key === periodKey) ?? choices[0] ?? null);

  const load = useCallback(async () => {
    if (!period) return;
    const raw = await call<unknown>("list_time_entries", { workspaceId: ws, startUnix: period.startUnix, endUnix: period.endUnix });
    if (raw === undefined) return;
    const list = readEntries(raw).filter(holdsTime).sort((a, b) => a.startedAtUnix - b.startedAtUnix);
    setEntries(list);
    setSelected((s) => s.filter((id) => list.some((e) => e.id === id)));
    setRates(await lookupEntryRates(ws, list, plainMember ? me : null, resolver, has("list_workspace_rates_all") ? bandsThrough(invoke) : null));
  }, [ws, period?.startUnix, period?.endUnix, plainMember, me]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    void load();
    const stops = [on<{ workspaceId?: unknown }>("time-today-changed", (p) => p?.workspaceId === ws && void load()), on("sync-applied", () => void load())];
    return () => stops.forEach((s) => s());
  }, [load, ws]);

  // The targets of the summary's figures: the global default bill rate and the workspace's own.
  const [targets, setTargets] = useState<{ global: number | null; workspace: number | null }>({ global: null, workspace: null });
  useEffect(() => {
    if (!has("resolve_rate") || plainMember) return;
    let live = true;
    const bill = (args: Record<string, unknown>) => invoke<{ billRate?: unknown }>("resolve_rate", args).then((r) => (typeof r?.billRate === "number" ? r.billRate : null), () => null);
    void Promise.all([bill({}), bill({ workspaceId: ws })]).then(([global, workspace]) => live && setTargets({ global, workspace }));
    return () => {
      live = false;
    };
  }, [ws, plainMember]);

  const summary: CategorySummary | null = useMemo(() => {
    if (!entries || !settings) return null;
    try {
      return summariseByCategory(entries, settings, rates);
    } catch {
      return null;
    }
  }, [entries, settings, rates]);

  const sel = (entries ?? []).filter((e) => selected.includes(e.id));
  const refusal = mergeRefusal(sel, me, ws);
  const run = async (fn: () => Promise<unknown>) => {
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(stripErrorPrefix(String(e)));
    }
    await load();
  };
  const merge = () => run(async () => {
    await invoke("merge_time_entries", { workspaceId: ws, ids: sel.map((e) => e.id) });
    setSelected([]);
  });
  const remove = () => run(async () => {
    const byWs = new Map<string, string[]>();
    for (const e of sel) byWs.set(e.workspaceId ?? ws, [...(byWs.get(e.workspaceId ?? ws) ?? []), e.id]);
    for (const [w, ids] of byWs) await invoke("delete_time_entries", { workspaceId: w, ids });
    setSelected([]);
  });
  const recategorise = (categoryId: string) => run(async () => {
    if (!sel.every((e) => (e.workspaceId ?? ws) === ws)) return;
    await invoke("recategorise_time_entries", { ids: sel.map((e) => e.id), categoryId });
  });

  const projectName = (id: string | null) => (id ? (projects.find((p) => p.id === id)?.name ?? "Unknown project") : "");
  const saveSettings = (next: BillingSettings) => {
    setSettings(next);
    void call("set_billing_settings", { workspaceId: ws, settings: next });
  };

  const exportXlsx = async () => {
    if (!summary || !settings || !entries || !period) return;
    const { exportTimesheetXlsx } = await import("./exports");
    await exportTimesheetXlsx({ ws, wsName, email, period, settings, entries, rates, summary, me, roster, projects });
  };
  const exportPdf = async (includeValue: boolean) => {
    if (!summary || !settings || preparing || !period) return;
    setPdfMenu(false);
    setPreparing(true);
    try {
      const { exportClientPdf } = await import("./exports");
      await exportClientPdf({ wsName, period, settings, summary, includeValue });
    } catch {
      // a failed read of the business details ends the export without a document
    } finally {
      setPreparing(false);
    }
  };

  const figures = useMemo(() => (summary && entries ? summaryFigures(summary.rows, entries) : null), [summary, entries]);
  const sym = currencySymbol(settings?.currency || "GBP");
  const money = (minor: number) => `${sym}${(minor / 100).toFixed(2)}`;

  return (
    <div className="ts-body">
      <div className="ts-bar">
        <select className="input input-sm" aria-label="Period" value={periodKey || choices[0]?.key || ""} onChange={(e) => setPeriodKey(e.target.value)} data-testid="ts-period">
          {choices.map((c) => (
            <option key={c.key} value={c.key}>{c.label}</option>
          ))}
          <option value="custom">Custom range…</option>
        </select>
        {periodKey === "custom" && (
          <>
            <DateField aria-label="From" required value={custom.from} onChange={(v) => setCustom({ ...custom, from: v })} />
            <DateField aria-label="To" required value={custom.to} onChange={(v) => setCustom({ ...custom, to: v })} />
          </>
        )}
        <span className="ts-spacer" />
        {has("add_time_entry") && (
          <button type="button" className="btn btn-primary btn-sm" data-testid="ts-add" onClick={() => setDialog({ entry: null })}>Add time</button>
        )}
        {!plainMember && has("save_expense") && (
          <button type="button" className="btn btn-secondary btn-sm" title="Add an expense to this workspace" data-testid="ts-add-expense" onClick={() => setExpenseOpen(true)}>Add expense</button>
        )}
        {!plainMember && has("save_timesheet_xlsx") && (
          <button type="button" className="btn btn-secondary btn-sm" title="Export to Excel" data-testid="ts-export" onClick={() => void exportXlsx()}>
            <DownloadIcon /> Export
          </button>
        )}
        {!plainMember && has("save_timesheet_pdf") && (
          <span className="ts-menu-wrap">
            <button
              type="button"
              className="btn btn-secondary btn-sm"
              title="White-label client reports (chargeable time), with or without a value column"
              disabled={preparing || !summary}
              aria-haspopup="menu"
              aria-expanded={pdfMenu}
              data-testid="ts-pdfs"
              onClick={() => setPdfMenu((o) => !o)}
            >
              <InvoiceIcon /> {preparing ? "Preparing…" : "Client PDFs"} ▾
            </button>
            {pdfMenu && (
              <div className="tt-popover" role="menu">
                <button type="button" role="menuitem" className="menu-item ts-menu-item" onClick={() => void exportPdf(false)}>
                  <strong>Chargeable time</strong>
                  <span className="muted">Activities and chargeable hours only</span>
                </button>
                <button type="button" role="menuitem" className="menu-item ts-menu-item" onClick={() => void exportPdf(true)}>
                  <strong>Chargeable time + value</strong>
                  <span className="muted">Adds a money column (time &amp; materials)</span>
                </button>
              </div>
            )}
          </span>
        )}
      </div>
      {periodKey === "custom" && !period && <p className="muted">Pick a start and an end day.</p>}
      {error && <p className="ts-error" role="alert">{error}</p>}

      {sel.length > 0 && (
        <div className="ts-selection" data-testid="ts-selection">
          <span>{sel.length} selected</span>
          {has("merge_time_entries") && (
            <button type="button" className="btn btn-secondary btn-sm" disabled={refusal !== null} title={refusal ?? "Merge into one entry"} onClick={() => void merge()} data-testid="ts-merge">
              Merge
            </button>
          )}
          {refusal && <span className="muted" data-testid="ts-merge-reason">Can't merge: {refusal}</span>}
          {has("recategorise_time_entries") && sel.every((e) => (e.workspaceId ?? ws) === ws) && (
            <select className="input input-sm" aria-label="Move to Task" value="" onChange={(e) => e.target.value && void recategorise(e.target.value)}>
              <option value="">Move to Task…</option>
              {cats.map((c) => (
                <option key={c.id} value={c.id}>{plainName(c.name)}</option>
              ))}
            </select>
          )}
          {has("delete_time_entries") && (
            <button type="button" className="btn btn-danger btn-sm" onClick={() => void remove()} data-testid="ts-delete">Delete</button>
          )}
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => setSelected([])}>Clear</button>
        </div>
      )}

      <div className="ts-grid">
        <EntryTable
          entries={entries}
          selected={selected}
          setSelected={setSelected}
          onEdit={(e) => setDialog({ entry: e })}
          projectName={projectName}
          me={me}
          roster={roster}
        />
        <aside className="ts-side">
          <section className="card" aria-label="Summary" data-testid="ts-summary">
            <h2>Summary</h2>
            {summary && (
              <table className="ts-table">
                <thead>
                  <tr>
                    <th>Task</th>
                    <th className="num">Worked</th>
                    <th className="num">Billed</th>
                    {!plainMember && resolver && <th className="num">Billable</th>}
                  </tr>
                </thead>
                <tbody>
                  {summary.rows.map((r, i) => (
                    <tr key={r.categoryId}>
                      <td>
                        <Name text={r.name} />
                        {!r.chargeable && <span className="muted"> · non-chargeable</span>}
                      </td>
                      <td className="num">{figures!.rows[i].worked}</td>
                      <td className="num">{figures!.rows[i].billed}</td>
                      {!plainMember && resolver && <td className="num">{money(r.billableMinor)}</td>}
                    </tr>
                  ))}
                  <tr className="ts-total">
                    <td>Total</td>
                    <td className="num">{figures!.worked}</td>
                    <td className="num">{figures!.billed}</td>
                    {!plainMember && resolver && <td className="num">{money(summary.totalBillableMinor)}</td>}
                  </tr>
                </tbody>
              </table>
            )}
            {summary && !plainMember && resolver && (() => {
              const f = effectiveFigures(summary.totalBillableMinor, summary.totalWorkedSeconds, settings?.retainerMinor ?? null, targets.workspace);
              const good = targets.global !== null && f.rate >= targets.global;
              return (
                <div className="ts-figures" data-testid="ts-effective">
                  <span>
                    Effective rate <strong>{`${sym}${Math.round(f.rate)}/hr`}</strong>
                  </span>
                  {targets.global !== null && <span className={good ? "ts-figure-good" : "ts-figure-warn"}>{`vs ${sym}${Math.round(targets.global)} target`}</span>}
                  {f.leftHours !== null && <span>{`Retainer left: ${f.leftHours.toFixed(1)} h`}</span>}
                </div>
              );
            })()}
          </section>
          {manages && settings && has("set_billing_settings") && <BillingCard settings={settings} onChange={saveSettings} testId="ts-billing" />}
        </aside>
      </div>
      {period && (
        <ExpensesCard
          be={liveBackend}
          workspaceId={ws}
          period={{ label: period.label, startUnix: period.startUnix, endUnix: period.endUnix }}
          currency={settings?.currency || "GBP"}
          plainMember={plainMember}
          reloadKey={`${expensesKey}|${entries?.length ?? 0}`}
        />
      )}
      {expenseOpen && (
        <ExpenseDialog
          be={liveBackend}
          workspaceId={ws}
          currency={settings?.currency || "GBP"}
          onClose={() => setExpenseOpen(false)}
          onSaved={() => {
            setExpenseOpen(false);
            setExpensesKey((k) => k + 1);
          }}
        />
      )}
      {dialog && (
        <EntryDialog
          ws={ws}
          entry={dialog.entry}
          cats={cats}
          projects={projects}
          roster={manages && role !== undefined ? roster.filter((r) => r.active !== false && r.accountId !== me) : []}
          own={(entries ?? []).filter((e) => e.account === null || e.account === me)}
          me={me}
          setsRates={manages}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            void load();
          }}
        />
      )}
    </div>
  );
}

// The entries of the period, only those in view drawn (a year is tens of thousands).
function EntryTable(props: {
  entries: TimeEntry[] | null;
  selected: string[];
  setSelected: Dispatch<SetStateAction<string[]>>;
  onEdit(e: TimeEntry): void;
  projectName(id: string | null): string;
  me: string | null;
  roster: RosterMember[];
}) {
  const { entries, selected, setSelected, onEdit, projectName, me, roster } = props;
  const win = useRowWindow<HTMLElement>(entries?.length ?? 0);
  return (
    <section className="card ts-entries" aria-label="Entries" ref={win.box} onScroll={win.onScroll}>
      {entries === null ? (
        <p className="muted">Loading…</p>
      ) : entries.length === 0 ? (
        <p className="muted" data-testid="ts-empty">No time recorded in this period.</p>
      ) : (
        <table className="ts-table">
          <thead>
            <tr>
              <th aria-label="Select" />
              <th>Date</th>
              <th>Time</th>
              <th>Task</th>
              <th>Project</th>
              <th>Note</th>
              <th>Person</th>
              <th className="num">Duration</th>
            </tr>
          </thead>
          <tbody>
            {win.padTop > 0 && (
              <tr aria-hidden="true" className="ts-pad">
                <td colSpan={8} style={{ height: win.padTop }} />
              </tr>
            )}
            {entries.slice(win.first, win.last).map((e) => (
              <tr key={e.id} className={selected.includes(e.id) ? "is-selected" : ""} data-entry={e.id}>
                <td>
                  <input
                    type="checkbox"
                    aria-label="Select entry"
                    checked={selected.includes(e.id)}
                    onChange={(ev) => setSelected((s) => (ev.target.checked ? [...s, e.id] : s.filter((x) => x !== e.id)))}
                  />
                </td>
                <td>{dayText(e.startedAtUnix)}</td>
                <td className="num">{clockOf(e.startedAtUnix)}–{e.closed === false ? "now" : clockOf(e.startedAtUnix + e.durationSeconds)}</td>
                <td>
                  <button type="button" className="ts-link" disabled={!has("update_time_entry") || e.invoiceId !== null} onClick={() => onEdit(e)}>
                    <Name text={e.categoryName} />
                  </button>
                  {e.closed === false && <span className="ts-mark is-running">Running</span>}
                  {e.invoiceId !== null && <span className="ts-mark">Invoiced</span>}
                  {e.crashRecovered === true && (
                    <span className="ts-mark" title="Zorvane ended unexpectedly while recording this entry; the time up to its last save was kept.">
                      Recovered
                    </span>
                  )}
                </td>
                <td>
                  <Name text={projectName(e.projectId)} />
                </td>
                <td className="ts-note">
                  <Name className="ts-clip" title={e.note ?? undefined} text={e.note ?? ""} />
                </td>
                <td>
                  <Name text={personLabel(e.account, me, roster)} />
                </td>
                <td className="num">{durationText(e.durationSeconds)}</td>
              </tr>
            ))}
            {win.padBottom > 0 && (
              <tr aria-hidden="true" className="ts-pad">
                <td colSpan={8} style={{ height: win.padBottom }} />
              </tr>
            )}
          </tbody>
        </table>
      )}
    </section>
  );
}

// The billing settings: the whole record is written on every change of a field.
function EntryDialog(props: {
  ws: string;
  entry: TimeEntry | null;
  cats: Category[];
  projects: Project[];
  roster: RosterMember[];
  // The user's own listed entries, against which a duration for today is placed.
  own: TimeEntry[];
  // The signed-in account, when known.
  me: string | null;
  setsRates: boolean;
  onClose(): void;
  onSaved(): void;
}) {
  const { ws, entry, cats, projects, roster, own, me, setsRates, onClose, onSaved } = props;
  const [form, setForm] = useState<EntryForm>(() => (entry ? editEntryForm(entry) : newEntryForm(new Date(), cats[0]?.id ?? "")));
  const [account, setAccount] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [askFuture, setAskFuture] = useState(false);
  const [busy, setBusy] = useState(false);
  const set = (p: Partial<EntryForm>) => setForm((f) => ({ ...f, ...p }));
  const first = useRef(true);
  useEffect(() => {
    if (first.current && !entry && !form.categoryId && cats[0]) set({ categoryId: cats[0].id });
    first.current = false;
  }, [cats]); // eslint-disable-line react-hooks/exhaustive-deps

  // Time no rate covers: the notice, and the cell to backdate from it.
  const [uncovered, setUncovered] = useState<{ notice: CoverageNotice; args: Record<string, unknown> } | null>(null);

  const save = async (confirmedFuture: boolean, confirmedRate = false) => {
    const c = checkEntry(form, Math.floor(Date.now() / 1000), own.filter((e) => e.id !== entry?.id));
    if (!c.ok) return setError(c.error);
    if (c.future && !confirmedFuture) return setAskFuture(true);
    setAskFuture(false);
    setBusy(true);
    setError(null);
    try {
      if (!confirmedRate && has("ensure_rate_covers")) {
        const person = entry ? entry.account : account || null;
        const args: Record<string, unknown> = { workspaceId: ws, categoryId: c.categoryId, date: rateDay(new Date(c.startedAtUnix * 1000)), apply: false };
        if (person) args.personId = person;
        const cover = readCoverage(await invoke<unknown>("ensure_rate_covers", args).catch(() => null));
        if (!cover.covered) {
          setUncovered({ notice: coverageNotice(entryPerson(person, me, roster), args.date as string, cover.backdatedFrom, setsRates), args });
          return;
        }
      }
      const base = { workspaceId: ws, categoryId: c.categoryId, startedAtUnix: c.startedAtUnix, durationSeconds: c.durationSeconds, note: c.note, projectId: c.projectId };
      if (entry) {
        // Times left as they were go unsent: the entry keeps the start and length it
        // recorded, where the form shows the counted part to the minute.
        const { startedAtUnix, durationSeconds, ...rest } = base;
        const times = timesEdited(form, editEntryForm(entry)) || entry.closed === false ? { startedAtUnix, durationSeconds } : {};
        await invoke("update_time_entry", { ...rest, ...times, id: entry.id });
      }
      else await invoke("add_time_entry", { ...base, account: account || null });
      onSaved();
    } catch (e) {
      setError(stripErrorPrefix(String(e)));
    } finally {
      setBusy(false);
    }
  };
  // Moves the first rated band back to the entry's day (nothing when there is none), then saves.
  const backdateAndSave = async () => {
    if (!uncovered) return;
    const { args } = uncovered;
    setUncovered(null);
    await invoke("ensure_rate_covers", { ...args, apply: true }).catch(() => {});
    await save(true, true);
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={entry ? "Edit time" : "Add time"}
      testId="entry-dialog"
      footer={
        <>
          <button type="button" className="btn btn-secondary" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-primary" disabled={busy || uncovered !== null} onClick={() => void save(false)} data-testid="entry-save">Save</button>
        </>
      }
    >
      <div className="segmented" role="group" aria-label="How">
        {ENTRY_MODES.map((m) => (
          <button key={m.mode} type="button" aria-pressed={form.mode === m.mode} className={form.mode === m.mode ? "is-on" : ""} onClick={() => set({ mode: m.mode })}>{m.label}</button>
        ))}
      </div>
      <div className="ts-form">
        <label className="ts-field"><span>Day</span><DateField required value={form.day} onChange={(v) => set({ day: v })} aria-label="Day" /></label>
        {form.mode !== "dayOnly" && (
          <label className="ts-field"><span>Start</span><TimeField required value={form.start} onChange={(v) => set({ start: v })} aria-label="Start" /></label>
        )}
        {form.mode === "range" ? (
          <label className="ts-field">
            <span>End</span>
            <TimeField required value={form.end} onChange={(v) => set({ end: v })} aria-label="End" />
            {endsNextDay(form) && <span className="ts-next-day muted" data-testid="entry-next-day">ends next day</span>}
          </label>
        ) : (
          <div className="ts-field">
            <span>Duration</span>
            <span className="ts-duration">
              <input className="input input-sm" inputMode="numeric" value={form.hours} onChange={(e) => set({ hours: e.target.value })} aria-label="Hours" /> h
              <input className="input input-sm" inputMode="numeric" value={form.minutes} onChange={(e) => set({ minutes: e.target.value })} aria-label="Minutes" /> m
            </span>
          </div>
        )}
        <label className="ts-field">
          <span>Task</span>
          <select className="input input-sm" value={form.categoryId} onChange={(e) => set({ categoryId: e.target.value })} aria-label="Task">
            <option value="">Choose…</option>
            {cats.map((c) => (
              <option key={c.id} value={c.id}>{plainName(c.name)}</option>
            ))}
          </select>
        </label>
        {projects.length > 0 && (
          <label className="ts-field">
            <span>Project</span>
            <select className="input input-sm" value={form.projectId} onChange={(e) => set({ projectId: e.target.value })} aria-label="Project">
              <option value="">No project</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>{plainName(p.name)}</option>
              ))}
            </select>
          </label>
        )}
        {!entry && roster.length > 0 && (
          <label className="ts-field">
            <span>Person</span>
            <select className="input input-sm" value={account} onChange={(e) => setAccount(e.target.value)} aria-label="Person">
              <option value="">You</option>
              {roster.map((r) => (
                <option key={r.accountId} value={r.accountId}>{plainName(r.name || r.email || "Teammate")}</option>
              ))}
            </select>
          </label>
        )}
        <label className="ts-field ts-field-wide"><span>Note</span><textarea className="input" rows={2} value={form.note} onChange={(e) => set({ note: e.target.value })} aria-label="Note" /></label>
      </div>
      {askFuture && (
        <div className="ts-question" role="alert">
          <span>{FUTURE_QUESTION}</span>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void save(true)}>Save anyway</button>
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => setAskFuture(false)}>Change it</button>
        </div>
      )}
      {uncovered && (
        <div className="ts-question ts-coverage" role="alert" data-testid="entry-coverage">
          <p><strong>{uncovered.notice.lead}</strong></p>
          <p>{uncovered.notice.body}</p>
          <span>
            <button type="button" className="btn btn-primary btn-sm" onClick={() => void backdateAndSave()}>{uncovered.notice.action}</button>
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => setUncovered(null)}>Go back</button>
          </span>
        </div>
      )}
      {error && <p className="ts-error" role="alert" data-testid="entry-error">{error}</p>}
    </Dialog>
  );
}

function DownloadIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true"><path d="M8 2v8m0 0l-3-3m3 3l3-3M3 13h10" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" /></svg>
  );
}
function InvoiceIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 1.5h6l3 3v10H4zM6 7h5M6 10h5" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" /></svg>
  );
}

