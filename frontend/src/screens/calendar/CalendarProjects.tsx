// The calendar's projects, tags and planner parts: the "Projects" button and panel, the
// project and tag filters, project colours, "Manage tags" and the once-a-day banner.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { Button } from "../../ui/Button";
import { ProjectsPanel } from "./parts";
import { TagsDialog } from "./parts";
import { safeColour, type Project } from "../../model/projects/logic";
import { MorningPlan } from "./parts";
import { WindDown } from "./parts";
import { LAST_PLANNED_KEY, LAST_WIND_DOWN_KEY, localDate, plannerBanner } from "../../model/planner/logic";
import { useTags } from "./EditorExtras";
import type { CalendarEntry } from "../../model/calendar/logic";
import type { Tag } from "../../model/projects/logic";
import "./calendar.css";
import { Name, plainName } from "../../ui/Name";

export interface CalendarProjects {
  // Every tag, for the entry menu's "Add / Remove Tag"; every project, for the editor.
  tags: readonly Tag[];
  projects: readonly Project[];
  projectColour(e: CalendarEntry): string | null;
  passes(e: CalendarEntry): boolean;
  toolbarButton: ReactNode;
  filters: ReactNode;
  banner: ReactNode;
  overlays: ReactNode;
}

export function useCalendarProjects(be: Backend, workspaceId: string | null, workspaces: readonly { id: string; name: string; parentId?: string | null; archivedAt?: string | null }[]): CalendarProjects {
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectFilter, setProjectFilter] = useState("");
  const [tagFilter, setTagFilter] = useState<string[]>([]);
  const [panel, setPanel] = useState(false);
  const [tagsOpen, setTagsOpen] = useState(false);
  const [planner, setPlanner] = useState<"plan" | "wind" | null>(null);
  const [markers, setMarkers] = useState(() => ({ planned: localStorage.getItem(LAST_PLANNED_KEY), wound: localStorage.getItem(LAST_WIND_DOWN_KEY) }));
  const tags = useTags(be);

  const readProjects = useCallback(() => {
    if (!be.has("list_projects")) return;
    // Every project, so entries of sub-workspaces shown here get their project's colour too.
    void be.invoke<Project[]>("list_projects", { workspaceId: null, includeArchived: false }).then(
      (p) => setProjects(Array.isArray(p) ? p : []),
      () => setProjects([]),
    );
  }, [be]);
  useEffect(() => {
    readProjects();
    if (!bridgeAvailable()) return;
    const offs = [listen("calendar-changed", readProjects), listen("sync-applied", readProjects)];
    return () => offs.forEach((o) => o());
  }, [readProjects]);

  const byId = new Map(projects.map((p) => [p.id, p]));
  const offered =
    workspaceId === null ? projects : projects.filter((p) => p.workspaceId === workspaceId || workspaces.some((w) => w.id === p.workspaceId && w.parentId === workspaceId));
  const projectColour = (e: CalendarEntry) => (e.projectId && byId.has(e.projectId) ? safeColour(byId.get(e.projectId)!.colour) : null);
  const passes = useCallback(
    (e: CalendarEntry) => (projectFilter === "" || e.projectId === projectFilter) && (tagFilter.length === 0 || (e.tagIds ?? []).some((t) => tagFilter.includes(t))),
    [projectFilter, tagFilter],
  );

  const closePlanner = (fromBanner: boolean) => {
    if (fromBanner && planner) {
      const key = planner === "plan" ? LAST_PLANNED_KEY : LAST_WIND_DOWN_KEY;
      const today = localDate(new Date());
      localStorage.setItem(key, today);
      setMarkers((m) => (planner === "plan" ? { ...m, planned: today } : { ...m, wound: today }));
    }
    setPlanner(null);
  };
  const offer = workspaceId === null && be.has("planner_candidates") ? plannerBanner(new Date(), markers.planned, markers.wound) : null;

  const toolbarButton = be.has("list_projects") ? (
    <Button size="sm" onClick={() => setPanel(true)}>
      Projects
    </Button>
  ) : null;
  const filters = (
    <>
      {be.has("list_projects") && (
        <label className="cal-check">
          Projects only{" "}
          <select aria-label="Projects only" value={projectFilter} onChange={(e) => setProjectFilter(e.target.value)}>
            <option value="">All projects</option>
            {offered.map((p) => (
              <option key={p.id} value={p.id}>
                {plainName(p.name)}
              </option>
            ))}
          </select>
        </label>
      )}
      {tags.map((t) => {
        const on = tagFilter.includes(t.id);
        const c = safeColour(t.colour);
        return (
          <button
            key={t.id}
            type="button"
            className="project-tag-chip"
            aria-pressed={on}
            style={{ borderColor: c, background: on ? c : "transparent", color: on ? "#fff" : c }}
            onClick={() => setTagFilter((f) => (on ? f.filter((x) => x !== t.id) : [...f, t.id]))}
          >
            <Name text={t.name} />
          </button>
        );
      })}
      {be.has("list_tags") && (
        <Button size="sm" variant="ghost" onClick={() => setTagsOpen(true)}>
          Manage tags
        </Button>
      )}
    </>
  );
  const banner =
    offer === "wind" ? (
      <div className="plan-banner" data-testid="planner-banner">
        <div>
          <strong>Winding down?</strong> <span className="cal-muted">Close out the day - celebrate, tidy loose ends, clear your head.</span>
        </div>
        <Button size="sm" variant="primary" onClick={() => setPlanner("wind")}>
          Wind down
        </Button>
      </div>
    ) : offer === "plan" ? (
      <div className="plan-banner" data-testid="planner-banner">
        <div>
          <strong>Ready to plan your day?</strong> <span className="cal-muted">Pull in what matters and keep today realistic.</span>
        </div>
        <Button size="sm" variant="primary" onClick={() => setPlanner("plan")}>
          Plan my day
        </Button>
      </div>
    ) : null;
  const overlays = (
    <>
      {panel && (
        <ProjectsPanel
          be={be}
          workspaceId={workspaceId}
          global={workspaceId === null}
          workspaces={workspaces.filter((w) => !w.archivedAt)}
          onClose={() => {
            setPanel(false);
            readProjects();
          }}
        />
      )}
      <TagsDialog open={tagsOpen} onClose={() => setTagsOpen(false)} be={be} />
      {planner === "plan" && <MorningPlan be={be} workspaceId={null} onClose={() => closePlanner(true)} />}
      {planner === "wind" && <WindDown be={be} workspaceId={null} onClose={() => closePlanner(true)} />}
    </>
  );
  return { tags, projects, projectColour, passes, toolbarButton, filters, banner, overlays };
}
