// One project's board: columns side by side with the task cards under them, moved by
// dragging with the pointer. Shown full-window from the calendar's projects panel and
// embedded in a project's page of the projects view.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { useShell } from "../../model/session/shell";
import { liveBackend } from "../../bridge/backend";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { Menu } from "../../ui/Menu";
import { WritebackPrompt } from "../../ui/WritebackPrompt";
import type { CalendarEntry } from "../../model/calendar/logic";
import { useWritebackConsent } from "../../model/extcal/writeback";
import {
  DONE_GREEN,
  MILESTONE_COLOUR,
  NO_FILTERS,
  PRIORITY_NAMES,
  PROJECT_STATUSES,
  boardReadOnly,
  buildColumns,
  celebrates,
  dotOf,
  dropSortOrder,
  dueSoon as isDueSoon,
  filtersSet,
  keepUnchanged,
  overdueDays,
  overdueTitle,
  pastThreshold,
  priorityColour,
  progress,
  projectInput,
  reorderedIds,
  safeColour,
  shortDate,
  statusOf,
  type BoardFilters,
  type BoardStatus,
  type Column,
  type ProjectBoard,
  type Tag,
} from "../../model/projects/logic";
import { Confetti } from "./Celebrations";
import "./projects.css";
import { Name, plainName } from "../../ui/Name";

export interface BoardProps {
  projectId: string;
  onBack?(): void;
  onClose?(): void;
  onEditProject?(): void;
  embedded?: boolean;
  onAddTask?(statusId: string): void;
  onOpenCard?(card: CalendarEntry): void;
  initialSearch?: string;
  be?: Backend;
}

interface Drag {
  kind: "card" | "column";
  id: string;
  x: number;
  y: number;
  moved: boolean;
  label: string;
  colour: string;
  from: string | null;
}

interface Member {
  accountId: string;
  name?: string | null;
  email?: string | null;
  status?: string | null;
}

const nowUnix = () => Math.floor(Date.now() / 1000);

// A click opens its card once this long has passed without a second click, so that a
// double click opens it as well and its second press never lands on the editor just
// opened over the card.
export const CARD_OPEN_DELAY_MS = 250;

export function Board({ projectId, onBack, onClose, onEditProject, embedded = false, onAddTask, onOpenCard, initialSearch, be = liveBackend }: BoardProps) {
  const { account } = useShell();
  const me = account?.accountId ?? null;
  const [board, setBoard] = useState<ProjectBoard | null>(null);
  const [loading, setLoading] = useState(true);
  const [filters, setFilters] = useState<BoardFilters>({ ...NO_FILTERS, search: initialSearch ?? "" });
  const [memberships, setMemberships] = useState<{ workspaceId: string; role?: string | null; permissions?: unknown }[] | null>(null);
  const [members, setMembers] = useState<Member[]>([]);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<CalendarEntry | null>(null);
  const [notEmpty, setNotEmpty] = useState(false);
  const [nameDialog, setNameDialog] = useState<{ mode: "new" } | { mode: "rename"; status: BoardStatus } | null>(null);
  const [confetti, setConfetti] = useState(0);
  const [adding, setAdding] = useState<string | null>(null);
  const [addText, setAddText] = useState("");
  const dragRef = useRef<Drag | null>(null);
  const floatRef = useRef<HTMLDivElement | null>(null);
  // The release of a drag is followed by a click; that click opens nothing.
  const justDragged = useRef(false);
  const openTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [tags, setTags] = useState<ReadonlyMap<string, Tag>>(new Map());

  const reload = useCallback(async () => {
    try {
      const next = await be.invoke<ProjectBoard>("list_board", { projectId });
      setBoard((prev) => keepUnchanged(prev, next));
    } catch {
      // The last board read stays shown.
    }
    setLoading(false);
  }, [be, projectId]);

  useEffect(() => {
    void reload();
  }, [reload]);
  useEffect(() => {
    if (!be.has("list_tags")) return;
    const read = () =>
      void be.invoke<Tag[]>("list_tags").then(
        (list) => setTags(new Map((Array.isArray(list) ? list : []).map((t) => [t.id, t]))),
        () => {},
      );
    read();
    if (!bridgeAvailable()) return;
    return listen("calendar-tags-changed", read);
  }, [be]);
  useEffect(() => () => {
    if (openTimer.current) clearTimeout(openTimer.current);
  }, []);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const offs = [listen("calendar-changed", () => void reload()), listen("sync-applied", () => void reload())];
    return () => offs.forEach((off) => off());
  }, [reload]);
  useEffect(() => {
    if (!be.has("team_memberships")) return;
    void be.invoke<unknown>("team_memberships").then(
      (ms) => setMemberships(Array.isArray(ms) ? (ms as never) : null),
      () => setMemberships(null),
    );
  }, [be]);
  const workspaceId = board?.project.workspaceId ?? null;
  useEffect(() => {
    if (!workspaceId || !be.has("team_roster")) return setMembers([]);
    void be.invoke<{ activeMembers?: Member[]; members?: Member[] } | Member[]>("team_roster", { workspaceId }).then(
      (r) => setMembers((Array.isArray(r) ? r : r?.activeMembers ?? r?.members ?? []).filter((m) => m && (m.status ?? "active") === "active")),
      () => setMembers([]),
    );
  }, [be, workspaceId]);

  const readOnly = board ? boardReadOnly(board.project.workspaceId, memberships) : false;
  // The cards are judged (overdue, due soon) at the moment they were sorted into columns.
  const { columns, hidden, now } = useMemo(() => {
    const now = nowUnix();
    return { ...(board ? buildColumns(board, filters, me, now) : { columns: [] as Column[], hidden: 0 }), now };
  }, [board, filters, me]);

  // ---- dragging ----
  const press = (ev: ReactPointerEvent, d: Omit<Drag, "x" | "y" | "moved">) => {
    if (readOnly || ev.button !== 0) return;
    ev.stopPropagation();
    const start: Drag = { ...d, x: ev.clientX, y: ev.clientY, moved: false };
    dragRef.current = start;
    const grabbed = ev.currentTarget as Element;
    const columnAt = (x: number, y: number) => {
      const el = document.elementFromPoint(x, y)?.closest("[data-column-id]");
      return el ? (el as HTMLElement).dataset.columnId ?? null : null;
    };
    // No text is selected while dragging. Refusing the selection, rather than setting
    // user-select on the body, spares the whole page a style pass at the pick-up.
    const noSelect = (e: Event) => e.preventDefault();
    // The floating card follows the pointer by its transform alone, written here rather
    // than through a render, so that a move costs no render of the board. The column under
    // the pointer is looked up once a frame, however many moves arrive in it.
    let last = { x: start.x, y: start.y };
    let frame = 0;
    const lookUp = () => {
      frame = 0;
      if (dragRef.current?.moved) setOver(columnAt(last.x, last.y));
    };
    const move = (e: PointerEvent) => {
      const cur = dragRef.current;
      if (!cur) return;
      if (!cur.moved) {
        if (!pastThreshold(e.clientX - cur.x, e.clientY - cur.y)) return;
        cur.moved = true;
        window.getSelection()?.removeAllRanges();
        document.addEventListener("selectstart", noSelect);
        // Held by the grabbed element, the pointer no longer hovers the cards it crosses:
        // no enter and leave events, hit tests or hover styles along the way.
        try {
          grabbed.setPointerCapture?.(e.pointerId);
        } catch {
          // A pointer already gone; the move listeners still follow it.
        }
        setDrag({ ...cur });
      }
      last = { x: e.clientX, y: e.clientY };
      if (floatRef.current) floatRef.current.style.transform = `translate(${last.x + 8}px, ${last.y + 8}px)`;
      if (!frame) frame = requestAnimationFrame(lookUp);
    };
    const up = (e: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      document.removeEventListener("selectstart", noSelect);
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      const cur = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      setOver(null);
      if (!cur || !cur.moved) return;
      justDragged.current = true;
      setTimeout(() => (justDragged.current = false), 0);
      const target = columnAt(e.clientX, e.clientY);
      if (target) void drop(cur, target);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const drop = async (d: Drag, targetId: string) => {
    const target = columns.find((c) => c.status.id === targetId);
    if (!target) return;
    if (d.kind === "card") {
      if (!(await change("move_card", { entryId: d.id, statusId: targetId, sortOrder: dropSortOrder(target) }))) return;
      if (celebrates(d.from, target)) setConfetti((n) => n + 1);
      await reload();
      return;
    }
    const ids = reorderedIds(
      columns.map((c) => c.status.id),
      d.id,
      targetId,
    );
    if (!ids) return;
    if (!(await change("reorder_statuses", { orderedIds: ids }))) return;
    await reload();
  };

  // ---- changes ----
  // A refused change leaves the board as it was read; the board shows no command errors.
  // A card that came from a linked calendar asks before its delete also goes there.
  const consent = useWritebackConsent(be);
  const change = async (name: string, args: Record<string, unknown>): Promise<boolean> => {
    try {
      await be.invoke(name, args);
      return true;
    } catch {
      return false;
    }
  };
  const toggleDone = async (s: BoardStatus) => {
    if (readOnly) return;
    if (!(await change("update_status", { id: s.id, name: null, isDone: !s.isDone }))) return;
    await reload();
  };
  const deleteColumn = async (c: Column) => {
    if (c.cards.length > 0) return setNotEmpty(true);
    if (!(await change("delete_status", { id: c.status.id, reassignTo: null }))) return;
    await reload();
  };
  const submitName = async (name: string) => {
    const d = nameDialog;
    setNameDialog(null);
    if (!d || !board) return;
    if (d.mode === "rename" && name === d.status.name) return;
    const ok = d.mode === "new" ? await change("create_status", { projectId, name }) : await change("update_status", { id: d.status.id, name, isDone: null });
    if (ok) await reload();
  };
  const addInline = async (statusId: string) => {
    const title = addText.trim();
    if (!title || !board) {
      setAdding(null);
      return;
    }
    setAddText("");
    if (!(await change("create_entry", { input: { type: "task", title, workspaceId: board.project.workspaceId, projectId, statusId } }))) return;
    await reload();
  };
  const complete = async (c: CalendarEntry) => {
    if (readOnly || c.recurrenceRule) return;
    if (!(await change("complete_entry", { id: c.id, done: c.completedAt == null }))) return;
    await reload();
  };
  const removeCard = async (c: CalendarEntry) => {
    setPendingDelete(null);
    const removed = await consent.remove(c, () => be.invoke<unknown>("delete_entry", { id: c.id }).then(() => undefined)).catch(() => false);
    if (!removed) return;
    await reload();
  };
  const setStatus = async (value: string) => {
    if (!board || value === board.project.status) return;
    if (!(await change("update_project", { id: board.project.id, input: projectInput(board.project, { status: value }) }))) return;
    await reload();
  };

  // The cards' handlers stay the same functions from one render to the next and call the
  // latest of the board's own, so that the cards need not be drawn again for them.
  const latest = useRef({ press, complete, askDelete: setPendingDelete, open: onOpenCard });
  latest.current = { press, complete, askDelete: setPendingDelete, open: onOpenCard };
  const cardActions = useMemo<CardActions>(
    () => ({
      press: (ev, d) => latest.current.press(ev, d),
      click: (ev, c) => {
        // The card's own buttons answer for themselves; a drag's release opens nothing.
        if (justDragged.current || (ev.target as Element).closest("button, input, a")) return;
        if (openTimer.current) clearTimeout(openTimer.current);
        openTimer.current = null;
        if (ev.detail > 1) return;
        openTimer.current = setTimeout(() => {
          openTimer.current = null;
          latest.current.open?.(c);
        }, CARD_OPEN_DELAY_MS);
      },
      open: (c) => {
        if (openTimer.current) clearTimeout(openTimer.current);
        openTimer.current = null;
        if (!justDragged.current) latest.current.open?.(c);
      },
      complete: (c) => void latest.current.complete(c),
      askDelete: (c) => latest.current.askDelete(c),
    }),
    [],
  );

  if (loading && !board) return <div className="board-loading">Loading board…</div>;
  const project = board?.project;
  const prog = progress(board?.cards ?? []);
  const st = project ? statusOf(project.status) : undefined;
  const pill = (
    <span className="proj-pill" style={st ? { background: st.bg, color: st.fg } : undefined}>
      {st?.label ?? plainName(project?.status ?? "")}
    </span>
  );

  return (
    <div className={embedded ? "board is-embedded" : "board"} data-testid="board">
      {!embedded && project && (
        <header className="board-head">
          {onBack && (
            <Button size="sm" variant="ghost" onClick={onBack}>
              <span aria-hidden="true">‹ </span>Projects
            </Button>
          )}
          <span className="proj-badge" style={{ background: safeColour(project.colour) }} />
          <h2 className="board-title">
            <Name text={project.name} />
          </h2>
          {readOnly ? (
            pill
          ) : (
            <Menu
              trigger={
                <button type="button" className="proj-pill-btn" aria-label="Project status">
                  {pill}
                </button>
              }
              items={PROJECT_STATUSES.map((s) => ({ label: s.label, onSelect: () => void setStatus(s.value) }))}
            />
          )}
          <span className="board-progress">
            {prog.done} of {prog.total} done
            <span className="board-bar">
              <span style={{ width: `${prog.pct}%`, background: DONE_GREEN }} />
            </span>
          </span>
          {project.dueDate && <span className="cal-muted">Due {shortDate(project.dueDate)}</span>}
          {project.description && <Name className="board-desc" text={project.description} />}
          <span className="board-head-end">
            {readOnly && <span className="cal-tag">Read-only</span>}
            {onEditProject && !readOnly && (
              <Button size="sm" onClick={onEditProject}>
                Edit
              </Button>
            )}
            {!readOnly && (
              <Button size="sm" onClick={() => setNameDialog({ mode: "new" })}>
                <span aria-hidden="true">+ </span>Column
              </Button>
            )}
            {onClose && (
              <Button size="sm" variant="ghost" aria-label="Close" title="Close" onClick={onClose}>
                ✕
              </Button>
            )}
          </span>
        </header>
      )}
      {embedded && readOnly && <span className="cal-tag board-ro">Read-only</span>}
      {board && board.cards.length > 0 && (
        <div className="board-filters">
          <input
            className="cal-quick"
            placeholder="Search cards & notes"
            aria-label="Search cards & notes"
            value={filters.search}
            onChange={(e) => setFilters({ ...filters, search: e.target.value })}
          />
          <select aria-label="Priority" value={String(filters.priority)} onChange={(e) => setFilters({ ...filters, priority: e.target.value === "all" ? "all" : (Number(e.target.value) as 0 | 1 | 2) })}>
            <option value="all">All priorities</option>
            <option value="2">High</option>
            <option value="1">Normal</option>
            <option value="0">Low</option>
          </select>
          <select aria-label="Assignee" value={filters.assignee} onChange={(e) => setFilters({ ...filters, assignee: e.target.value })}>
            <option value="all">Everyone</option>
            <option value="me">Assigned to me</option>
            <option value="none">Unassigned</option>
            {members
              .filter((m) => m.accountId !== me)
              .map((m) => (
                <option key={m.accountId} value={m.accountId}>
                  {plainName(m.name || m.email || "")}
                </option>
              ))}
          </select>
          <select aria-label="Due" value={filters.due} onChange={(e) => setFilters({ ...filters, due: e.target.value as BoardFilters["due"] })}>
            <option value="any">Any due date</option>
            <option value="overdue">Overdue</option>
            <option value="soon">Due in 7 days</option>
          </select>
          {filtersSet(filters) && (
            <Button size="sm" onClick={() => setFilters(NO_FILTERS)}>
              Clear ({hidden} hidden)
            </Button>
          )}
        </div>
      )}
      <div className="board-columns">
        {columns.length === 0 && <p className="cal-muted board-none">No columns. Add one to start.</p>}
        {columns.map((col, i) => (
          <section
            key={col.status.id}
            className={["board-col", over === col.status.id && drag ? "is-over" : "", drag?.kind === "column" && drag.id === col.status.id ? "is-dragged" : ""].join(" ")}
            data-column-id={col.status.id}
            data-column={col.status.name}
          >
            <header
              className="board-col-head"
              title="Drag to reorder columns"
              onPointerDown={(ev) => press(ev, { kind: "column", id: col.status.id, label: col.status.name, colour: dotOf(col.status), from: null })}
            >
              <span className="cal-dot" style={{ background: dotOf(col.status) }} />
              <button
                type="button"
                className={col.status.isDone ? "board-done-toggle is-on" : "board-done-toggle"}
                title={col.status.isDone ? "Done column (completes tasks)" : "Mark as a done column"}
                aria-label={col.status.isDone ? "Done column (completes tasks)" : "Mark as a done column"}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => void toggleDone(col.status)}
                disabled={readOnly}
              >
                ✓
              </button>
              <strong className="board-col-name" title="Double-click to rename" onDoubleClick={() => !readOnly && setNameDialog({ mode: "rename", status: col.status })}>
                <Name text={col.status.name} />
              </strong>
              <span className="cal-muted board-count">{col.cards.length}</span>
              {!readOnly && (
                <button type="button" className="board-icon" title="Delete column" aria-label="Delete column" onPointerDown={(e) => e.stopPropagation()} onClick={() => void deleteColumn(col)}>
                  🗑
                </button>
              )}
              <span className="board-grip" aria-hidden="true">
                ⋮⋮
              </span>
            </header>
            <div className="board-cards">
              <Cards cards={col.cards} columnId={col.status.id} draggedId={drag?.kind === "card" && drag.from === col.status.id ? drag.id : null} now={now} me={me} readOnly={readOnly} tags={tags} on={cardActions} />
              {col.cards.length === 0 && <p className="cal-muted board-empty">{i === 0 ? "Add a task, or drag one in from another column" : "Drag tasks here from another column"}</p>}
            </div>
            {!readOnly &&
              (adding === col.status.id ? (
                <input
                  className="cal-quick"
                  autoFocus
                  placeholder="Task title, Enter to add…"
                  aria-label="Task title, Enter to add…"
                  value={addText}
                  onChange={(e) => setAddText(e.target.value)}
                  onBlur={() => void addInline(col.status.id)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void addInline(col.status.id);
                    if (e.key === "Escape") {
                      // The line's own Escape: the panel around the board stays.
                      e.preventDefault();
                      setAddText("");
                      setAdding(null);
                    }
                  }}
                />
              ) : (
                <button type="button" className="board-add" onClick={() => (onAddTask ? onAddTask(col.status.id) : setAdding(col.status.id))}>
                  <span aria-hidden="true">+ </span>Add task
                </button>
              ))}
          </section>
        ))}
        {embedded && !readOnly && board && (
          <button type="button" className="board-add-col" onClick={() => setNameDialog({ mode: "new" })}>
            <span aria-hidden="true">+ </span>Add column
          </button>
        )}
      </div>
      {/* There as long as the board can be dragged, and shown only while it is: putting it
          into the board at the pick-up would lay the whole board out again in that frame. */}
      {!readOnly && (
        <div ref={floatRef} className={drag ? "board-float is-shown" : "board-float"} aria-hidden={drag ? undefined : true} style={drag ? { borderLeftColor: drag.colour } : undefined}>
          {plainName(drag?.label ?? "")}
        </div>
      )}
      {confetti > 0 && <Confetti key={confetti} onDone={() => setConfetti(0)} />}
      <NameDialog state={nameDialog} onCancel={() => setNameDialog(null)} onSubmit={(n) => void submitName(n)} />
      <Dialog
        open={notEmpty}
        onOpenChange={setNotEmpty}
        title="Column not empty"
        size="sm"
        testId="column-not-empty"
        footer={
          <Button variant="primary" onClick={() => setNotEmpty(false)}>
            OK
          </Button>
        }
      >
        <p>Move or delete this column's cards first.</p>
      </Dialog>
      <ConfirmDialog
        open={pendingDelete !== null}
        onOpenChange={(o) => !o && setPendingDelete(null)}
        title="Delete task?"
        confirmLabel="Delete"
        confirmVariant="danger"
        onConfirm={() => pendingDelete && void removeCard(pendingDelete)}
      >
        <p>“{plainName(pendingDelete?.title ?? "")}” will be removed from this board and from the calendar.</p>
      </ConfirmDialog>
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

interface CardActions {
  press(ev: ReactPointerEvent, d: Omit<Drag, "x" | "y" | "moved">): void;
  click(ev: ReactMouseEvent, c: CalendarEntry): void;
  open(c: CalendarEntry): void;
  complete(c: CalendarEntry): void;
  askDelete(c: CalendarEntry): void;
}

// A column's cards, apart from the board so that a drag, which redraws the board at the
// pick-up and as the pointer enters another column, leaves the cards alone unless their
// own say changes.
const Cards = memo(function Cards({ cards, columnId, draggedId, now, me, readOnly, tags, on }: { cards: CalendarEntry[]; columnId: string; draggedId: string | null; now: number; me: string | null; readOnly: boolean; tags: ReadonlyMap<string, Tag>; on: CardActions }) {
  // A card is given what the time makes of it (overdue days, due soon) rather than the time
  // itself, so that a read a few seconds later does not draw every card again.
  return cards.map((c) => (
    <Card key={c.id} c={c} columnId={columnId} dragged={draggedId === c.id} od={overdueDays(c, now)} soon={isDueSoon(c, now)} me={me} readOnly={readOnly} tags={tags} on={on} />
  ));
});

// One card: picking it up or dropping it redraws that card alone in its column.
const Card = memo(function Card({ c, columnId, dragged, od, soon, me, readOnly, tags, on }: { c: CalendarEntry; columnId: string; dragged: boolean; od: number; soon: boolean; me: string | null; readOnly: boolean; tags: ReadonlyMap<string, Tag>; on: CardActions }) {
  const cardTags = (c.tagIds ?? []).flatMap((id) => tags.get(id) ?? []);
  const forYou = !!me && c.assigneeUserId === me && !!c.createdBy && c.createdBy !== me && c.completedAt == null;
  const showLine = c.dueUnix != null || c.estimateMinutes != null || c.priority !== 1;
  return (
    <article
      className={["board-card", c.completedAt != null ? "is-done" : "", dragged ? "is-dragged" : "", soon ? "is-soon" : ""].join(" ")}
      data-card={c.title}
      style={{ borderLeftColor: priorityColour(c.priority) }}
      onPointerDown={(ev) => on.press(ev, { kind: "card", id: c.id, label: c.title, colour: priorityColour(c.priority), from: columnId })}
      onClick={(ev) => on.click(ev, c)}
      onDoubleClick={() => on.open(c)}
    >
      <div className="board-card-top">
        {c.recurrenceRule ? (
          <span className="board-repeat" title="Repeats - each occurrence is completed on the calendar">
            ↻
          </span>
        ) : readOnly ? (
          <span className={c.completedAt != null ? "board-check is-on" : "board-check"} aria-hidden="true">
            {c.completedAt != null ? "✓" : ""}
          </span>
        ) : (
          <button
            type="button"
            className={c.completedAt != null ? "board-check is-on" : "board-check"}
            title={c.completedAt != null ? "Completed" : "Mark done"}
            aria-label={c.completedAt != null ? "Completed" : "Mark done"}
            onPointerDown={(e) => e.stopPropagation()}
            onClick={() => on.complete(c)}
          >
            {c.completedAt != null ? "✓" : ""}
          </button>
        )}
        {forYou && <span className="cal-tag">For you</span>}
        <Name className="board-card-title" text={c.title} />
        {od > 0 && (
          <span className="board-overdue" title={overdueTitle(od)}>
            {od}d
          </span>
        )}
        {c.isMilestone && (
          <span title="Milestone" style={{ color: MILESTONE_COLOUR }}>
            ◆
          </span>
        )}
        {!readOnly && (
          <button
            type="button"
            className="board-icon"
            title="Delete task (also removes it from the calendar)"
            aria-label="Delete task (also removes it from the calendar)"
            onPointerDown={(e) => e.stopPropagation()}
            onClick={() => on.askDelete(c)}
          >
            ✕
          </button>
        )}
      </div>
      {showLine && (
        <div className="board-card-line cal-muted">
          {c.priority !== 1 && <span style={{ color: priorityColour(c.priority) }}>{PRIORITY_NAMES[c.priority] ?? PRIORITY_NAMES[1]}</span>}
          {c.dueUnix != null && <span>{new Date(c.dueUnix * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" })}</span>}
          {c.estimateMinutes != null && <span>{c.estimateMinutes}m</span>}
        </div>
      )}
      {cardTags.length > 0 && (
        <div className="board-card-tags" data-testid="card-tags">
          {cardTags.map((t) => (
            <span key={t.id} className="board-tag">
              <span className="board-tag-dot" style={{ background: safeColour(t.colour) }} aria-hidden="true" />
              <Name text={t.name} />
            </span>
          ))}
        </div>
      )}
    </article>
  );
});

function NameDialog({ state, onCancel, onSubmit }: { state: { mode: "new" } | { mode: "rename"; status: BoardStatus } | null; onCancel(): void; onSubmit(name: string): void }) {
  const [text, setText] = useState("");
  useEffect(() => setText(state?.mode === "rename" ? state.status.name : ""), [state]);
  const name = text.trim();
  const submit = () => name && onSubmit(name);
  return (
    <Dialog
      open={state !== null}
      onOpenChange={(o) => !o && onCancel()}
      title={state?.mode === "rename" ? "Rename column" : "New column"}
      size="sm"
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!name} onClick={submit}>
            {state?.mode === "rename" ? "Save" : "Add column"}
          </Button>
        </>
      }
    >
      <input
        className="cal-quick board-name-input"
        autoFocus
        aria-label="Column name"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && submit()}
      />
    </Dialog>
  );
}
