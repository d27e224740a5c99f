// The calendar's projects panel, as the projects view shows it: the active and archived
// projects of the calendar shown, the look of its project form, and a project's board in
// place of the list.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { PALETTE } from "../../ui/palette";
import { Board } from "./Board";
import type { ProjectFormLook } from "./ProjectForm";
import { BILLING_TYPES, projectCurrency, projectRowLine, safeColour, statusOf, type Project } from "../../model/projects/logic";
import { Name, plainName } from "../../ui/Name";

export interface PanelWorkspace {
  id: string;
  name: string;
}

// What the view shows as the calendar's panel: the projects of `workspaceId` (of every
// calendar when `global`), named by `workspaces`.
export interface PanelOptions {
  workspaceId: string | null;
  global: boolean;
  workspaces: readonly PanelWorkspace[];
  openProjectId?: string | null;
  onClose(): void;
}

const COLOURS = PALETTE.flatMap((r) => r.colours);
const BILLING_ORDER = BILLING_TYPES.map((b) => b.value);

// The panel's projects, read again at every `run`, with each calendar's billing currency
// and the account's default for a project that names none. `on` false reads nothing.
export function usePanelProjects(be: Backend, panel: PanelOptions | undefined, run: number) {
  const on = panel !== undefined;
  const global = panel?.global ?? false;
  const workspaceId = panel?.workspaceId ?? null;
  const workspaces = panel?.workspaces;
  const [projects, setProjects] = useState<Project[]>([]);
  const [loading, setLoading] = useState(true);
  const [billing, setBilling] = useState<Record<string, string | null>>({});
  const [fallbackCurrency, setFallbackCurrency] = useState<string | null>(null);

  useEffect(() => {
    if (!on) return;
    let live = true;
    void (async () => {
      try {
        const list = await be.invoke<Project[]>("list_projects", { workspaceId: global ? null : workspaceId, includeArchived: true });
        if (live) setProjects(list);
      } catch {
        // The list stays as it was.
      }
      if (live) setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [be, on, global, workspaceId, run]);

  useEffect(() => {
    if (!on) return;
    if (be.has("get_invoice_settings"))
      void be.invoke<{ defaultCurrency?: string | null; currency?: string | null }>("get_invoice_settings").then(
        (s) => setFallbackCurrency(s?.defaultCurrency ?? s?.currency ?? null),
        () => setFallbackCurrency(null),
      );
    if (!be.has("get_billing_settings")) return;
    const ids = global ? (workspaces ?? []).map((w) => w.id) : workspaceId ? [workspaceId] : [];
    void Promise.all(
      ids.map((id) =>
        be.invoke<{ currency?: string | null }>("get_billing_settings", { workspaceId: id }).then(
          (s) => [id, s?.currency ?? null] as const,
          () => [id, null] as const,
        ),
      ),
    ).then((pairs) => setBilling(Object.fromEntries(pairs)));
  }, [be, on, global, workspaceId, workspaces]);

  return { projects, loading, currency: (p: Project) => projectCurrency(p, billing, fallbackCurrency) };
}

export interface PanelListProps {
  be: Backend;
  panel: PanelOptions;
  projects: Project[];
  loading: boolean;
  currency(p: Project): string | null;
  readOnly(workspaceId: string | null): boolean;
  actionError: string | null;
  boardId: string | null;
  boardRun: number;
  onBoard(id: string | null): void;
  onNew(): void;
  onEdit(p: Project): void;
  onArchive(p: Project, to: boolean): void;
  onDelete(p: Project): void;
}

export function PanelList(props: PanelListProps) {
  const { be, panel, projects, loading, currency, readOnly, actionError, boardId, boardRun } = props;
  const { global, workspaces, onClose } = panel;
  const [tab, setTab] = useState<"active" | "archived">("active");
  const active = projects.filter((p) => !p.archived);
  const archived = projects.filter((p) => p.archived);
  const wsName = (id: string) => workspaces.find((w) => w.id === id)?.name;
  const canAdd = global || !readOnly(panel.workspaceId);
  if (boardId)
    return (
      <Board
        key={`${boardId}-${boardRun}`}
        projectId={boardId}
        be={be}
        onBack={() => props.onBoard(null)}
        onClose={onClose}
        onEditProject={() => {
          const p = projects.find((x) => x.id === boardId);
          if (p) props.onEdit(p);
        }}
      />
    );
  const list = tab === "active" ? active : archived;
  return (
        <>
          <header className="proj-panel-head">
            <h2>
              Projects <span className="cal-muted">· {active.length}</span>
            </h2>
            {canAdd && (
              <Button variant="primary" size="sm" onClick={props.onNew}>
                New project
              </Button>
            )}
            <Button variant="ghost" size="sm" aria-label="Close" title="Close" onClick={onClose}>
              ✕
            </Button>
          </header>
          {actionError && (
            <p className="proj-form-error proj-action-error" role="alert">
              {actionError}
            </p>
          )}
          <div className="proj-tabs" role="tablist">
            {(["active", "archived"] as const).map((t) => (
              <button key={t} type="button" role="tab" aria-selected={tab === t} className={tab === t ? "is-on" : ""} onClick={() => setTab(t)}>
                {t} <span className="cal-muted">{t === "active" ? active.length : archived.length}</span>
              </button>
            ))}
          </div>
          <div className="proj-list">
            {loading ? (
              <p className="cal-muted">Loading projects…</p>
            ) : list.length === 0 ? (
              tab === "active" ? (
                <div className="proj-empty">
                  <h3>No projects yet</h3>
                  <p>Group related tasks into a project with its own Kanban board, budget and deadline.</p>
                  {canAdd && (
                    <Button variant="primary" onClick={props.onNew}>
                      Create your first project
                    </Button>
                  )}
                </div>
              ) : (
                <div className="proj-empty">
                  <h3>No archived projects</h3>
                  <p>Finished a project? Archive it from the Active tab - it's kept here and can be restored anytime.</p>
                </div>
              )
            ) : (
              list.map((p) => {
                const st = statusOf(p.status);
                return (
                  <div key={p.id} className="proj-row" data-project={p.name}>
                    <span className="proj-badge" style={{ background: safeColour(p.colour) }} />
                    <div className="proj-row-main">
                      <button type="button" className="proj-row-name" title="Open board" onClick={() => props.onBoard(p.id)}>
                        <Name text={p.name} />
                      </button>{" "}
                      <span className="proj-pill" style={st ? { background: st.bg, color: st.fg } : undefined}>
                        {st?.label ?? plainName(p.status)}
                      </span>
                      <div className="proj-row-line">{plainName(projectRowLine(p, global, wsName, currency(p)))}</div>
                    </div>
                    <Button size="sm" onClick={() => props.onBoard(p.id)}>
                      Board
                    </Button>
                    {!readOnly(p.workspaceId) && (
                      <>
                        <Button size="sm" variant="ghost" title="Edit project" aria-label="Edit project" onClick={() => props.onEdit(p)}>
                          ✎
                        </Button>
                        <Button
                          size="sm"
                          variant="ghost"
                          title={p.archived ? "Restore to active" : "Archive (keeps the project, hides it from active)"}
                          aria-label={p.archived ? "Restore to active" : "Archive (keeps the project, hides it from active)"}
                          onClick={() => props.onArchive(p, !p.archived)}
                        >
                          {p.archived ? "↺" : "🗄"}
                        </Button>
                      </>
                    )}
                    {p.archived && !readOnly(p.workspaceId) && (
                      <Button size="sm" variant="ghost" title="Delete permanently" aria-label="Delete permanently" onClick={() => props.onDelete(p)}>
                        🗑
                      </Button>
                    )}
                  </div>
                );
              })
            )}
          </div>
        </>
  );
}

// The calendar's project form: status and dates, a save held until the project is named,
// and, when every calendar is shown, a choice of calendar.
export const CALENDAR_FORM: ProjectFormLook = {
  testId: "project-form",
  fields: ["name", "colour", "status", "workspace", "dates", "billing", "notes"],
  namePlaceholder: "e.g. ACME website rebuild",
  emptyName: null,
  colours: COLOURS,
  colourRadios: true,
  billingOrder: BILLING_ORDER,
  amount: { hourly: "Budget cap", fixedFee: "Fixed fee", stepped: true },
  notesLabel: "Notes",
  saveLabels: { create: "Create project", edit: "Save changes" },
  badge: true,
  errorPrefix: "Couldn't save the project: ",
  keeps: ["leadUserId", "currency"],
};
