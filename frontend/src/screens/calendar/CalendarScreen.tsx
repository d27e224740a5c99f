// The calendar: a month, week, day or list view of one workspace's entries (with its
// sub-workspaces) or of every calendar, with its editor, the series dialog, the due panel
// and the invitations. It keeps no calendar data of its own: every list is read again when
// the backend reports a change.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { useRefusal } from "../../model/session/refusals";
import { changedOver } from "../../model/changedOver";
import { useShell } from "../../model/session/shell";
import { useMemberships } from "../../model/teams/memberships";
import { liveBackend } from "../../bridge/backend";
import { Button } from "../../ui/Button";
import { WritebackPrompt } from "../../ui/WritebackPrompt";
import { changedFields, useWritebackConsent } from "../../model/extcal/writeback";
import { EntryEditor, SeriesScopeDialog } from "./EntryEditor";
import { CategoryFilter, ColourFilter, DayList, SendToChat, useCategories } from "./ScreenExtras";
import {
  HOUR_PX,
  MONTH_CHIPS,
  PALETTE,
  PRIORITY_COLOURS,
  PRIORITY_LABELS,
  TYPES,
  TYPE_LABELS,
  VIEWS,
  VIEW_KEY,
  atTime,
  blockMinutes,
  byDay,
  calendarReadOnly,
  dateOfUnix,
  dayKey,
  doubleBooked,
  draftFromEntry,
  draftToInput,
  dueSummary,
  entryColour as baseEntryColour,
  entryKey,
  heat,
  isImported,
  isSeries,
  seriesMark,
  isTimed,
  startOfEntry,
  layoutDay,
  newDraft,
  parseDay,
  scopeCall,
  step,
  storedView,
  timeOf,
  visibleWindow,
  windowTitle,
  type CalendarEntry,
  type EditScope,
  type EntryBrief,
  type EntryDraft,
  type EntryType,
  type ScopeMode,
  type ViewMode,
} from "../../model/calendar/logic";
import "./calendar.css";
import { useCalendarProjects } from "./CalendarProjects";
import { safeColour } from "../../model/projects/logic";
import { useToday } from "../../model/useToday";
import { useEscapeCloses } from "../../ui/panelWindow";
import { useMenuInWindow } from "../../model/files/useMenuInWindow";
import { ConnectDialog, LinkChip, LinkNotices } from "./ConnectDialog";
import { useExtcalLink } from "./extcal";
import { offersWholeOutlookSeries, outlookScopeCall } from "./outlookSeries";
import { Name, plainName } from "../../ui/Name";

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

interface Workspace {
  id: string;
  name: string;
  colour?: string;
  parentId?: string | null;
  archivedAt?: string | null;
}
interface ScopeAsk {
  mode: ScopeMode;
  draft: EntryDraft;
  input?: Record<string, unknown>;
  // A date of an Outlook series that may change as a whole at Outlook.
  outlook?: boolean;
}

export default function CalendarRoute() {
  return <CalendarScreen workspaceId={null} />;
}

// What the global view names as coming, each marked "Soon". Google and Outlook calendars
// are linked from each workspace's calendar settings already: not named as coming.
const COMING_SOON = ["Team capacity planning", "Gantt / timeline view"];

export function CalendarScreen({ workspaceId, be = liveBackend }: { workspaceId: string | null; be?: Backend }) {
  const { account } = useShell();
  // A workspace tab's calendar page has no shell of its own: the session says who is in.
  const [sessionMe, setSessionMe] = useState<string | null>(null);
  useEffect(() => {
    if (account || !be.has("sync_session")) return;
    void be.invoke<{ accountId?: unknown } | null>("sync_session").then((s) => setSessionMe(typeof s?.accountId === "string" ? s.accountId : null), () => {});
  }, [be, account]);
  const me = account?.accountId ?? sessionMe;
  const { list: memberships } = useMemberships(be, me);
  const [view, setView] = useState<ViewMode>(() => storedView(localStorage.getItem(VIEW_KEY)));
  const [anchor, setAnchor] = useState(() => new Date());
  const [entries, setEntries] = useState<CalendarEntry[]>([]);
  const [due, setDue] = useState<CalendarEntry[]>([]);
  const [invites, setInvites] = useState<EntryBrief[]>([]);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [types, setTypes] = useState<EntryType[]>([...TYPES]);
  const [editing, setEditing] = useState<EntryDraft | null>(null);
  const [scopeAsk, setScopeAsk] = useState<ScopeAsk | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [dueOpen, setDueOpen] = useState(false);
  const [quick, setQuick] = useState("");
  const [menu, setMenu] = useState<{ entry: CalendarEntry; x: number; y: number } | null>(null);
  const [heatOn, setHeatOn] = useState(false);
  const cp = useCalendarProjects(be, workspaceId, workspaces);
  const entryColour = (e: CalendarEntry) => baseEntryColour(e, cp.projectColour(e));
  const [colours, setColours] = useState<string[]>([]);
  const [category, setCategory] = useState<string | null>(null);
  const [dayList, setDayList] = useState<{ day: string; x: number; y: number } | null>(null);
  const categories = useCategories(be, workspaceId);
  const categoryName = (id: string | null) => (id ? categories.find((c) => c.id === id)?.name ?? null : null);
  useEffect(() => {
    if (!be.has("get_app_settings")) return;
    void be.invoke<Record<string, unknown>>("get_app_settings").then((s) => setHeatOn(s?.heatMapEnabled === true), () => {});
  }, [be]);
  // Sub-workspaces in a workspace's calendar: on unless turned off ("0") for that workspace.
  const [rollup, setRollup] = useState(true);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const rollupKey = workspaceId ? `cal_rollup_${workspaceId}` : null;
  useEffect(() => {
    if (!rollupKey || !be.has("account_pref_get")) return;
    void be.invoke<string | null>("account_pref_get", { key: rollupKey }).then((v) => setRollup(v !== "0"), () => {});
  }, [be, rollupKey]);
  const toggleRollup = () => {
    const next = !rollup;
    setRollup(next);
    if (rollupKey && be.has("account_pref_set")) void be.invoke("account_pref_set", { key: rollupKey, value: next ? "1" : "0" }).catch(() => {});
  };
  const win = useMemo(() => visibleWindow(view, anchor), [view, anchor]);
  const today = useToday();

  const readOnlyOf = useCallback(
    (ws: string | null) => ws !== null && calendarReadOnly((memberships ?? []).find((m) => m.workspaceId === ws)),
    [memberships],
  );
  const screenReadOnly = readOnlyOf(workspaceId);
  // A read-only calendar has no link to change.
  const link = useExtcalLink(be, screenReadOnly ? null : workspaceId, () => void reloadEntriesRef.current());
  // Dates of an Outlook series the user may change as a whole from here.
  const wholeSeries = (e: CalendarEntry) => offersWholeOutlookSeries(e, link.status?.accountEmail);
  // Changes of imported events ask before they also go to the provider.
  const consent = useWritebackConsent(be);
  // In a workspace's calendar everything follows that workspace's access.
  const lockedFor = (ws: string | null) => screenReadOnly || readOnlyOf(ws);

  const call = useCallback(
    async <T,>(name: string, args: Record<string, unknown>): Promise<T | undefined> => {
      try {
        return await be.invoke<T>(name, args);
      } catch (e) {
        setError(stripErrorPrefix(asText(e)));
        return undefined;
      }
    },
    [be],
  );

  const windowArgs = useMemo(
    () => ({ workspaceId, startUnix: win.startUnix, endUnix: win.endUnix, startDate: win.startDate, endDate: win.endDate, includeSubs: rollup }),
    [workspaceId, win, rollup],
  );
  const reloadEntries = useCallback(async () => {
    const args: Record<string, unknown> = { ...windowArgs };
    if (types.length < TYPES.length) args.types = types;
    if (category) args.categoryIds = [category];
    try {
      setEntries(await be.invoke<CalendarEntry[]>("list_entries", args));
    } catch {
      setEntries([]);
    }
    setDue(await be.invoke<CalendarEntry[]>("list_due_entries", { workspaceId }).catch(() => []));
  }, [be, workspaceId, windowArgs, types, category]);
  const reloadInvites = useCallback(async () => {
    if (!be.has("list_invites")) return;
    setInvites(await be.invoke<EntryBrief[]>("list_invites").catch(() => []));
  }, [be]);

  const reloadEntriesRef = useRef(reloadEntries);
  reloadEntriesRef.current = reloadEntries;
  useEffect(() => {
    void reloadEntries();
  }, [reloadEntries]);
  useEffect(() => {
    void reloadInvites();
    if (be.has("list_workspaces")) void be.invoke<Workspace[]>("list_workspaces").then(setWorkspaces, () => setWorkspaces([]));
  }, [be, reloadInvites]);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const offs = [
      listen("calendar-changed", () => void reloadEntries()),
      listen("sync-applied", () => void reloadEntries()),
      listen("calendar-invites-changed", () => void reloadInvites()),
    ];
    return () => offs.forEach((off) => off());
  }, [reloadEntries, reloadInvites]);

  const chooseView = (v: ViewMode) => {
    setView(v);
    localStorage.setItem(VIEW_KEY, v);
  };
  const toggleType = (t: EntryType) =>
    setTypes((now) => {
      const next = now.includes(t) ? now.filter((x) => x !== t) : [...now, t];
      return next.length === 0 ? [...TYPES] : next;
    });

  // Placement: hidden ghosts in the global view, faded in a workspace.
  const inviteIds = useMemo(() => new Set(invites.map((i) => i.id)), [invites]);
  const ghost = (e: CalendarEntry) => !!e.workspaceId && !!e.attendees && !!me && !e.attendees.includes(me);
  const shown = useMemo(
    () =>
      entries.filter(
        (e) =>
          !(workspaceId === null && ghost(e) && e.createdBy !== me) &&
          !(workspaceId === null && hidden.has(e.workspaceId ?? "")) &&
          cp.passes(e) &&
          (colours.length === 0 || colours.some((c) => c.toLowerCase() === entryColour(e).toLowerCase())),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [entries, workspaceId, me, hidden, cp.passes, colours],
  );
  const days = useMemo(() => byDay(shown), [shown]);
  // Only the time grids mark double bookings; the check is quadratic, so the month and list skip it.
  const booked = useMemo(() => (view === "week" || view === "day" ? doubleBooked(shown) : new Set<string>()), [shown, view]);
  const subCount = workspaceId ? workspaces.filter((w) => w.parentId === workspaceId && !w.archivedAt).length : 0;
  const wsName = (id: string | null) => (id === null ? "Personal" : workspaces.find((w) => w.id === id)?.name ?? "");

  // ---- writes ----
  // A save that fails says why inside the editor, which stays open with what was typed.
  useEffect(() => setSaveError(null), [editing]);
  const refusal = useRefusal(be, "calendar_entries", editing);
  const saveCall = async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    setSaveError(null);
    try {
      return await be.invoke<unknown>(name, args);
    } catch (e) {
      setSaveError(`Couldn't save - ${stripErrorPrefix(asText(e))}`);
      return undefined;
    }
  };
  // Sent at once: a refusal keeps the editor open with what was typed, and says why.
  const closeUnlessRefused = async (id: string | null, made: boolean) => {
    if (await refusal.heard(id, made)) setEditing(null);
  };
  // The entry as it stands now (a pull may have changed it while the editor stood open), read
  // as the screen reads it but without its filters, since the pull may have changed what they
  // pick by.
  const entryNow = async (opened: CalendarEntry): Promise<CalendarEntry | null> => {
    const key = entryKey(opened);
    const find = (list: unknown) => (Array.isArray(list) ? ((list as CalendarEntry[]).find((e) => e && entryKey(e) === key) ?? null) : null);
    const listed = find(await be.invoke<unknown>("list_entries", windowArgs).catch(() => null));
    if (listed || !be.has("list_due_entries")) return listed;
    return find(await be.invoke<unknown>("list_due_entries", { workspaceId }).catch(() => null));
  };
  const save = async (edited: EntryDraft) => {
    // Only what was changed in the editor goes over the entry as it is now (a series: over
    // the series as its date shows it now).
    const opened = editing;
    const now = edited.id !== null && opened?.source && opened.id === edited.id ? await entryNow(opened.source) : null;
    const typed = now && opened ? changedOver(opened, edited, draftFromEntry(now)) : edited;
    const d = typed.id === null && refusal.savedId ? { ...typed, id: refusal.savedId } : typed;
    const input = draftToInput(d);
    if (!d.id) {
      const made = await saveCall("create_entry", { input });
      if (made !== undefined) await closeUnlessRefused((made as { id?: string } | null)?.id ?? null, true);
      return;
    }
    if (isSeries(d.source ?? ({} as CalendarEntry))) {
      setScopeAsk({ mode: "edit", draft: d, input });
      return;
    }
    if (d.source && wholeSeries(d.source)) {
      setScopeAsk({ mode: "edit", draft: d, input, outlook: true });
      return;
    }
    if ((await saveCall("update_entry", { id: d.id, input })) !== undefined) {
      if (d.source) void consent.afterUpdate(d.source, changedFields(d.source, input));
      await closeUnlessRefused(d.id, false);
    }
  };
  // The local delete, its failure shown and passed on so that a queued provider delete
  // is taken back.
  const deleteNow = async (args: Record<string, unknown>) => {
    try {
      await be.invoke("delete_entry", args);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
      throw e;
    }
    setEditing(null);
  };
  const remove = async (d: EntryDraft) => {
    if (d.source && isSeries(d.source)) {
      setScopeAsk({ mode: "delete", draft: d });
      return;
    }
    if (d.source && wholeSeries(d.source)) {
      setScopeAsk({ mode: "delete", draft: d, outlook: true });
      return;
    }
    await consent.remove(d.source, () => deleteNow({ id: d.id })).catch(() => false);
  };
  const complete = async (e: { id: string | null; occurrenceUnix: number | null; completed: boolean }) => {
    await call("complete_entry", { id: e.id, done: !e.completed, occurrenceUnix: e.occurrenceUnix });
    setEditing(null);
  };
  const start = async (d: EntryDraft) => {
    try {
      await be.invoke("start_task", { entryId: d.id });
      setEditing(null);
    } catch (e) {
      window.alert(stripErrorPrefix(asText(e)));
    }
  };
  const chooseScope = async (scope: EditScope) => {
    if (!scopeAsk) return;
    const c = scopeAsk.outlook
      ? outlookScopeCall(scopeAsk.mode, scope, scopeAsk.draft, scopeAsk.input)
      : scopeCall(scopeAsk.mode, scope, scopeAsk.draft, scopeAsk.input);
    const source = scopeAsk.draft.source;
    setScopeAsk(null);
    // A whole Outlook series goes to Outlook first through its own commands: choosing
    // "All events" there is the user's word, so no write-back is asked for as well.
    if (c.name === "extcal_series_change" || c.name === "extcal_series_delete") {
      if ((await call(c.name, c.args)) !== undefined) setEditing(null);
      return;
    }
    // A whole series asks as its master; one date, or a date and the ones after it, stays here.
    const master = source && scope === "all" ? { ...source, id: source.masterId ?? source.id, occurrenceUnix: null } : null;
    if (c.name === "delete_entry") {
      await consent.remove(master, () => deleteNow(c.args)).catch(() => false);
      return;
    }
    if ((await saveCall(c.name, c.args)) !== undefined) {
      if (master && scopeAsk.input) {
        const fields = changedFields(master, scopeAsk.input).filter((f) => f === "title");
        void consent.afterUpdate(master, fields);
      }
      // An edit the series' own record carries is heard as one entry's is.
      await closeUnlessRefused(scopeAsk.mode === "edit" && c.name === "update_entry" ? String(c.args.id) : null, false);
    }
  };
  const respond = async (id: string, accept: boolean) => {
    try {
      await be.invoke("respond_invite", { id, accept });
    } catch (e) {
      window.alert(stripErrorPrefix(asText(e)));
    }
    void reloadInvites();
    void reloadEntries();
  };
  const quickAdd = async (day: string) => {
    const title = quick.trim();
    if (!title) return;
    if ((await call("create_entry", { input: { type: "task", title, workspaceId, plannedDate: day } })) !== undefined) setQuick("");
  };

  // ---- drag and drop ----
  const drop = async (ev: DragEvent, day: string, time?: string) => {
    ev.preventDefault();
    const key = ev.dataTransfer.getData("text/zv-entry");
    const e = shown.find((x) => entryKey(x) === key);
    if (!e || lockedFor(e.workspaceId)) return;
    const copy = ev.ctrlKey || ev.metaKey;
    const startOf = e.startUnix ?? e.dueUnix;
    const minutes = e.endUnix != null && startOf != null ? (e.endUnix - startOf) / 60 : e.estimateMinutes ?? 60;
    let newStart: number | null = null;
    if (time && !(e.allDay && e.type === "event")) newStart = atTime(day, time);
    else if (isTimed(e) && startOf != null) newStart = atTime(day, timeOf(startOf));
    if (copy) {
      const d = { ...draftFromEntry(e), id: null, recurrenceRule: null, masterId: null, occurrenceUnix: null, date: day, endDate: day };
      if (newStart != null) {
        d.startTime = timeOf(newStart);
        d.endTime = timeOf(newStart + minutes * 60);
      }
      await call("create_entry", { input: draftToInput(d) });
      return;
    }
    if (newStart != null) {
      const endUnix = newStart + minutes * 60;
      if (newStart === e.startUnix && endUnix === e.endUnix) return;
      if (e.occurrenceUnix != null && !isImported(e)) {
        const d = draftFromEntry(e);
        const input = { ...draftToInput(d), startUnix: newStart, endUnix };
        setScopeAsk({ mode: "move", draft: d, input });
        return;
      }
      if (wholeSeries(e)) {
        setScopeAsk({ mode: "move", draft: draftFromEntry(e), input: { startUnix: newStart, endUnix }, outlook: true });
        return;
      }
      if ((await call("move_entry", { id: e.id, startUnix: newStart, endUnix, occurrenceUnix: e.occurrenceUnix })) !== undefined)
        void consent.afterUpdate(e, changedFields(e, { title: e.title, startUnix: newStart, endUnix, allDay: e.allDay }));
      return;
    }
    if (e.allDay && e.type === "event" && e.startUnix != null && e.endUnix != null) {
      const span = Math.max(1, Math.round((e.endUnix - e.startUnix) / 86400));
      const first = parseDay(day);
      const startUnix = atTime(day, "00:00");
      const endUnix = Math.floor(new Date(first.getFullYear(), first.getMonth(), first.getDate() + span).getTime() / 1000);
      const moved = await call("move_entry", { id: e.id, plannedDate: day, startUnix, endUnix, occurrenceUnix: e.occurrenceUnix });
      if (moved !== undefined) void consent.afterUpdate(e, changedFields(e, { title: e.title, startUnix, endUnix, allDay: true }));
      return;
    }
    await call("move_entry", { id: e.id, plannedDate: day, occurrenceUnix: e.occurrenceUnix });
  };
  const dragProps = (e: CalendarEntry) => ({
    draggable: !lockedFor(e.workspaceId),
    onDragStart: (ev: DragEvent) => ev.dataTransfer.setData("text/zv-entry", entryKey(e)),
    onContextMenu: (ev: ReactMouseEvent) => {
      ev.preventDefault();
      ev.stopPropagation();
      setMenu({ entry: e, x: ev.clientX, y: ev.clientY });
    },
  });
  // The menu stays inside the window once its size is known: opened low on the screen, or
  // grown by a long list of tags, it moves up rather than off the bottom.
  const menuRef = useRef<HTMLDivElement>(null);
  useMenuInWindow(menuRef, menu);
  useEscapeCloses(() => setMenu(null), { active: menu !== null, own: menuRef });
  // Colour and tags from the menu: the whole entry's draft, for an occurrence the whole series.
  const updateFromMenu = async (e: CalendarEntry, patch: Partial<EntryDraft>) => {
    const d = { ...draftFromEntry(e), ...patch };
    const args: Record<string, unknown> = { id: e.masterId ?? e.id, input: draftToInput(d) };
    if (e.occurrenceUnix != null) args.editScope = "all";
    await call("update_entry", args);
  };
  const recolour = async (e: CalendarEntry, colour: string | null) => {
    setMenu(null);
    await updateFromMenu(e, { colour });
  };
  // A tag is added or removed at once; the menu stays, showing the entry as it now is.
  const toggleTag = async (e: CalendarEntry, tagId: string) => {
    const had = (e.tagIds ?? []).includes(tagId);
    const tagIds = had ? (e.tagIds ?? []).filter((t) => t !== tagId) : [...(e.tagIds ?? []), tagId];
    setMenu((m) => (m && m.entry === e ? { ...m, entry: { ...e, tagIds } } : m));
    await updateFromMenu(e, { tagIds });
  };
  const forYou = (e: CalendarEntry) => !!me && e.assigneeUserId === me && !!e.createdBy && e.createdBy !== me && e.completedAt == null;

  // The editor opened from an entry keeps to the other half of the window, so that the entry
  // stays in sight beside it (`x`: where on the screen the entry is).
  const [aside, setAside] = useState<{ draft: EntryDraft; side: "left" | "right" } | null>(null);
  const open = (e: CalendarEntry, x?: number) => {
    setDayList(null);
    const d = draftFromEntry(e);
    setEditing(d);
    setAside(x === undefined ? null : { draft: d, side: x < window.innerWidth / 2 ? "right" : "left" });
  };
  const centreOf = (el: Element) => {
    const r = el.getBoundingClientRect();
    return r.left + r.width / 2;
  };
  const chip = (e: CalendarEntry, day: string) => {
    const colour = entryColour(e);
    const later = e.startUnix != null && dayKey(dateOfUnix(e.startUnix)) !== day;
    const h = heatOn && e.type === "task" && e.completedAt == null ? heat(e) : null;
    return (
      <button
        key={entryKey(e) + day}
        type="button"
        className={["cal-chip", e.completedAt != null ? "is-done" : "", ghost(e) ? "is-ghost" : "", inviteIds.has(e.id) ? "is-pending" : ""].join(" ")}
        style={{ borderLeftColor: colour }}
        data-entry={e.title}
        onClick={(ev) => {
          ev.stopPropagation();
          open(e, centreOf(ev.currentTarget));
        }}
        {...dragProps(e)}
      >
        {h ? (
          <span className="cal-dot" style={{ background: h.colour }} title={h.tooltip} />
        ) : (
          <span className="cal-dot" style={{ background: PRIORITY_COLOURS[e.priority] ?? PRIORITY_COLOURS[1] }} title={PRIORITY_LABELS[e.priority]} />
        )}
        {forYou(e) && <span className="cal-tag">You</span>}
        {seriesMark(e) && <span title={seriesMark(e)!}>↻</span>}
        {e.away && <span className="cal-tag">Out of office</span>}
        {inviteIds.has(e.id) && <span title="Awaiting your response">?</span>}
        {isTimed(e) && !later && <span className="cal-time">{timeOf(startOfEntry(e)!)}</span>}
        <span className="cal-chip-title">{later && "‹ "}<Name text={e.title} /></span>
        {categoryName(e.categoryId) && <Name className="cal-muted cal-chip-category" text={categoryName(e.categoryId)!} />}
      </button>
    );
  };

  // ---- views ----
  const monthView = () => (
    <div className="cal-month" data-testid="month-view">
      {WEEKDAYS.map((w) => (
        <div key={w} className="cal-weekday">
          {w}
        </div>
      ))}
      {win.days.map((d) => {
        const key = dayKey(d);
        const list = days.get(key) ?? [];
        return (
          <div
            key={key}
            className={["cal-day", d.getMonth() !== anchor.getMonth() ? "is-other" : "", key === today ? "is-today" : ""].join(" ")}
            data-day={key}
            onClick={() => !screenReadOnly && setEditing(newDraft(key, workspaceId))}
            onDragOver={(ev) => ev.preventDefault()}
            onDrop={(ev) => void drop(ev, key)}
          >
            <span className="cal-day-number">{d.getDate()}</span>
            {list.slice(0, MONTH_CHIPS).map((e) => chip(e, key))}
            {list.length > MONTH_CHIPS && (
              <button
                type="button"
                className="cal-more"
                onClick={(ev) => {
                  ev.stopPropagation();
                  setDayList({ day: key, x: ev.clientX, y: ev.clientY });
                }}
              >
                +{list.length - MONTH_CHIPS} more
              </button>
            )}
          </div>
        );
      })}
    </div>
  );

  const grid = (showTasks: boolean) => (
    <div className="cal-gridwrap">
      {showTasks && (
        <aside className="cal-daytasks" data-testid="day-tasks">
          <h3>
            Tasks &amp; to-dos <span className="cal-muted">{(days.get(win.startDate) ?? []).filter((e) => e.type === "task" && e.completedAt == null).length}</span>
          </h3>
          {(days.get(win.startDate) ?? []).filter((e) => !isTimed(e)).map((e) => chip(e, win.startDate))}
          {(days.get(win.startDate) ?? []).filter((e) => !isTimed(e)).length === 0 && (
            <p className="cal-muted">Nothing planned. Add a task or drag one onto the grid to time-block it.</p>
          )}
          {!screenReadOnly && (
            <input
              className="cal-quick"
              placeholder="+ Add a task for this day"
              aria-label="+ Add a task for this day"
              value={quick}
              onChange={(e) => setQuick(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void quickAdd(win.startDate)}
            />
          )}
        </aside>
      )}
      <div className="cal-grid" data-testid={showTasks ? "day-view" : "week-view"}>
        <div className="cal-grid-head">
          <span className="cal-hours-gutter" />
          {win.days.map((d) => {
            const key = dayKey(d);
            return (
              <div key={key} className={key === today ? "cal-grid-day is-today" : "cal-grid-day"}>
                <strong>
                  {WEEKDAYS[(d.getDay() + 6) % 7]} {d.getDate()}
                </strong>
                {!showTasks && (days.get(key) ?? []).filter((e) => !isTimed(e)).map((e) => chip(e, key))}
              </div>
            );
          })}
        </div>
        <div className="cal-grid-body" ref={(el) => {
            if (el && el.scrollTop === 0) el.scrollTop = 6 * HOUR_PX;
          }}>
          <div className="cal-hours">
            {Array.from({ length: 24 }, (_, h) => (
              <div key={h} className="cal-hour-label" style={{ height: HOUR_PX }}>
                {String(h).padStart(2, "0")}:00
              </div>
            ))}
          </div>
          {win.days.map((d) => {
            const key = dayKey(d);
            return (
              <div
                key={key}
                className="cal-column"
                data-day={key}
                style={{ height: 24 * HOUR_PX }}
                onDragOver={(ev) => ev.preventDefault()}
                onDrop={(ev) => {
                  const rect = (ev.currentTarget as HTMLElement).getBoundingClientRect();
                  const half = Math.max(0, Math.min(47, Math.floor(((ev.clientY - rect.top) / HOUR_PX) * 2)));
                  void drop(ev, key, `${String(Math.floor(half / 2)).padStart(2, "0")}:${half % 2 ? "30" : "00"}`);
                }}
                onClick={(ev) => {
                  if (screenReadOnly) return;
                  const rect = (ev.currentTarget as HTMLElement).getBoundingClientRect();
                  const hour = Math.max(0, Math.min(23, Math.floor((ev.clientY - rect.top) / HOUR_PX)));
                  setEditing(newDraft(key, workspaceId, `${String(hour).padStart(2, "0")}:00`));
                }}
              >
                {layoutDay(days.get(key) ?? [], key).flatMap((p) =>
                  [
                    [p.entry.bufferBeforeMinutes, p.top - ((p.entry.bufferBeforeMinutes ?? 0) / 60) * HOUR_PX],
                    [p.entry.bufferAfterMinutes, p.top + ((blockMinutes(p.entry)) / 60) * HOUR_PX],
                  ]
                    .filter(([m]) => (m ?? 0) > 0)
                    .map(([m, top], i) => (
                      <div
                        key={`${entryKey(p.entry)}-buffer-${i}`}
                        className="cal-buffer"
                        title="Buffer - protected time"
                        style={{ top: top ?? 0, height: (((m ?? 0) as number) / 60) * HOUR_PX, left: `${(p.column / p.columns) * 100}%`, width: `${100 / p.columns}%` }}
                      />
                    )),
                )}
                {layoutDay(days.get(key) ?? [], key).map((p) => (
                  <button
                    key={entryKey(p.entry)}
                    type="button"
                    className={["cal-block", p.entry.completedAt != null ? "is-done" : "", ghost(p.entry) ? "is-ghost" : ""].join(" ")}
                    data-entry={p.entry.title}
                    title={booked.has(entryKey(p.entry)) ? "Double-booked - overlaps another entry for the same person" : undefined}
                    style={{
                      top: p.top,
                      height: p.height,
                      left: `${(p.column / p.columns) * 100}%`,
                      width: `${100 / p.columns}%`,
                      background: entryColour(p.entry),
                    }}
                    onClick={(ev) => {
                      ev.stopPropagation();
                      open(p.entry, centreOf(ev.currentTarget));
                    }}
                    {...dragProps(p.entry)}
                  >
                    {seriesMark(p.entry) && <span title={seriesMark(p.entry)!}>↻ </span>}
                    {timeOf((p.entry.startUnix ?? p.entry.dueUnix)!)} <Name text={p.entry.title} />
                    {booked.has(entryKey(p.entry)) && " ⚠"}
                    <span hidden>{blockMinutes(p.entry)}</span>
                  </button>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );

  const listView = () => {
    const withItems = win.days.filter((d) => (days.get(dayKey(d)) ?? []).length > 0);
    if (withItems.length === 0)
      return (
        <div className="cal-empty" data-testid="list-view">
          <p>Nothing scheduled in {windowTitle("month", anchor)}</p>
          {!screenReadOnly && <Button onClick={() => setEditing(newDraft(today, workspaceId))}>Add an entry</Button>}
        </div>
      );
    return (
      <div className="cal-list" data-testid="list-view">
        {withItems.map((d) => {
          const key = dayKey(d);
          const list = [...(days.get(key) ?? [])].sort((a, b) => (isTimed(a) ? startOfEntry(a)! : -1) - (isTimed(b) ? startOfEntry(b)! : -1));
          return (
            <section key={key} className="cal-list-day">
              <h3>
                {d.toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })} {key === today && <span className="cal-tag">Today</span>}{" "}
                <span className="cal-muted">
                  {list.length} {list.length === 1 ? "item" : "items"}
                </span>
              </h3>
              {list.map((e) => {
                const later = e.startUnix != null && dayKey(dateOfUnix(e.startUnix)) !== key;
                return (
                  <div key={entryKey(e)} className={e.completedAt != null ? "cal-row is-done" : "cal-row"} onContextMenu={dragProps(e).onContextMenu}>
                    {e.type !== "reminder" && lockedFor(e.workspaceId) ? (
                      <span className="cal-circle" aria-hidden="true">
                        {e.completedAt != null ? "✓" : ""}
                      </span>
                    ) : e.type !== "reminder" ? (
                      <button
                        type="button"
                        className="cal-circle"
                        aria-label={e.completedAt != null ? "Mark not done" : "Mark done"}
                        title={e.completedAt != null ? "Mark not done" : "Mark done"}
                        onClick={() => void complete({ id: e.masterId ?? e.id, occurrenceUnix: e.occurrenceUnix, completed: e.completedAt != null })}
                      >
                        {e.completedAt != null ? "✓" : ""}
                      </button>
                    ) : (
                      <span className="cal-circle-gap" />
                    )}
                    <span className="cal-time">
                      {later ? "cont." : e.allDay ? "All day" : isTimed(e) ? `${timeOf(startOfEntry(e)!)}${e.endUnix ? ` – ${timeOf(e.endUnix)}` : ""}` : "—"}
                    </span>
                    <span className="cal-dot" style={{ background: entryColour(e) }} />
                    <button type="button" className="cal-row-title" onClick={() => open(e)}>
                      {seriesMark(e) && <span title={seriesMark(e)!}>↻ </span>}
                      <Name text={e.title} />
                    </button>
                    {cp.tags
                      .filter((t) => (e.tagIds ?? []).includes(t.id))
                      .map((t) => (
                        <span key={t.id} className="cal-list-tag" style={{ borderColor: safeColour(t.colour), color: safeColour(t.colour) }}>
                          <Name text={t.name} />
                        </span>
                      ))}
                    {categoryName(e.categoryId) && <Name className="cal-muted" text={categoryName(e.categoryId)!} />}
                    {workspaceId === null && <Name className="cal-muted" text={wsName(e.workspaceId)} />}
                  </div>
                );
              })}
            </section>
          );
        })}
      </div>
    );
  };

  const title = workspaceId === null ? "All calendars" : workspaces.find((w) => w.id === workspaceId)?.name ?? "Calendar";
  return (
    <div className="cal-screen" data-testid="calendar-screen">
      <header className="cal-toolbar">
        <h2>
          <Name text={title} /> {screenReadOnly && <span className="cal-tag">Read-only</span>}
        </h2>
        <div className="cal-nav">
          <Button size="sm" onClick={() => setAnchor(step(view, anchor, -1))}>
            Previous
          </Button>
          <Button size="sm" onClick={() => setAnchor(new Date())}>
            Today
          </Button>
          <Button size="sm" onClick={() => setAnchor(step(view, anchor, 1))}>
            Next
          </Button>
          <strong className="cal-window-title" data-testid="window-title">
            {windowTitle(view, anchor)}
          </strong>
        </div>
        <div className="cal-views" role="group" aria-label="View">
          {VIEWS.map((v) => (
            <button key={v} type="button" className={v === view ? "is-on" : ""} aria-pressed={v === view} onClick={() => chooseView(v)}>
              {v}
            </button>
          ))}
        </div>
        {cp.toolbarButton}
        {workspaceId !== null && !screenReadOnly && <LinkChip link={link} />}
        {!screenReadOnly && (
          <Button variant="primary" size="sm" onClick={() => setEditing(newDraft(view === "day" ? win.startDate : today, workspaceId))}>
            New
          </Button>
        )}
      </header>
      {workspaceId !== null && !screenReadOnly && <LinkNotices link={link} be={be} />}
      {workspaceId !== null && !screenReadOnly && <ConnectDialog link={link} />}
      <div className="cal-filters">
        <span>Show</span>
        {TYPES.map((t) => (
          <label key={t} className="cal-check">
            <input type="checkbox" checked={types.includes(t)} onChange={() => toggleType(t)} /> {TYPE_LABELS[t]}
          </label>
        ))}
        {cp.filters}
        <ColourFilter chosen={colours} onChange={setColours} />
        <CategoryFilter list={categories} value={category} onChange={setCategory} />
        {workspaceId !== null && subCount > 0 && (
          <Button size="sm" aria-pressed={rollup} onClick={toggleRollup}>
            {rollup ? `+ ${subCount} sub` : "This Workspace only"}
          </Button>
        )}
        {workspaceId === null && (
          <span className="cal-calendars" role="group" aria-label="Calendars">
            <span>Calendars</span>
            {[{ id: "", name: "Personal" }, ...workspaces].map((w) => (
              <label key={w.id} className="cal-check">
                <input
                  type="checkbox"
                  checked={!hidden.has(w.id)}
                  onChange={() =>
                    setHidden((h) => {
                      const next = new Set(h);
                      if (next.has(w.id)) next.delete(w.id);
                      else next.add(w.id);
                      return next;
                    })
                  }
                />{" "}
                <Name text={w.name} />
              </label>
            ))}
          </span>
        )}
        {workspaceId === null && (
          <span className="cal-soon" role="group" aria-label="Coming with cloud / Teams">
            <span>Coming with cloud / Teams</span>
            {COMING_SOON.map((f) => (
              <span key={f} className="cal-soon-item">
                {f} <span className="cal-soon-mark">Soon</span>
              </span>
            ))}
          </span>
        )}
      </div>
      {error && (
        <p className="cal-error" role="alert">
          {error} <button type="button" onClick={() => setError(null)}>Close</button>
        </p>
      )}
      {invites.length > 0 && (
        <div className="cal-invites" data-testid="invite-banner">
          {invites.map((i) => (
            <div key={i.id} className="cal-invite">
              <strong><Name text={i.title} /></strong>{" "}
              <span>
                {i.startUnix != null
                  ? dateOfUnix(i.startUnix).toLocaleString(undefined, { weekday: "short", day: "numeric", month: "short", ...(i.allDay ? {} : { hour: "2-digit", minute: "2-digit" }) })
                  : "Unscheduled"}
                {i.away && " - marks you out of office"}
              </span>
              <Button size="sm" onClick={() => void respond(i.id, false)}>
                Decline
              </Button>
              <Button size="sm" variant="primary" onClick={() => void respond(i.id, true)}>
                Accept
              </Button>
            </div>
          ))}
        </div>
      )}
      {due.length > 0 && (
        <div className="cal-due" data-testid="due-panel">
          <button type="button" className="cal-due-head" aria-expanded={dueOpen} onClick={() => setDueOpen(!dueOpen)}>
            {dueSummary(due.length)} - review and clear
          </button>
          {dueOpen &&
            due.map((e) => (
              <div key={entryKey(e)} className="cal-row">
                <span className="cal-dot" style={{ background: entryColour(e) }} />
                <button type="button" className="cal-row-title" onClick={() => open(e)}>
                  <Name text={e.title} />
                </button>
                <span className="cal-muted">
                  {TYPE_LABELS[e.type as EntryType] ?? plainName(e.type)}
                  {(e.dueUnix ?? e.startUnix) != null && ` · ${dateOfUnix((e.dueUnix ?? e.startUnix)!).toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" })}`}
                </span>
                {e.type === "task" && !lockedFor(e.workspaceId) && (
                  <Button size="sm" title="Reschedule to today" onClick={() => void call("defer_entry", { id: e.id, toDate: today })}>
                    Today
                  </Button>
                )}
                {!lockedFor(e.workspaceId) && (
                  <Button size="sm" onClick={() => void complete({ id: e.id, occurrenceUnix: null, completed: false })}>
                    {e.type === "reminder" ? "Dismiss" : "Done"}
                  </Button>
                )}
              </div>
            ))}
        </div>
      )}
      {workspaceId === null && cp.banner}
      <main className="cal-body">{view === "month" ? monthView() : view === "list" ? listView() : grid(view === "day")}</main>
      {menu && (
        <div className="cal-menu-backdrop" onClick={() => setMenu(null)} onContextMenu={(ev) => { ev.preventDefault(); setMenu(null); }}>
          <div ref={menuRef} className="cal-menu" role="menu" aria-label={plainName(menu.entry.title)} style={{ left: menu.x, top: menu.y }} onClick={(ev) => ev.stopPropagation()}>
            <div className="cal-menu-title"><Name text={menu.entry.title} /></div>
            <button type="button" role="menuitem" onClick={() => { setMenu(null); open(menu.entry, menu.x); }}>
              Open
            </button>
            {!lockedFor(menu.entry.workspaceId) && (
              <>
                <button type="button" role="menuitem" onClick={() => { setMenu(null); open(menu.entry, menu.x); }}>
                  Edit
                </button>
                <div className="cal-menu-colours" aria-label="Colour">
                  <span>Colour</span>
                  {PALETTE.map((c) => (
                    <button key={c} type="button" aria-label={c} className="cal-swatch" style={{ background: c }} onClick={() => void recolour(menu.entry, c)} />
                  ))}
                  <button type="button" role="menuitem" onClick={() => void recolour(menu.entry, null)}>
                    Default colour
                  </button>
                </div>
                {be.has("list_tags") && (
                  <div className="cal-menu-tags" role="group" aria-label="Add / Remove Tag">
                    <span>Add / Remove Tag</span>
                    {cp.tags.length === 0 ? (
                      <span className="cal-muted">No tags yet - add them from the calendar's Tags menu.</span>
                    ) : (
                      cp.tags.map((t) => {
                        const on = (menu.entry.tagIds ?? []).includes(t.id);
                        return (
                          <button key={t.id} type="button" role="menuitemcheckbox" aria-checked={on} onClick={() => void toggleTag(menu.entry, t.id)}>
                            <span className="cal-dot" style={{ background: safeColour(t.colour) }} />
                            <Name className="cal-menu-tag-name" text={t.name} />
                            {on && <span aria-hidden="true">✓</span>}
                          </button>
                        );
                      })
                    )}
                  </div>
                )}
                <SendToChat entry={menu.entry} be={be} onDone={(err) => { setMenu(null); if (err) setError(err); }} />
                <button type="button" role="menuitem" className="is-danger" onClick={() => { const e = menu.entry; setMenu(null); void remove(draftFromEntry(e)); }}>
                  Delete
                </button>
              </>
            )}
          </div>
        </div>
      )}
      {editing && (
        <EntryEditor
          draft={editing}
          readOnly={lockedFor(editing.workspaceId)}
          calendars={workspaceId === null ? [{ id: null, name: "Personal" }, ...workspaces.filter((w) => !w.archivedAt && !readOnlyOf(w.id)).map((w) => ({ id: w.id, name: w.name }))] : undefined}
          onClose={() => setEditing(null)}
          onSave={(d) => void save(d)}
          onDelete={(d) => void remove(d)}
          onComplete={(d) => void complete({ id: d.masterId ?? d.id, occurrenceUnix: d.occurrenceUnix, completed: d.completed })}
          onStart={be.has("start_task") ? (d) => void start(d) : undefined}
          be={be}
          me={me}
          names={new Map(workspaces.map((w) => [w.id, w.name]))}
          projects={be.has("list_projects") ? cp.projects : undefined}
          side={aside?.draft === editing ? aside.side : undefined}
          saveError={saveError ?? refusal.told}
        />
      )}
      {cp.overlays}
      {dayList && (
        <DayList day={dayList.day} x={dayList.x} y={dayList.y} onClose={() => setDayList(null)}>
          {(days.get(dayList.day) ?? []).map((e) => chip(e, dayList.day))}
        </DayList>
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
      {scopeAsk && (
        <SeriesScopeDialog
          mode={scopeAsk.mode}
          offerFollowing={!scopeAsk.outlook && scopeAsk.draft.occurrenceUnix != null && !(scopeAsk.draft.source && isImported(scopeAsk.draft.source))}
          onChoose={(s) => void chooseScope(s)}
          onCancel={() => setScopeAsk(null)}
        />
      )}
    </div>
  );
}
