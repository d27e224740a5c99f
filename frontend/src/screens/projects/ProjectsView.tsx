// The projects view: per workspace the projects with their tasks, logged time, cost,
// margin and use of budget, and from there a project's board and overview. The main
// window's "Projects" page, a tab of its own locked to one workspace and its children, and
// (`panel`) the calendar's projects panel, whose list and form are the calendar's own.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { useRefusal } from "../../model/session/refusals";
import { changedOver } from "../../model/changedOver";
import { liveBackend } from "../../bridge/backend";
import { Button } from "../../ui/Button";
import { Menu } from "../../ui/Menu";
import { useEscapeCloses } from "../../ui/panelWindow";
import { WritebackPrompt } from "../../ui/WritebackPrompt";
import { changedFields, useWritebackConsent } from "../../model/extcal/writeback";
import { EntryEditor } from "./parts";
import { dayKey, draftFromEntry, draftToInput, newDraft, type CalendarEntry, type EntryDraft } from "../../model/calendar/logic";
import { Board } from "./Board";
import { Fireworks } from "./Celebrations";
import { DeleteProjectConfirm, ProjectForm, type ProjectFormLook } from "./ProjectForm";
import { CALENDAR_FORM, PanelList, usePanelProjects, type PanelOptions } from "./PanelParts";
import {
  CATEGORY_COLOURS,
  VIEW_COLOURS,
  billingLabel,
  boardReadOnly,
  budgetColour,
  buildRow,
  cardHits,
  duplicateInput,
  hitsText,
  loggedTime,
  pageTotals,
  safeColour,
  searchQuery,
  searchRows,
  wholeMoney,
  type Project,
  type ProjectBoard,
  type ProjectRow,
  type ProjectSummary,
} from "../../model/projects/logic";
import { bandsThrough, ratesForTimeEntries, readBillingSettings, timeSummaryByCategory, type CategorySummaryRow, type RateResolution, type ResolveRate } from "../../model/time/billing";
import { readEntries } from "../../model/time/timesheet";
import "./projects.css";
import { Name, plainName } from "../../ui/Name";

interface Ws {
  id: string;
  name: string;
  colour?: string | null;
  parentId?: string | null;
  archivedAt?: string | null;
}

type CategoryRow = CategorySummaryRow;

type FullRow = ProjectRow & { summary: CategoryRow[]; wsId: string };

async function soft<T>(be: Backend, name: string, args: Record<string, unknown>, fallback: T): Promise<T> {
  if (!be.has(name)) return fallback;
  try {
    return (await be.invoke<T>(name, args)) ?? fallback;
  } catch {
    return fallback;
  }
}

export default function ProjectsRoute() {
  return <ProjectsView lockedWorkspace={null} />;
}

export interface ProjectsViewProps {
  lockedWorkspace: string | null;
  defaultWorkspace?: string | null;
  openNew?: boolean;
  be?: Backend;
  panel?: PanelOptions;
}

export function ProjectsView({ lockedWorkspace, defaultWorkspace = null, openNew = false, be = liveBackend, panel }: ProjectsViewProps) {
  const isPanel = panel !== undefined;
  const [rows, setRows] = useState<FullRow[] | null>(null);
  const [workspaces, setWorkspaces] = useState<Ws[]>([]);
  const [fallback, setFallback] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [hits, setHits] = useState<Record<string, number>>({});
  // The open project: its page here, its board in place of the panel's list.
  const [openId, setOpenId] = useState<string | null>(panel?.openProjectId ?? null);
  const [boardRun, setBoardRun] = useState(0);
  const [tab, setTab] = useState<"board" | "overview">("board");
  const [form, setForm] = useState<"new" | Project | null>(openNew ? "new" : null);
  const [pendingDelete, setPendingDelete] = useState<Project | null>(null);
  const [fireworks, setFireworks] = useState(0);
  const [counter, setCounter] = useState(0);
  const [actionError, setActionError] = useState<string | null>(null);
  const [memberships, setMemberships] = useState<{ workspaceId: string; role?: string | null; permissions?: unknown }[] | null>(null);
  const cards = useRef(new Map<string, CalendarEntry[]>());
  const fallbackRef = useRef<string | null>(null);
  const loadRun = useRef(0);

  const load = useCallback(async () => {
    const run = ++loadRun.current;
    cards.current = new Map();
    const nowUnix = Math.floor(Date.now() / 1000);
    const today = dayKey(new Date());
    if (be.has("get_invoice_settings")) {
      try {
        const s = await be.invoke<{ defaultCurrency?: string | null; currency?: string | null }>("get_invoice_settings");
        fallbackRef.current = s?.defaultCurrency ?? s?.currency ?? fallbackRef.current;
      } catch {
        // The previous default stays.
      }
    }
    const all = (await soft<Ws[]>(be, "list_workspaces", {}, [])).filter((w) => !w.archivedAt);
    const kept = lockedWorkspace ? all.filter((w) => w.id === lockedWorkspace || w.parentId === lockedWorkspace) : all;
    try {
      const per = await Promise.all(
        kept.map(async (ws) => {
          const projects = await soft<Project[]>(be, "list_projects", { workspaceId: ws.id, includeArchived: true }, []);
          if (projects.length === 0) return [] as FullRow[];
          const [rawEntries, rawBilling, sums] = await Promise.all([
            soft<unknown>(be, "list_time_entries", { workspaceId: ws.id, startUnix: 0, endUnix: nowUnix + 1 }, []),
            // Billing settings that cannot be read abandon the load; a backend without them has none.
            be.has("get_billing_settings") ? be.invoke<unknown>("get_billing_settings", { workspaceId: ws.id }) : Promise.resolve(null),
            soft<ProjectSummary[]>(be, "project_summaries", { workspaceId: ws.id, today }, []),
          ]);
          const billing = readBillingSettings(rawBilling);
          const billingCurrency = rawBilling && typeof (rawBilling as { currency?: unknown }).currency === "string" ? (rawBilling as { currency: string }).currency.trim() : "";
          const withProject = readEntries(rawEntries).filter((e) => e.projectId);
          const resolve: ResolveRate | null = be.has("resolve_rate") ? (args) => be.invoke<RateResolution>("resolve_rate", args) : null;
          const rates = withProject.length > 0 ? await ratesForTimeEntries(ws.id, withProject, null, resolve, be.has("list_workspace_rates_all") ? bandsThrough(be.invoke) : null) : new Map();
          const byId = new Map(sums.map((s) => [s.projectId, s]));
          return Promise.all(
            projects.map(async (p) => {
              const mine = withProject.filter((e) => e.projectId === p.id);
              const summary: CategoryRow[] = mine.length > 0 ? timeSummaryByCategory(mine, billing, rates).rows : [];
              const actual = summary.reduce(
                (a, r) => ({ workedSeconds: a.workedSeconds + r.workedSeconds, costMinor: a.costMinor + r.costMinor, billMinor: a.billMinor + r.billableMinor }),
                { workedSeconds: 0, costMinor: 0, billMinor: 0 },
              );
              const currency = p.currency || billingCurrency || fallbackRef.current || "GBP";
              const row = buildRow(p, ws, currency, actual, byId.get(p.id));
              return { ...row, summary: [...summary].sort((a, b) => b.workedSeconds - a.workedSeconds), wsId: ws.id };
            }),
          );
        }),
      );
      if (run !== loadRun.current) return;
      setWorkspaces(all);
      setFallback(fallbackRef.current);
      setRows(per.flat().sort((a, b) => b.costMinor - a.costMinor));
    } catch {
      // The view keeps what it showed.
      setRows((r) => r ?? []);
    }
  }, [be, lockedWorkspace, counter]);

  useEffect(() => {
    if (!isPanel) void load();
  }, [load, isPanel]);
  const panelProjects = usePanelProjects(be, panel, counter);
  useEscapeCloses(() => panel?.onClose(), { active: isPanel });
  // A member who may only read a workspace's projects is offered no change to them.
  useEffect(() => {
    if (!be.has("team_memberships")) return;
    void be.invoke<unknown>("team_memberships").then(
      (m) => setMemberships(Array.isArray(m) ? m : []),
      () => {},
    );
  }, [be, counter]);
  const readOnly = (workspaceId: string | null) => boardReadOnly(workspaceId, memberships);
  const reload = () => setCounter((n) => n + 1);

  const q = searchQuery(search);
  useEffect(() => {
    if (q === null) return setHits({});
    const t = window.setTimeout(async () => {
      const next: Record<string, number> = {};
      for (const r of rows ?? []) {
        let list = cards.current.get(r.project.id);
        if (!list) {
          list = (await soft<{ cards?: CalendarEntry[] } | null>(be, "list_board", { projectId: r.project.id }, null))?.cards ?? [];
          cards.current.set(r.project.id, list);
        }
        next[r.project.id] = cardHits(list, q);
      }
      setHits(next);
    }, 250);
    return () => window.clearTimeout(t);
  }, [q, rows, be]);

  const active = useMemo(() => (rows ?? []).filter((r) => !r.project.archived), [rows]);
  const archivedRows = useMemo(
    () => (rows ?? []).filter((r) => r.project.archived).sort((a, b) => a.wsName.localeCompare(b.wsName) || a.project.name.localeCompare(b.project.name)),
    [rows],
  );
  const groups = useMemo(() => {
    const by = new Map<string, FullRow[]>();
    for (const r of searchRows(active, q, hits) as FullRow[]) by.set(r.wsId, [...(by.get(r.wsId) ?? []), r]);
    return [...by.entries()].map(([id, list]) => ({ ws: workspaces.find((w) => w.id === id), list })).sort((a, b) => (a.ws?.name ?? "").localeCompare(b.ws?.name ?? ""));
  }, [active, q, hits, workspaces]);
  const totals = pageTotals(active, fallback);
  const open = rows?.find((r) => r.project.id === openId) ?? null;

  // An action the backend refuses (read-only access, say) says so and changes nothing shown.
  const act = async (name: string, args: Record<string, unknown>): Promise<boolean> => {
    setActionError(null);
    try {
      await be.invoke(name, args);
      return true;
    } catch (e) {
      setActionError(stripErrorPrefix(asText(e)));
      return false;
    }
  };
  const complete = async (p: Project) => {
    if (!(await act("archive_project", { id: p.id, archived: true }))) return;
    if (openId === p.id) setOpenId(null);
    setFireworks((n) => n + 1);
    reload();
  };
  const restore = async (p: Project) => {
    if (await act("archive_project", { id: p.id, archived: false })) reload();
  };
  const duplicate = async (p: Project) => {
    if (await act("create_project", { input: duplicateInput(p) })) reload();
  };
  // The panel reads its list again and leaves the project even when the delete is refused.
  const remove = async (p: Project) => {
    setPendingDelete(null);
    if (!(await act("delete_project", { id: p.id })) && !isPanel) return;
    if (isPanel) setForm(null);
    if (openId === p.id) setOpenId(null);
    reload();
  };
  const actions = (p: Project) =>
    readOnly(p.workspaceId)
      ? []
      : [
          { label: "Edit", onSelect: () => setForm(p) },
          { label: "Duplicate", onSelect: () => void duplicate(p) },
          { label: "Mark completed", onSelect: () => void complete(p) },
          { label: "Delete", danger: true, onSelect: () => setPendingDelete(p) },
        ];
  if (panel) {
    const archive = async (p: Project, to: boolean) => {
      await act("archive_project", { id: p.id, archived: to });
      reload();
    };
    return (
      <div className="proj-panel" data-testid="projects-panel">
        <PanelList
          be={be}
          panel={panel}
          projects={panelProjects.projects}
          loading={panelProjects.loading}
          currency={panelProjects.currency}
          readOnly={readOnly}
          actionError={actionError}
          boardId={openId}
          boardRun={boardRun}
          onBoard={(id) => {
            setOpenId(id);
            if (id === null) reload();
          }}
          onNew={() => setForm("new")}
          onEdit={setForm}
          onArchive={(p, to) => void archive(p, to)}
          onDelete={setPendingDelete}
        />
        {form !== null && (
          <ProjectForm
            be={be}
            project={form === "new" ? null : form}
            look={CALENDAR_FORM}
            preset={lockedWorkspace}
            workspace={panel.global ? { label: "Calendar", none: "Personal", workspaces: panel.workspaces } : undefined}
            onCancel={() => setForm(null)}
            onSaved={(created) => {
              setForm(null);
              reload();
              if (created) setOpenId(created.id);
              setBoardRun((n) => n + 1);
            }}
            onArchive={async (p, to) => {
              setForm(null);
              setOpenId(null);
              await archive(p, to);
            }}
            onDelete={setPendingDelete}
          />
        )}
        <DeleteProjectConfirm project={pendingDelete} title="Delete project?" onCancel={() => setPendingDelete(null)} onConfirm={() => pendingDelete && void remove(pendingDelete)}>
          "{plainName(pendingDelete?.name ?? "")}" will be permanently deleted. Its tasks are kept but unfiled.
        </DeleteProjectConfirm>
      </div>
    );
  }

  const lockedName = lockedWorkspace ? workspaces.find((w) => w.id === lockedWorkspace)?.name : undefined;
  const wsCount = new Set(active.map((r) => r.wsId)).size;

  return (
    <div className="pv" data-testid="projects-view">
      {actionError && (
        <p className="proj-form-error" role="alert">
          {actionError}{" "}
          <button type="button" className="tag-link" onClick={() => setActionError(null)}>
            Close
          </button>
        </p>
      )}
      {open ? (
        <ProjectPage
          row={open}
          be={be}
          readOnly={readOnly(open.project.workspaceId)}
          tab={tab}
          setTab={setTab}
          search={q ?? undefined}
          onBack={() => setOpenId(null)}
          onComplete={() => void complete(open.project)}
          onEdit={() => setForm(open.project)}
          onDuplicate={() => void duplicate(open.project)}
          onDelete={() => setPendingDelete(open.project)}
        />
      ) : (
        <>
          <div className="pv-head">
            <h2>{lockedWorkspace ? `Projects · ${plainName(lockedName ?? "")}` : "Projects"}</h2>
            <span style={{ flex: 1 }} />
            <input className="cal-quick pv-search" placeholder="Search projects, cards & notes" aria-label="Search projects, cards & notes" value={search} onChange={(e) => setSearch(e.target.value)} />
            {search && (
              <Button size="sm" variant="ghost" aria-label="Clear search" onClick={() => setSearch("")}>
                ✕
              </Button>
            )}
            <Button size="sm" onClick={reload}>
              Refresh
            </Button>
            {!(lockedWorkspace && readOnly(lockedWorkspace)) && (
              <Button size="sm" variant="primary" onClick={() => setForm("new")}>
                New Project
              </Button>
            )}
          </div>
          <p className="pv-sub">
            {active.length} {active.length === 1 ? "project" : "projects"}
            {!lockedWorkspace && ` across ${wsCount} ${wsCount === 1 ? "workspace" : "workspaces"}`} · actuals all-time
          </p>
          {rows === null ? (
            <p className="cal-muted">Loading projects…</p>
          ) : (
            <>
              <div className="pv-cards">
                <Card label="Logged cost" value={totals.totals.map((t) => wholeMoney(t.cost, t.currency)).join(" · ")} />
                <Card label="Billable value" value={totals.totals.map((t) => wholeMoney(t.revenue, t.currency)).join(" · ")} />
                <Card label="Margin" value={totals.totals.map((t) => wholeMoney(t.margin, t.currency)).join(" · ")} />
                <Card label="Over budget" value={String(totals.overBudget)} note={totals.overBudget === 0 ? "all on track" : "need attention"} />
              </div>
              {active.length === 0 ? (
                <div className="proj-empty">
                  <h3>No projects yet</h3>
                  <p>Create a project, then log time against it (the Project picker on any time entry) to see real cost vs budget here.</p>
                  <Button variant="primary" onClick={() => setForm("new")}>
                    New Project
                  </Button>
                </div>
              ) : (
                groups.map((g) => (
                  <section key={g.ws?.id ?? "none"} className="pv-group">
                    {!lockedWorkspace && (
                      <h3>
                        <span className="cal-dot" style={{ background: safeColour(g.ws?.colour, "#9b9bb0") }} />
                        <Name text={g.ws?.name ?? ""} /> <span className="cal-muted">{g.list.length}</span>
                      </h3>
                    )}
                    <table className="pv-table">
                      <colgroup>
                        {[28, 10, 11, 13, 13, 18, 7].map((w, i) => (
                          <col key={i} style={{ width: `${w}%` }} />
                        ))}
                      </colgroup>
                      <thead>
                        <tr>
                          <th>Project</th>
                          <th>Tasks</th>
                          <th>Logged</th>
                          <th>Cost</th>
                          <th>Margin</th>
                          <th>Budget</th>
                          <th />
                        </tr>
                      </thead>
                      <tbody>
                        {g.list.map((r) => (
                          <tr key={r.project.id} className="pv-row" data-project={r.project.name} onClick={() => { setOpenId(r.project.id); setTab("board"); }}>
                            <td>
                              <span className="cal-dot" style={{ background: safeColour(r.project.colour) }} /> <strong>
                                <Name text={r.project.name} />
                              </strong>{" "}
                              <span className="cal-muted">{billingLabel(r.project.billingType)}</span>
                              {(hits[r.project.id] ?? 0) > 0 && <div className="cal-muted">{hitsText(hits[r.project.id])}</div>}
                            </td>
                            <td data-testid="tasks-cell">
                              {r.taskDone}/{r.taskTotal}
                              {r.taskOverdue > 0 && <span className="pv-neg"> · {r.taskOverdue} late</span>}
                            </td>
                            <td>{loggedTime(r.workedSeconds)}</td>
                            <td>{wholeMoney(r.costMinor, r.currency)}</td>
                            <td className={r.marginMinor < 0 ? "pv-neg" : ""}>{wholeMoney(r.marginMinor, r.currency)}</td>
                            <td>
                              {r.targetMinor != null && r.targetMinor > 0 && r.pct != null ? (
                                <>
                                  {wholeMoney(r.targetMinor, r.currency)} · {Math.round(r.pct)}%
                                  <div className="pv-bar">
                                    <span style={{ width: `${Math.min(100, r.pct)}%`, background: budgetColour(r.pct) }} />
                                  </div>
                                </>
                              ) : (
                                <span className="cal-muted">No budget</span>
                              )}
                            </td>
                            <td onClick={(e) => e.stopPropagation()}>
                              {actions(r.project).length > 0 && (
                                <Menu trigger={<button type="button" className="board-icon" aria-label="Project actions" title="Project actions">⋯</button>} items={actions(r.project)} />
                              )}
                            </td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </section>
                ))
              )}
              {archivedRows.length > 0 && (
                <details className="pv-archive">
                  <summary>Archive ({archivedRows.length})</summary>
                  {archivedRows.map((r) => (
                    <div key={r.project.id} className="pv-archive-row" data-archived={r.project.name}>
                      <span className="cal-dot" style={{ background: safeColour(r.project.colour) }} />
                      <button type="button" className="proj-row-name" onClick={() => setOpenId(r.project.id)}>
                        <Name text={r.project.name} />
                      </button>
                      <Name className="cal-muted" text={r.wsName} />
                      <span className="cal-muted">{wholeMoney(r.costMinor, r.currency)} cost</span>
                      {!readOnly(r.project.workspaceId) && (
                        <>
                          <Button size="sm" onClick={() => void restore(r.project)}>
                            Restore
                          </Button>
                          <Button size="sm" variant="ghost" aria-label="Delete" title="Delete" onClick={() => setPendingDelete(r.project)}>
                            🗑
                          </Button>
                        </>
                      )}
                    </div>
                  ))}
                </details>
              )}
            </>
          )}
        </>
      )}
      {form !== null && (
        <ProjectForm
          be={be}
          project={form === "new" ? null : form}
          look={VIEW_FORM}
          preset={lockedWorkspace ?? defaultWorkspace ?? workspaces[0]?.id ?? ""}
          workspace={{
            label: "Workspace",
            none: "Pick a workspace…",
            workspaces: lockedWorkspace ? workspaces.filter((w) => w.id === lockedWorkspace || w.parentId === lockedWorkspace) : workspaces,
            locked: lockedWorkspace !== null,
            required: "Pick a workspace.",
            nameWhenEditing: true,
          }}
          onCancel={() => setForm(null)}
          onSaved={() => {
            setForm(null);
            reload();
          }}
        />
      )}
      <DeleteProjectConfirm project={pendingDelete} title="Delete this project?" onCancel={() => setPendingDelete(null)} onConfirm={() => pendingDelete && void remove(pendingDelete)}>
        "{plainName(pendingDelete?.name ?? "")}" and its board will be removed. This can't be undone.
      </DeleteProjectConfirm>
      {fireworks > 0 && <Fireworks key={fireworks} onDone={() => setFireworks(0)} />}
    </div>
  );
}

function Card({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className="pv-card">
      <div className="pv-card-label">{label}</div>
      <div className="pv-card-value">{value}</div>
      {note && <div className="cal-muted">{note}</div>}
    </div>
  );
}

function ProjectPage(props: {
  row: FullRow;
  be: Backend;
  readOnly: boolean;
  tab: "board" | "overview";
  setTab(t: "board" | "overview"): void;
  search?: string;
  onBack(): void;
  onComplete(): void;
  onEdit(): void;
  onDuplicate(): void;
  onDelete(): void;
}) {
  const { row, be, tab, setTab } = props;
  const p = row.project;
  const [editing, setEditing] = useState<EntryDraft | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Tasks that came from a linked calendar ask before their changes also go there.
  const consent = useWritebackConsent(be);
  const refusal = useRefusal(be, "calendar_entries", editing);
  // The card as it stands now on its project's board: a pull may have changed it while the
  // editor stood open.
  const cardNow = async (id: string): Promise<CalendarEntry | null> => {
    const board = await be.invoke<ProjectBoard | null>("list_board", { projectId: p.id }).catch(() => null);
    return (Array.isArray(board?.cards) ? board.cards.find((c) => c?.id === id) : null) ?? null;
  };
  const save = async (edited: EntryDraft) => {
    try {
      // Only what was changed in the editor goes over the card as it is now.
      const opened = editing;
      const now = edited.id !== null && opened?.source && opened.id === edited.id ? await cardNow(edited.id) : null;
      const typed = now && opened ? changedOver(opened, edited, draftFromEntry(now)) : edited;
      const d = typed.id === null && refusal.savedId ? { ...typed, id: refusal.savedId } : typed;
      const input = draftToInput(d);
      const made = d.id ? null : await be.invoke<{ id?: string } | null>("create_entry", { input });
      if (d.id) await be.invoke("update_entry", { id: d.id, input });
      if (d.id && d.source) void consent.afterUpdate(d.source, changedFields(d.source, input));
      // Sent at once: a refusal keeps the editor open with what was typed, and says why.
      if (await refusal.heard(d.id ?? made?.id ?? null, !d.id)) setEditing(null);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
    }
  };
  const start = async (d: EntryDraft) => {
    await save(d);
    if (d.id) await be.invoke("start_task", { entryId: d.id }).catch((e) => window.alert(stripErrorPrefix(asText(e))));
  };
  return (
    <div className="pv-project" data-testid="project-page">
      <div className="pv-head">
        <Button size="sm" variant="ghost" onClick={props.onBack}>
          <span aria-hidden="true">‹ </span>All projects
        </Button>
        <span style={{ flex: 1 }} />
        {!props.readOnly && (
          <>
            {!p.archived && (
              <Button size="sm" onClick={props.onComplete}>
                Mark completed
              </Button>
            )}
            <Button size="sm" onClick={props.onEdit}>
              Edit
            </Button>
            <Button size="sm" onClick={props.onDuplicate}>
              Duplicate
            </Button>
            <Button size="sm" variant="danger" onClick={props.onDelete}>
              Delete
            </Button>
          </>
        )}
      </div>
      <div className="pv-head">
        <span className="proj-badge" style={{ background: safeColour(p.colour) }} />
        <h2>
          <Name text={p.name} />
        </h2>
        <span className="cal-muted">
          {billingLabel(p.billingType)} · <Name text={row.wsName} />
        </span>
      </div>
      {p.description && (
        <p className="pv-sub">
          <Name text={p.description} />
        </p>
      )}
      {error && <p className="proj-form-error">{error}</p>}
      <div className="pv-tabs" role="tablist">
        {(["board", "overview"] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} className={tab === t ? "is-on" : ""} onClick={() => setTab(t)}>
            {t}
          </button>
        ))}
      </div>
      {tab === "board" ? (
        <Board
          projectId={p.id}
          embedded
          be={be}
          initialSearch={props.search}
          onAddTask={(statusId) => setEditing({ ...newDraft(dayKey(new Date()), p.workspaceId), type: "task", projectId: p.id, statusId, allDay: false, attendees: null })}
          onOpenCard={(c) => setEditing(draftFromEntry(c))}
        />
      ) : (
        <Overview row={row} />
      )}
      {editing && (
        <EntryEditor
          draft={editing}
          readOnly={props.readOnly}
          onClose={() => setEditing(null)}
          onSave={(d) => void save(d)}
          onDelete={(d) =>
            void consent
              .remove(d.source, () => be.invoke<unknown>("delete_entry", { id: d.id }).then(() => undefined))
              .then((gone) => gone && setEditing(null), () => {})
          }
          onComplete={(d) => void be.invoke("complete_entry", { id: d.id, done: !d.completed }).then(() => setEditing(null), () => {})}
          onStart={be.has("start_task") ? (d) => void start(d) : undefined}
          be={be}
          saveError={refusal.told}
        />
      )}
      {consent.question && (
        <WritebackPrompt
          key={consent.question.seq}
          title={consent.question.title}
          text={consent.question.text}
          cancellable={consent.question.cancellable}
          onAnswer={(answer, remember) => consent.question?.answer({ answer, remember })}
        />
      )}
    </div>
  );
}

function Overview({ row }: { row: FullRow }) {
  const m = (v: number) => wholeMoney(v, row.currency);
  const costly = row.summary.filter((r) => r.costMinor > 0);
  const total = costly.reduce((n, r) => n + r.costMinor, 0);
  const bar = (label: string, est: number, act: number) => {
    const pct = est > 0 ? Math.min(100, (act / est) * 100) : act > 0 ? 100 : 0;
    return (
      <div>
        <div>
          {label}: {m(act)} of {est > 0 ? m(est) : "—"}
        </div>
        <div className="pv-ev-bar">
          <span style={{ width: `${pct}%`, background: est > 0 && act > est ? "#E24B4A" : "#378ADD" }} />
        </div>
      </div>
    );
  };
  let acc = 0;
  const arcs = costly.map((r, i) => {
    const from = acc / total;
    acc += r.costMinor;
    return { from, to: acc / total, colour: CATEGORY_COLOURS[i % CATEGORY_COLOURS.length] };
  });
  return (
    <div data-testid="project-overview">
      <div className="pv-cards">
        <Card label="Logged" value={loggedTime(row.workedSeconds)} />
        <Card label="Cost" value={m(row.costMinor)} />
        <Card label="Billable value" value={m(row.billMinor)} />
        <Card label="Margin" value={m(row.marginMinor)} />
        {row.targetMinor != null && row.targetMinor > 0 && (
          <Card label={row.project.billingType === "fixed_fee" ? "Fee" : "Budget"} value={m(row.targetMinor)} note={`${Math.round(row.pct ?? 0)}% consumed`} />
        )}
        <Card label="Tasks" value={`${row.taskDone}/${row.taskTotal}`} note={row.taskOverdue > 0 ? `${row.taskOverdue} overdue` : "on track"} />
      </div>
      <div className="pv-overview-grid">
        <section>
          <h3>Where the cost went</h3>
          {costly.length === 0 ? (
            <p className="cal-muted">No time logged to this project yet.</p>
          ) : (
            <svg width="160" height="160" viewBox="-1.1 -1.1 2.2 2.2" role="img" aria-label="Cost by category">
              {arcs.map((a, i) => {
                const p0 = [Math.sin(a.from * 2 * Math.PI), -Math.cos(a.from * 2 * Math.PI)];
                const p1 = [Math.sin(a.to * 2 * Math.PI), -Math.cos(a.to * 2 * Math.PI)];
                const large = a.to - a.from > 0.5 ? 1 : 0;
                return arcs.length === 1 ? (
                  <circle key={i} r="0.8" fill="none" stroke={a.colour} strokeWidth="0.3" />
                ) : (
                  <path key={i} d={`M ${p0[0] * 0.8} ${p0[1] * 0.8} A 0.8 0.8 0 ${large} 1 ${p1[0] * 0.8} ${p1[1] * 0.8}`} fill="none" stroke={a.colour} strokeWidth="0.3" />
                );
              })}
              <text textAnchor="middle" y="0" fontSize="0.22" fill="currentColor">
                {m(total)}
              </text>
              <text textAnchor="middle" y="0.25" fontSize="0.15" fill="currentColor">
                cost
              </text>
            </svg>
          )}
        </section>
        <section>
          <h3>Estimate vs actual</h3>
          {bar("Cost", row.estCostMinor, row.costMinor)}
          {bar("Billable", row.estBillMinor, row.billMinor)}
          {Object.entries(row.estOther).map(([code, v]) => (
            <p key={code} className="cal-muted">
              Also estimated in {code}: {wholeMoney(v.costMinor, code)} cost, {wholeMoney(v.billMinor, code)} billable
            </p>
          ))}
          <p className="cal-muted">Estimate = tasks' estimated hours priced at the matrix rate. Actual = time logged against this project.</p>
        </section>
      </div>
      {row.summary.length === 0 ? (
        <p className="cal-muted">No time logged yet.</p>
      ) : (
        <table className="pv-table">
          <thead>
            <tr>
              <th>Category</th>
              <th>Hours</th>
              <th>Cost</th>
              <th>Billable</th>
              <th>Margin</th>
            </tr>
          </thead>
          <tbody>
            {row.summary.map((c, i) => (
              <tr key={c.categoryId ?? i}>
                <td>
                  <Name text={c.name} /> {!c.chargeable && <span className="cal-muted">(non-chg)</span>}
                </td>
                <td>{(c.workedSeconds / 3600).toFixed(1)}</td>
                <td>{m(c.costMinor)}</td>
                <td>{m(c.billableMinor)}</td>
                <td className={c.plMinor < 0 ? "pv-neg" : ""}>{m(c.plMinor)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

// The projects page's form: a workspace to pick for a new project, and what an edit does
// not show sent back as it was.
const VIEW_FORM: ProjectFormLook = {
  testId: "view-project-form",
  fields: ["name", "workspace", "billing", "colour", "notes"],
  namePlaceholder: "e.g. Website redesign",
  emptyName: "Give the project a name.",
  colours: VIEW_COLOURS,
  billingOrder: ["hourly", "fixed_fee", "retainer", "non_billable"],
  amount: { hourly: "Budget", fixedFee: "Fixed fee", optional: true },
  notesLabel: "Description",
  saveLabels: { create: "Create", edit: "Save" },
  keeps: ["leadUserId", "startDate", "dueDate", "currency", "status", "priority"],
};
