// The workspace toolbar's timer: what is being recorded, pause and resume, the Task and
// Project pickers, the reminder about non-chargeable time and the questions about
// unrecorded and unattended time.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/index";
import { whenShown } from "../../ui/shown";
import { call, has, on } from "../../model/browsing/backend";
import { stripErrorPrefix } from "../../model/session/errors";
import {
  DriftWatch,
  FAILURE_TOAST_MS,
  NonChargeableReminder,
  OFFER_FAILED,
  QUESTION_FAILED,
  SUCCESS_TOAST_MS,
  isUnattended,
  keepShownStatus,
  nextPrompt,
  offerCard,
  offerDuration,
  readCategories,
  readPrompts,
  readStatus,
  reminderText,
  showsRates,
  todayText,
  unattendedCard,
  unattendedToast,
  type Category,
  type IntegrityPrompt,
  type TimerStatus,
} from "./timer";
import "./timetrack.css";
import { Name, plainName } from "../../ui/Name";

interface Project {
  id: string;
  name: string;
}

function readProjects(raw: unknown, ws: string): Project[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((p) => p && typeof p === "object" && typeof p.id === "string" && (p.workspaceId === undefined || p.workspaceId === ws) && p.archived !== true)
    .map((p) => ({ id: p.id as string, name: typeof p.name === "string" ? p.name : "" }));
}

export interface ToolbarTimerProps {
  ws: string;
  workspaceName: string;
  activeUrl: string | null;
  // The toolbar covers the page while a picker or card is open; a card names where it is
  // drawn, and only there does it take the pointer from the page.
  onOverlay(name: string, open: boolean, area?: { x: number; y: number; width: number; height: number } | null): void;
  // Where the page begins under the toolbar's rows: the cards sit over the page, never over
  // the address field (the rows' height changes with the bookmarks bar and the window).
  pageTop?: number;
}

type Toast = { text: string; ms: number } | null;

export function ToolbarTimer({ ws, workspaceName, activeUrl, onOverlay, pageTop }: ToolbarTimerProps) {
  const [status, setStatus] = useState<TimerStatus | null>(null);
  // Kept as the text it shows: a tick within the same minute draws nothing again.
  const [today, setTodayText] = useState(() => todayText(0));
  const [cats, setCats] = useState<Category[]>([]);
  const catsRef = useRef<Category[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [menu, setMenu] = useState<"task" | "project" | null>(null);
  // The pickers open as fixed layers under their button: the toolbar row clips its overflow.
  const [menuAt, setMenuAt] = useState<{ left: number; top: number }>({ left: 0, top: 0 });
  const toggle = (which: "task" | "project", e: { currentTarget: HTMLElement }) => {
    const r = e.currentTarget.getBoundingClientRect();
    setMenuAt({ left: Math.max(4, Math.min(r.left, window.innerWidth - 324)), top: r.bottom + 4 });
    setMenu(menu === which ? null : which);
  };
  const [reminder, setReminder] = useState<string | null>(null);
  const [question, setQuestion] = useState<IntegrityPrompt | null>(null);
  const questionRef = useRef<IntegrityPrompt | null>(null);
  const [task, setTask] = useState<string>("");
  const [busy, setBusy] = useState(false);
  const [toast, setToast] = useState<Toast>(null);
  const reminderRef = useRef<NonChargeableReminder | null>(null);
  if (!reminderRef.current) reminderRef.current = new NonChargeableReminder(setReminder, ws);
  const driftRef = useRef<DriftWatch | null>(null);
  if (!driftRef.current) driftRef.current = new DriftWatch((shown, recorded) => void call("timer_report_drift", { workspaceId: ws, shownSeconds: shown, recordedSeconds: recorded }));
  // Each time shown goes past the drift watch, which needs the seconds the text leaves out.
  const setToday = useCallback((seconds: number) => {
    setTodayText(todayText(seconds));
    driftRef.current!.shown(seconds, new Date());
  }, []);

  const take = useCallback((raw: unknown) => {
    const s = readStatus(raw);
    if (!s) return;
    setStatus((was) => keepShownStatus(was, s));
    reminderRef.current!.status(s, catsRef.current);
    if (s.workspaceId === ws) setToday(s.todaySeconds);
  }, [ws, setToday]);

  // Entering the workspace when the toolbar shows, not while it is made ahead out of sight
  // (a pointer resting on the workspace's card on home): that would start its timer for a
  // window nobody opened. The category list is fetched once for the view (a failed fetch is
  // an empty list).
  useEffect(() => {
    void call<unknown>("list_categories", { workspaceId: ws }).then((c) => {
      catsRef.current = readCategories(c);
      setCats(catsRef.current);
    });
    const stops = [
      has("timer_enter_workspace") ? whenShown(() => void call<unknown>("timer_enter_workspace", { workspaceId: ws }).then(take)) : () => {},
      on<unknown>("timer-status", take),
      on<{ workspaceId?: unknown; seconds?: unknown }>("time-today-changed", (p) => {
        if (p && p.workspaceId === ws && typeof p.seconds === "number") setToday(p.seconds);
      }),
      on<unknown>("categories-changed", () => void call<unknown>("list_categories", { workspaceId: ws }).then((c) => {
        if (c === undefined) return;
        catsRef.current = readCategories(c);
        setCats(catsRef.current);
      })),
    ];
    return () => {
      stops.forEach((s) => s());
      reminderRef.current?.dispose();
    };
  }, [ws, take, setToday]);

  // Admin time follows the billing-rates page in the active tab.
  const onRates = showsRates(activeUrl);
  const wasOnRates = useRef(false);
  useEffect(() => {
    if (onRates === wasOnRates.current) return;
    wasOnRates.current = onRates;
    void call<unknown>(onRates ? "timer_switch_to_admin" : "timer_revert_from_admin").then(take);
  }, [onRates, take]);

  // The questions: the pending list on mount and on focus, offers as they come, and
  // answers given elsewhere.
  const show = (p: IntegrityPrompt | null) => {
    questionRef.current = p;
    setQuestion(p);
    setTask(p?.categoryId ?? "");
  };
  // An offer that arrives while the pending list is being read is newer than that list:
  // its answer must not take the offer's card away.
  const offers = useRef(0);
  const loadPending = useCallback(() => {
    const asked = offers.current;
    void call<unknown>("timer_integrity_pending", { workspaceId: ws }).then((raw) => {
      if (raw === undefined) return;
      const next = nextPrompt(readPrompts(raw), questionRef.current);
      if (offers.current !== asked && questionRef.current && next?.id !== questionRef.current.id) return;
      show(next);
    });
  }, [ws]);
  useEffect(() => {
    loadPending();
    window.addEventListener("focus", loadPending);
    const stops = [
      on<Record<string, unknown>>("timer-integrity", (p) => {
        if (!p || p.offer !== true || p.workspaceId !== ws) return;
        const [q] = readPrompts([p]);
        if (!q) return;
        offers.current += 1;
        show(q);
      }),
      on<{ id?: unknown }>("timer-integrity-answered", (p) => {
        if (p && questionRef.current && p.id === questionRef.current.id) show(null);
      }),
    ];
    return () => {
      window.removeEventListener("focus", loadPending);
      stops.forEach((s) => s());
    };
  }, [ws, loadPending]);

  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast(null), toast.ms);
    return () => clearTimeout(t);
  }, [toast]);

  const cardOpen = question !== null || reminder !== null || toast !== null;
  useEffect(() => onOverlay("timer-menu", menu !== null), [menu, onOverlay]);
  // A question comes unasked, often while the user types in the page: it covers only
  // itself, so a click back into the page's field still reaches that field.
  const cardsRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = cardsRef.current;
    const tell = () => {
      const r = el?.getBoundingClientRect();
      onOverlay("timer-card", cardOpen, r ? { x: r.left, y: r.top, width: r.width, height: r.height } : null);
    };
    tell();
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(tell);
    watch.observe(el);
    window.addEventListener("resize", tell);
    return () => {
      watch.disconnect();
      window.removeEventListener("resize", tell);
    };
  }, [cardOpen, question, reminder, toast, pageTop, onOverlay]);

  // A timer started on a project elsewhere (a task, another window) names it before the
  // picker has ever been opened.
  const shownProject = status !== null && status.workspaceId === ws ? status.projectId : null;
  useEffect(() => {
    if (!shownProject || !has("list_projects") || projects.some((p) => p.id === shownProject)) return;
    void call<unknown>("list_projects", { workspaceId: ws }).then((p) => p !== undefined && setProjects(readProjects(p, ws)));
  }, [shownProject, ws]); // eslint-disable-line react-hooks/exhaustive-deps

  // A Task is chosen for this window's workspace: with the timer paused in another one (this
  // toolbar then reads "Paused"), the timer first comes here, else the choice would resume
  // recording there under this workspace's Task.
  const chooseTask = async (categoryId: string) => {
    if (status?.workspaceId !== ws && has("timer_enter_workspace")) {
      const entered = await call<unknown>("timer_enter_workspace", { workspaceId: ws });
      if (entered === undefined) return;
      take(entered);
    }
    take(await call<unknown>("timer_switch_category", { categoryId }));
  };

  const openProjects = (e: { currentTarget: HTMLElement }) => {
    toggle("project", e);
    void call<unknown>("list_projects", { workspaceId: ws }).then((p) => setProjects(readProjects(p, ws)));
  };

  const answerOffer = async (p: IntegrityPrompt, accept: boolean) => {
    setBusy(true);
    try {
      const done = await invoke<boolean>("timer_integrity_answer", { id: p.id, accept });
      show(null);
      if (accept && done === true) setToast({ text: `Added ${offerDuration(p.seconds)} to your timesheet.`, ms: SUCCESS_TOAST_MS });
      loadPending();
    } catch (e) {
      setToast({ text: stripErrorPrefix(String(e)) || OFFER_FAILED, ms: FAILURE_TOAST_MS });
    } finally {
      setBusy(false);
    }
  };

  const answerUnattended = async (p: IntegrityPrompt, action: string) => {
    setBusy(true);
    const withTask = action === "keep" || action === "restore";
    try {
      const n = await invoke<number>("timer_unattended_answer", { id: p.id, action, categoryId: withTask && task !== "" ? task : null });
      show(null);
      const chosen = cats.find((c) => c.id === task)?.name ?? null;
      const text = unattendedToast(action, typeof n === "number" ? n : 0, p.seconds, chosen);
      if (text) setToast({ text, ms: SUCCESS_TOAST_MS });
      loadPending();
    } catch (e) {
      setToast({ text: stripErrorPrefix(String(e)) || QUESTION_FAILED, ms: FAILURE_TOAST_MS });
    } finally {
      setBusy(false);
    }
  };

  if (!has("timer_status")) return null;
  const mine = status !== null && status.workspaceId === ws;
  const recording = mine && status.tracking && !status.paused;
  const category = mine ? cats.find((c) => c.id === status.categoryId) : undefined;
  const project = mine && status.projectId ? projects.find((p) => p.id === status.projectId) : undefined;

  return (
    <div className="tt-toolbar" data-testid="toolbar-timer">
      <span className={"tt-dot" + (recording ? " is-on" : "")} aria-hidden="true" title={recording ? "Recording" : "Paused"} />
      <span className="visually-hidden" data-testid="timer-state">{recording ? "Recording" : "Paused"}</span>
      <span className="tt-today" data-testid="timer-today" title="Recorded in this workspace today">{today}</span>
      {mine && recording && has("timer_pause") && (
        <button type="button" className="chrome-btn" title="Pause" aria-label="Pause" data-testid="timer-pause" onClick={() => void call<unknown>("timer_pause").then(take)}>
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path d="M5.5 3.5v9M10.5 3.5v9" stroke="currentColor" strokeWidth="2" strokeLinecap="round" /></svg>
        </button>
      )}
      {!recording && (has("timer_resume") || has("timer_enter_workspace")) && (
        <button
          type="button"
          className="chrome-btn"
          title="Resume"
          aria-label="Resume"
          data-testid="timer-resume"
          onClick={() => void call<unknown>(mine ? "timer_resume" : "timer_enter_workspace", mine ? {} : { workspaceId: ws }).then(take)}
        >
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path d="M5 3.5v9l7-4.5z" fill="currentColor" /></svg>
        </button>
      )}
      {has("timer_switch_category") && (
        <button type="button" className={"chrome-text-btn tt-pick" + (menu === "task" ? " is-open" : "")} aria-haspopup="menu" aria-expanded={menu === "task"} title={category ? `Task: ${plainName(category.name)}` : "Task"} data-testid="task-picker" onClick={(e) => toggle("task", e)}>
          <Name text={category?.name ?? "Task"} />
        </button>
      )}
      {has("timer_set_project") && has("list_projects") && (
        <button type="button" className={"chrome-text-btn tt-pick" + (menu === "project" ? " is-open" : "")} aria-haspopup="menu" aria-expanded={menu === "project"} title={project ? `Project: ${plainName(project.name)}` : "Project"} data-testid="project-picker" onClick={openProjects}>
          <Name text={project?.name ?? "Project"} />
        </button>
      )}
      {menu && <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setMenu(null)} />}
      {menu === "task" && (
        <div className="tab-menu tt-menu" role="menu" aria-label="Task" style={menuAt}>
          {cats.map((c) => (
            <button
              key={c.id}
              type="button"
              role="menuitemradio"
              aria-checked={category?.id === c.id}
              className="menu-item"
              onClick={() => {
                setMenu(null);
                void chooseTask(c.id);
              }}
            >
              <Name text={c.name} />
              {!c.chargeable && <span className="tt-muted">Non-chargeable</span>}
            </button>
          ))}
          {has("open_category_manager") && (
            <>
              <div className="tt-menu-sep" />
              <button type="button" role="menuitem" className="menu-item" onClick={() => { setMenu(null); void call("open_category_manager", { workspaceId: ws }); }}>
                Manage categories
              </button>
            </>
          )}
        </div>
      )}
      {menu === "project" && (
        <div className="tab-menu tt-menu" role="menu" aria-label="Project" style={menuAt}>
          <button type="button" role="menuitemradio" aria-checked={!status?.projectId} className="menu-item" onClick={() => { setMenu(null); void call<unknown>("timer_set_project", { projectId: null }).then(take); }}>
            No project
          </button>
          {projects.map((p) => (
            <button key={p.id} type="button" role="menuitemradio" aria-checked={status?.projectId === p.id} className="menu-item" onClick={() => { setMenu(null); void call<unknown>("timer_set_project", { projectId: p.id }).then(take); }}>
              <Name text={p.name} />
            </button>
          ))}
          {has("create_tab") && (
            <>
              <div className="tt-menu-sep" />
              <button type="button" role="menuitem" className="menu-item" onClick={() => { setMenu(null); void call("create_tab", { workspaceId: ws, url: "zorvane://projects?new=1" }); }}>
                Create Project
              </button>
            </>
          )}
        </div>
      )}
      {(question || reminder || toast) && (
        <div className="tt-cards" ref={cardsRef} style={pageTop ? { top: pageTop + 8 } : undefined}>
          {question && !isUnattended(question.kind) && <OfferCardView p={question} workspaceName={workspaceName} busy={busy} onAnswer={(a) => void answerOffer(question, a)} />}
          {question && isUnattended(question.kind) && (
            <UnattendedCardView p={question} cats={cats} task={task} onTask={setTask} busy={busy} onAnswer={(a) => void answerUnattended(question, a)} />
          )}
          {reminder && !question && (
            <div className="tt-card tt-reminder" role="status" data-testid="timer-reminder">
              <span>{reminderText(reminder, "toolbar")}</span>
              <button type="button" className="btn btn-secondary btn-sm" onClick={() => reminderRef.current!.dismiss()}>Dismiss</button>
            </div>
          )}
          {toast && <div className="tt-card tt-toast" role="status" data-testid="timer-toast">{plainName(toast.text)}</div>}
        </div>
      )}
    </div>
  );
}

function OfferCardView({ p, workspaceName, busy, onAnswer }: { p: IntegrityPrompt; workspaceName: string; busy: boolean; onAnswer(accept: boolean): void }) {
  const c = offerCard(p, workspaceName);
  return (
    <div className="tt-card" role="alertdialog" aria-label="Unrecorded time" data-testid="offer-card">
      <strong>{plainName(c.heading)}</strong>
      <p>{plainName(c.body)}</p>
      <p className="tt-muted">{plainName(c.footer)}</p>
      <div className="tt-card-actions">
        <button type="button" className="btn btn-primary btn-sm" disabled={busy} onClick={() => onAnswer(true)}>{c.accept}</button>
        <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={() => onAnswer(false)}>{c.decline}</button>
      </div>
    </div>
  );
}

function UnattendedCardView(props: { p: IntegrityPrompt; cats: Category[]; task: string; onTask(id: string): void; busy: boolean; onAnswer(action: string): void }) {
  const { p, cats, task, onTask, busy, onAnswer } = props;
  const c = unattendedCard(p, new Date());
  const listed = p.categoryId !== null && cats.some((x) => x.id === p.categoryId);
  return (
    <div className="tt-card" role="alertdialog" aria-label="Unattended time" data-testid="unattended-card">
      <p>{plainName(c.line)}</p>
      <p>{plainName(c.question)}</p>
      <select className="tt-select" title="The Task this time belongs under" aria-label="The Task this time belongs under" value={task} onChange={(e) => onTask(e.target.value)}>
        {!listed && <option value={p.categoryId ?? ""}>Same Task</option>}
        {cats.map((x) => (
          <option key={x.id} value={x.id}>{plainName(x.name)}</option>
        ))}
      </select>
      <div className="tt-card-actions">
        <button type="button" className="btn btn-primary btn-sm" disabled={busy} onClick={() => onAnswer(c.yes.action)}>{c.yes.label}</button>
        <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={() => onAnswer(c.no.action)}>{c.no.label}</button>
      </div>
    </div>
  );
}
