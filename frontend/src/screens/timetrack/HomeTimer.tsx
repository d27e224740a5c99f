// The main window's timer in the home header: the recorded workspace's status, pause and
// resume, today's total, the Task picker and the reminder about non-chargeable time.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, has, on } from "../../model/browsing/backend";
import { NonChargeableReminder, keepShownStatus, readCategories, readStatus, reminderText, todayText, type Category, type TimerStatus } from "./timer";
import "./timetrack.css";
import { Name } from "../../ui/Name";

export function HomeTimer() {
  const [status, setStatus] = useState<TimerStatus | null>(null);
  const statusRef = useRef<TimerStatus | null>(null);
  // Kept as the text it shows: a tick within the same minute draws nothing again.
  const [today, setToday] = useState(() => todayText(0));
  const [reminder, setReminder] = useState<string | null>(null);
  const [picker, setPicker] = useState(false);
  // The category list per workspace, fetched once while the view is open.
  const lists = useRef(new Map<string, Category[]>());
  const [cats, setCats] = useState<Category[]>([]);
  const reminderRef = useRef<NonChargeableReminder | null>(null);
  if (!reminderRef.current) reminderRef.current = new NonChargeableReminder(setReminder);

  const categoriesOf = useCallback(async (ws: string): Promise<Category[]> => {
    const known = lists.current.get(ws);
    if (known) return known;
    const list = readCategories(await call<unknown>("list_categories", { workspaceId: ws }));
    lists.current.set(ws, list);
    return list;
  }, []);

  const take = useCallback((raw: unknown) => {
    const s = readStatus(raw);
    if (!s) return;
    statusRef.current = s;
    setStatus((was) => keepShownStatus(was, s));
    setToday(todayText(s.todaySeconds));
    if (!s.workspaceId) return reminderRef.current!.status(s, []);
    void categoriesOf(s.workspaceId).then((list) => {
      setCats(list);
      reminderRef.current!.status(s, list);
    });
  }, [categoriesOf]);

  useEffect(() => {
    void call<unknown>("timer_status").then(take);
    const stops = [
      on<unknown>("timer-status", take),
      on<{ workspaceId?: unknown; seconds?: unknown }>("time-today-changed", (p) => {
        const s = statusRef.current;
        if (s && p && p.workspaceId === s.workspaceId && typeof p.seconds === "number") setToday(todayText(p.seconds));
      }),
      on<unknown>("categories-changed", () => {
        lists.current.clear();
        const ws = statusRef.current?.workspaceId;
        if (ws) void categoriesOf(ws).then(setCats);
      }),
    ];
    return () => {
      stops.forEach((s) => s());
      reminderRef.current?.dispose();
    };
  }, [take, categoriesOf]);

  if (!has("timer_status") || !status?.workspaceId) return null;
  const ws = status.workspaceId;
  const recording = status.tracking && !status.paused;
  const category = cats.find((c) => c.id === status.categoryId);
  return (
    <div className="tt-home" data-testid="home-timer" data-no-picture>
      <span className={"tt-dot" + (recording ? " is-on" : "")} aria-hidden="true" />
      <span className="tt-today" title="Recorded in this workspace today">{today}</span>
      {recording ? (
        <button type="button" className="tt-home-btn" title="Pause" aria-label="Pause" onClick={() => void call<unknown>("timer_pause").then(take)}>
          <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true"><path d="M5.5 3.5v9M10.5 3.5v9" stroke="currentColor" strokeWidth="2" strokeLinecap="round" /></svg>
        </button>
      ) : (
        <button type="button" className="tt-home-btn" title="Resume" aria-label="Resume" onClick={() => void call<unknown>("timer_resume").then(take)}>
          <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true"><path d="M5 3.5v9l7-4.5z" fill="currentColor" /></svg>
        </button>
      )}
      <button type="button" className="tt-home-btn" aria-haspopup="menu" aria-expanded={picker} title="Task" data-testid="home-task" onClick={() => setPicker((o) => !o)}>
        <Name className="tt-home-task" text={category?.name ?? "Choose a Task"} />
      </button>
      {picker && (
        <TaskPicker
          ws={ws}
          current={status.categoryId}
          categories={cats}
          onClose={() => setPicker(false)}
          onPick={(id) => {
            setPicker(false);
            void call<unknown>("timer_switch_category", { categoryId: id }).then(take);
          }}
          onCreated={() => {
            lists.current.delete(ws);
            void categoriesOf(ws).then(setCats);
          }}
        />
      )}
      {reminder && (
        <div className="tt-card tt-home-reminder tt-reminder" role="status" data-testid="home-reminder">
          <span>{reminderText(reminder, "main")}</span>
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => reminderRef.current!.dismiss()}>Dismiss</button>
        </div>
      )}
    </div>
  );
}

// The main window's Task picker: lists the workspace's Tasks, marks and sets its default,
// creates a Task and opens the category manager.
export function TaskPicker(props: {
  ws: string;
  current: string | null;
  categories: readonly Category[];
  onPick(id: string): void;
  onClose(): void;
  onCreated(): void;
}) {
  const { ws, current, categories, onPick, onClose, onCreated } = props;
  const [def, setDef] = useState<string | null>(null);
  const [name, setName] = useState("");
  useEffect(() => {
    void call<string | null>("get_default_category", { workspaceId: ws }).then((d) => setDef(typeof d === "string" && d !== "" ? d : null));
  }, [ws]);
  const create = async () => {
    const n = name.trim();
    if (!n) return;
    const made = await call<{ id?: string }>("create_category", { workspaceId: ws, name: n, chargeable: true, global: false });
    if (!made) return;
    setName("");
    onCreated();
  };
  return (
    <>
      <div className="tt-layer" onMouseDown={onClose} />
      <div className="tt-popover" role="menu" aria-label="Task" data-testid="task-picker-menu">
        {categories.map((c) => (
          <div key={c.id} style={{ display: "flex", alignItems: "center" }}>
            <button type="button" role="menuitemradio" aria-checked={c.id === current} className="menu-item" onClick={() => onPick(c.id)}>
              <Name text={c.name} />
              {c.id === current && <span aria-hidden="true">✓</span>}
            </button>
            {has("set_default_category") && (
              <button
                type="button"
                className="tt-home-btn tt-star"
                title={def === c.id ? "Default Task for this Workspace" : "Make this the Workspace's default Task"}
                aria-pressed={def === c.id}
                onClick={() => {
                  const next = def === c.id ? null : c.id;
                  void call("set_default_category", { workspaceId: ws, categoryId: next }).then((r) => r !== undefined && setDef(next));
                }}
              >
                {def === c.id ? "★" : "☆"}
              </button>
            )}
          </div>
        ))}
        {has("create_category") && (
          <div className="tt-popover-row">
            <input className="input input-sm" placeholder="New category name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void create()} />
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => void create()}>Add</button>
          </div>
        )}
        {has("open_category_manager") && (
          <button type="button" role="menuitem" className="menu-item" onClick={() => { onClose(); void call("open_category_manager", { workspaceId: ws }); }}>
            Manage categories
          </button>
        )}
      </div>
    </>
  );
}
