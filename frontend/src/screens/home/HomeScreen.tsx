import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { HomeTimer } from "./parts";
import { PomodoroStartButton } from "./parts";
import { hasCommand } from "../../bridge/available";
import { windows, workspaces as wsCmds } from "../../bridge/commands";
import { invoke, listen } from "../../bridge/index";
import type { PendingWorkspace, Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import type { MenuItem } from "../../ui/Menu";
import { errorText, useNotify } from "../../ui/Notice";
import { RefusalBox } from "../../ui/RefusalBox";
import { ArchiveDialog } from "./ArchiveDialog";
import { liveBackend } from "../../bridge/backend";
import type { DeleteForeverDialogProps } from "./DeleteForeverDialog";
import type { EditWorkspaceDialogProps } from "./EditWorkspaceDialog";
import { restoreTopLevelFlow } from "../../model/workspaces/flows";
import type { LeavePendingDialogProps } from "./LeavePendingDialog";
import type { ArchivedRosterMember } from "../../model/workspaces/logic";
import type { NewWorkspaceDialogProps } from "./NewWorkspaceDialog";
import type { ReinviteDialogProps, ReinviteRequest } from "./ReinviteDialog";
import type { RestoreSubDialogProps } from "./RestoreSubDialog";
import {
  isAudible, liveSubs, orderCards, SORT_LABELS, SORT_MODES, sharedSubGroups, toggleStar, visibleCards, visiblePending,
  type HomeView, type SortMode,
} from "../../model/workspaces/cards";
import { moveInOrder, type DragEnd } from "../../ui/drag";
import { gridLayout, readZoom, ZOOM_KEY } from "./grid";
import { HomeSearch } from "./HomeSearch";
import { GridIcon, PlusIcon } from "../../ui/homeIcons";
import type { NestDialogProps } from "./NestDialog";
import { chunkWhenShown } from "../../ui/chunk";
import { afterFrame } from "../../ui/frame";
import { nestRefusal } from "./nest";
import { PendingCard } from "./PendingCard";
import { saveHomePicture, startedFromPicture, watchHomePicture, type PictureWatch } from "../../model/session/picture";
import { CHIP_TEXT, CHIP_TOOLTIP, watchFirstRound, watchPulling } from "../../model/session/sync";
import { OFFLINE_TEXT } from "../../ui/offline";
import { useOffline } from "../../ui/OfflineMark";
import { KeptChanges } from "../../ui/KeptChanges";
import { KeptSignIns } from "./KeptSignIns";
import { useCardDrag } from "./useCardDrag";
import { useHomeData } from "../../model/workspaces/useHomeData";
import { openAhead } from "../../model/workspaces/openAhead";
import { cardChatCount, cardChatTitle } from "../../model/chat/unread";
import { useChatUnread } from "../../model/chat/useChatUnread";
import { WorkspaceCard } from "./WorkspaceCard";
import { CardTimeToday } from "./CardTimeToday";
import { CardTeamButton } from "./CardTeamButton";
import { openTeam } from "../../model/teams/openTeam";

// The team dialogs load the first time a card's team button asks for them.
import { cardLive, cardMail, family } from "../../model/workspaces/marks";
import { LivePanel, LivePill, MailBadge } from "./CardMarks";
import { useDueCounts } from "../../model/calendar/dueCounts";
import { CardDueBadge } from "./parts";
import { goToCapture, useCardMarks, useRepairNotices } from "./useCardMarks";
import { useShell } from "../../model/session/shell";
import { HomePlanner, InviteDialog, ShareWorkspaceDialog } from "./parts";
import { V1PasswordsNotice } from "./V1PasswordsNotice";
import { UnconfirmedNumbers } from "./UnconfirmedNumbers";
import { RevokeCards } from "./RevokeCards";
import { Name } from "../../ui/Name";

// One debug-log line per page load once the home screen's first full picture (the
// workspace grid, not the "Preparing" text) has been painted; start-up measures read it.
// A page started from the last picture has noted "home painted" for it already; the live
// screen then notes "home live".
let homePaintNoted = false;

function noteHomePainted() {
  if (homePaintNoted || !hasCommand("debug_note")) return;
  homePaintNoted = true;
  // A frame callback runs just before the frame holding the grid is drawn; a task queued
  // from it runs once that frame is out.
  requestAnimationFrame(() => setTimeout(() => void invoke("debug_note", { line: startedFromPicture ? "home live" : "home painted" }).catch(() => {}), 0));
}

// Home's dialogs are chunks of their own, loaded when one is first shown or, at the latest,
// a moment after the live screen is on, so that the first screen carries none of them.
const NewWorkspaceDialog = chunkWhenShown<NewWorkspaceDialogProps>(() => import("./NewWorkspaceDialog").then((m) => ({ default: m.NewWorkspaceDialog })), (p) => p.open);
const EditWorkspaceDialog = chunkWhenShown<EditWorkspaceDialogProps>(() => import("./EditWorkspaceDialog").then((m) => ({ default: m.EditWorkspaceDialog })), (p) => p.workspace !== null);
const DeleteForeverDialog = chunkWhenShown<DeleteForeverDialogProps>(() => import("./DeleteForeverDialog").then((m) => ({ default: m.DeleteForeverDialog })), (p) => p.workspace !== null);
const RestoreSubDialog = chunkWhenShown<RestoreSubDialogProps>(() => import("./RestoreSubDialog").then((m) => ({ default: m.RestoreSubDialog })), (p) => p.sub !== null);
const ReinviteDialog = chunkWhenShown<ReinviteDialogProps>(() => import("./ReinviteDialog").then((m) => ({ default: m.ReinviteDialog })), (p) => p.request !== null);
const LeavePendingDialog = chunkWhenShown<LeavePendingDialogProps>(() => import("./LeavePendingDialog").then((m) => ({ default: m.LeavePendingDialog })), (p) => p.pending !== null);
const NestDialog = chunkWhenShown<NestDialogProps>(() => import("./NestDialog").then((m) => ({ default: m.NestDialog })), (p) => p.request !== null);
const HOME_DIALOGS = [NewWorkspaceDialog, EditWorkspaceDialog, DeleteForeverDialog, RestoreSubDialog, ReinviteDialog, LeavePendingDialog, NestDialog];
// Long enough for the live screen's first frames and readings to be done.
const DIALOGS_AFTER_LIVE_MS = 1000;

const DEFAULT_ARCHIVE_TITLE = "This is your Default Workspace";
const DEFAULT_ARCHIVE_TEXT =
  "Your Default Workspace can't be archived while it's set. Choose a different Default Workspace in Settings first, then archive this one.";

function storedZoom(): number {
  try {
    return readZoom(localStorage.getItem(ZOOM_KEY));
  } catch {
    return 0;
  }
}

function useGridWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  const [viewport, setViewport] = useState(() => window.innerWidth);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    const onResize = () => setViewport(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, []);
  return { ref, width, viewport };
}

// Whether pulled pages are arriving, or the signed-in account's first background round is
// still to come (the chip's time).
function usePulling(): boolean {
  const [pulling, setPulling] = useState(false);
  const [firstRound, setFirstRound] = useState(false);
  const signedIn = useShell().account !== null;
  useEffect(() => watchPulling(listen, setPulling), []);
  useEffect(() => watchFirstRound({ invoke, has: hasCommand }, signedIn, listen, setFirstRound, () => {}), [signedIn]);
  return pulling || firstRound;
}

export function HomeScreen() {
  const pulling = usePulling();
  const offline = useOffline();
  const data = useHomeData();
  const chat = useChatUnread(liveBackend);
  const marks = useCardMarks();
  const dueCounts = useDueCounts(liveBackend);
  const notify = useNotify();
  useRepairNotices(notify);
  const all = useMemo(() => data.workspaces ?? [], [data.workspaces]);
  const { prefs, team } = data;
  const [view, setView] = useState<HomeView>("active");
  const [filter, setFilter] = useState("");
  const [zoom, setZoom] = useState(storedZoom);
  const grid = useGridWidth();

  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<Workspace | null>(null);
  const [deleting, setDeleting] = useState<Workspace | null>(null);
  const [archiving, setArchiving] = useState<Workspace | null>(null);
  const [restoringSub, setRestoringSub] = useState<Workspace | null>(null);
  const [reinvite, setReinvite] = useState<ReinviteRequest | null>(null);
  const [leaving, setLeaving] = useState<PendingWorkspace | null>(null);
  const [nesting, setNesting] = useState<{ dragged: Workspace; target: Workspace } | null>(null);
  const [refusal, setRefusal] = useState<{ title?: string; text: string } | null>(null);
  const [teamDialog, setTeamDialog] = useState<{ kind: "invite" | "members"; ws: Workspace } | null>(null);

  const { reload } = data;
  // Every return to the workspaces view reads the lists again; the first reading is the
  // data hook's own, so mounting asks once, not twice.
  const readView = useRef(view);
  useEffect(() => {
    if (readView.current === view) return;
    readView.current = view;
    void reload();
  }, [view, reload]);

  const cards = useMemo(() => orderCards(visibleCards(all, view, filter, team), prefs), [all, view, filter, team, prefs]);
  const pending = view === "active" ? visiblePending(data.pending, all, filter) : [];
  const shared = view === "active" ? sharedSubGroups(all, filter, team) : [];
  const layout = gridLayout(grid.viewport, grid.width, zoom);

  const latest = useRef({ cards, prefs, all, team });
  latest.current = { cards, prefs, all, team };

  const dragEnabled = view === "active" && filter.trim() === "";
  // The order a drag is building; moves land in it at once, before React renders them.
  const dragOrder = useRef<string[]>([]);
  const ended = useCallback(
    (end: DragEnd) => {
      if (end.kind !== "dropped" && end.kind !== "nest") return;
      const { prefs: p, all: everyone, team: t } = latest.current;
      data.holdPrefs(false);
      data.savePrefs({ order: dragOrder.current }, ["order"]);
      if (end.kind !== "nest") return;
      const dragged = everyone.find((w) => w.id === end.draggedId);
      const target = everyone.find((w) => w.id === end.targetId);
      if (!dragged || !target) return;
      const refused = nestRefusal({ dragged, target, defaultId: p.defaultId, all: everyone, team: t });
      if (refused) setRefusal({ text: refused });
      else if (hasCommand("nest_workspace")) setNesting({ dragged, target });
    },
    [data],
  );
  const drag = useCardDrag({
    enabled: dragEnabled,
    started: () => {
      const { cards: now, prefs: p } = latest.current;
      data.holdPrefs(true);
      const order = now.map((w) => w.id);
      dragOrder.current = order;
      if (p.sort !== "custom") data.savePrefs({ order, sort: "custom" }, ["sort"]);
      else data.savePrefs({ order }, []);
    },
    moveTo: (d, t) => {
      dragOrder.current = moveInOrder(dragOrder.current, d, t);
      data.savePrefs({ order: dragOrder.current }, []);
    },
    ended: (end) => {
      if (end.kind === "none" || end.kind === "click") data.holdPrefs(false);
      ended(end);
    },
  });

  const canOpen = hasCommand("open_workspace");
  const open = (id: string) => {
    wsCmds.open(id).catch((e) => notify(errorText(e)));
  };
  // Only a head start: a refusal changes nothing the open itself would not say.
  const ahead = useMemo(
    () => (hasCommand("prepare_workspace_open") ? openAhead((id) => void wsCmds.prepareOpen(id).catch(() => {})) : undefined),
    [],
  );
  const onClickCard = (e: MouseEvent<HTMLElement>) => {
    if (drag.takeSuppressedClick()) return false;
    const t = e.target as HTMLElement;
    return !t.closest("button:not([data-card-open]), [role=menuitem], a, input");
  };

  const restore = async (ws: Workspace) => {
    if (ws.parentId !== null) {
      setRestoringSub(ws);
      return;
    }
    try {
      const roster = await restoreTopLevelFlow(liveBackend, ws.id);
      if (roster) setReinvite({ workspace: ws, members: roster, alreadyRestored: false });
      else await reload();
    } catch (e) {
      notify(errorText(e));
    }
  };

  const menuFor = (ws: Workspace): MenuItem[] => {
    if (ws.archivedAt !== null) {
      return [
        { label: "Restore", onSelect: () => void restore(ws) },
        { label: "Delete forever", danger: true, onSelect: () => setDeleting(ws) },
      ];
    }
    const items: MenuItem[] = [{ label: "Edit workspace", onSelect: () => setEditing(ws) }];
    // Arranging windows makes sense only for a workspace whose window is open.
    if (hasCommand("tile_workspace_windows") && data.openIds.includes(ws.id)) {
      items.push({
        label: "Tile all windows",
        onSelect: () => void invoke("tile_workspace_windows", { workspaceId: ws.id }).catch((e) => notify(errorText(e))),
      });
    }
    if (hasCommand("repair_workspace_now")) {
      items.push({
        label: "Repair browser storage",
        onSelect: () => void invoke("repair_workspace_now", { workspaceId: ws.id }).catch((e) => notify(errorText(e))),
      });
    }
    items.push(
      {
        label: "Archive",
        onSelect: () =>
          ws.id === prefs.defaultId ? setRefusal({ title: DEFAULT_ARCHIVE_TITLE, text: DEFAULT_ARCHIVE_TEXT }) : setArchiving(ws),
      },
      { label: "Delete forever", danger: true, onSelect: () => setDeleting(ws) },
    );
    return items;
  };

  const renderCard = (ws: Workspace, draggable: boolean) => {
    const ids = family(ws.id, all);
    const live = ws.archivedAt === null ? cardLive(marks.captures, ids) : null;
    const mail = ws.archivedAt === null ? cardMail(marks.mail, ids) : null;
    const chatCount = ws.archivedAt === null ? cardChatCount(chat.byWorkspace, ws.id, liveSubs(all, ws.id).map((s) => s.id)) : 0;
    const go = () => {
      if (!live) return;
      const first = live.captures[0];
      void goToCapture(first).then((done) => !done && marks.drop(first.tabId));
    };
    return (
    <WorkspaceCard
      key={ws.id}
      ws={ws}
      subs={view === "active" ? liveSubs(all, ws.id) : []}
      starred={prefs.starred.includes(ws.id)}
      minHeight={layout.minHeight}
      archived={ws.archivedAt !== null}
      audible={!live && isAudible(all, ws.id, data.audibleIds)}
      time={<CardTimeToday times={data.times} id={ws.id} listed={ws.timeTodaySeconds} />}
      marks={
        <>
          {live && <LivePill onGo={go} />}
          {mail && <MailBadge text={mail.text} title={mail.title} />}
          <CardDueBadge count={dueCounts.find((c) => c.workspaceId === ws.id)?.count ?? 0} />
          {chatCount > 0 && (
            <span className="card-chat" role="img" aria-label={cardChatTitle(chatCount)} title={cardChatTitle(chatCount)}>
              {chatCount}
            </span>
          )}
        </>
      }
      team={
        ws.archivedAt === null && (
          <CardTeamButton
            be={liveBackend}
            membership={data.memberships?.find((m) => m.workspaceId === ws.id)}
            onAction={(a) => (a === "manage" ? openTeam(ws.id) : setTeamDialog({ kind: a, ws }))}
          />
        )
      }
      panel={live && <LivePanel live={live} dismissed={marks.dismissed} now={marks.now} onDismiss={marks.dismiss} onGo={go} />}
      onOpen={canOpen && ws.archivedAt === null ? () => open(ws.id) : null}
      ahead={ahead}
      onToggleStar={() => data.savePrefs(toggleStar(prefs, ws.id))}
      onRestore={() => void restore(ws)}
      menu={menuFor(ws)}
      drag={{
        dragged: drag.view?.draggedId === ws.id,
        dx: drag.view?.dx ?? 0,
        dy: drag.view?.dy ?? 0,
        nestTarget: drag.view?.nestTargetId === ws.id,
        enabled: draggable && dragEnabled,
      }}
      cardRef={draggable ? drag.register(ws.id) : () => {}}
      onPointerDown={draggable ? drag.onPointerDown(ws.id) : () => {}}
      onClickCard={onClickCard}
    />
    );
  };

  const setSort = (mode: SortMode) => data.savePrefs({ sort: mode });
  const setCardZoom = (z: number) => {
    setZoom(z);
    try {
      localStorage.setItem(ZOOM_KEY, String(z));
    } catch {
      // the size still applies for this run
    }
  };

  const gridStyle = { gridTemplateColumns: `repeat(${layout.columns}, minmax(0, 1fr))` };
  const showClose = data.openIds.length > 0 && hasCommand("close_all_workspaces");
  const firstRead = data.workspaces === null;
  // Each load of the workspace list brings the retainer shares up to date; a running
  // timer's time today, written into the list every few seconds, is no load.
  // The reckoning (rates, periods, billing) is a chunk of its own: home draws none of it, so
  // it loads once the frame drawing the lists is out. A refresh that fails leaves the stored
  // shares as they were, for the next load to try again.
  useEffect(() => {
    if (data.loads === 0) return;
    return afterFrame(() =>
      void import("../../model/time/retainer")
        .then((m) => m.refreshRetainerBurn(liveBackend))
        .catch(() => {}),
    );
  }, [data.loads]);
  useEffect(() => {
    if (!firstRead) noteHomePainted();
  }, [firstRead]);
  useEffect(() => {
    if (firstRead) return;
    const t = setTimeout(() => HOME_DIALOGS.forEach((d) => void d.preload().catch(() => {})), DIALOGS_AFTER_LIVE_MS);
    return () => clearTimeout(t);
  }, [firstRead]);
  // The picture for the next launch: the plain workspaces view, taken once it has been
  // quiet for a moment after a change it shows (every render starts the wait again while
  // one waits for its picture).
  const pictureReady = !firstRead && view === "active" && filter === "" && !drag.view;
  const pictureReadyNow = useRef(pictureReady);
  pictureReadyNow.current = pictureReady;
  const picture = useRef<PictureWatch | null>(null);
  useEffect(() => {
    const root = document.getElementById("root");
    if (!root) return;
    const watch = watchHomePicture(root, () => pictureReadyNow.current && saveHomePicture(liveBackend));
    picture.current = watch;
    return () => {
      watch.stop();
      picture.current = null;
    };
  }, []);
  useEffect(() => picture.current?.drew());

  return (
    <div className="home">
      <h1 className="visually-hidden">Workspaces</h1>
      <div className="home-top">
        <HomeSearch value={filter} onChange={setFilter} view={view} ahead={ahead} />
        {/* The chip sits over the search box's end: coming and going, it moves neither the box nor the buttons. */}
        <span className="sync-chip-place">
          {offline ? (
            <span className="sync-chip sync-chip-offline" role="status" data-no-picture>
              <span className="offline-dot" aria-hidden="true" />
              {OFFLINE_TEXT}
            </span>
          ) : pulling && (
            <span className="sync-chip" role="status" title={CHIP_TOOLTIP} data-no-picture>
              <span className="spinner sync-chip-spinner" aria-hidden="true" />
              {CHIP_TEXT}
            </span>
          )}
        </span>
        <span className="home-top-end">
          <HomeTimer />
          <PomodoroStartButton />
        </span>
      </div>
      <KeptChanges />
      <KeptSignIns />
      <div className="home-bar">
        <div className="segmented" role="group" aria-label="View">
          {(["active", "archived"] as const).map((v) => (
            <button key={v} type="button" aria-pressed={view === v} className={view === v ? "is-on" : ""} onClick={() => setView(v)}>
              {v === "active" ? "Active" : "Archived"}
            </button>
          ))}
        </div>
        <select className="input input-sm sort" aria-label="Sort" value={prefs.sort} onChange={(e) => setSort(e.target.value as SortMode)}>
          {SORT_MODES.map((m) => (
            <option key={m} value={m}>
              {SORT_LABELS[m]}
            </option>
          ))}
        </select>
        <span className="zoom-wrap">
          <GridIcon cells={3} />
          <input
            className="zoom"
            type="range"
            aria-label="Workspace card size"
            title="Card size — drag to fit more or fewer workspaces per row"
            min={layout.sliderMin}
            max={layout.sliderMax}
            step={1}
            value={Math.max(layout.sliderMin, zoom)}
            onChange={(e) => setCardZoom(Number(e.target.value))}
          />
          <GridIcon cells={2} />
        </span>
        <span className="spacer" />
        {showClose && (
          <Button
            data-no-picture
            title="Close all open workspace windows"
            onClick={() => windows.closeAll().catch((e) => notify(errorText(e)))}
          >
            Close all <span className="count">{data.openIds.length}</span>
          </Button>
        )}
        <HomePlanner />
        <Button variant="primary" onClick={() => setCreating(true)}>
          <PlusIcon /> Add Workspace
        </Button>
      </div>

      <V1PasswordsNotice />
      <UnconfirmedNumbers workspaces={all} />
      <RevokeCards />
      <div ref={grid.ref} className="home-content">
        {firstRead ? (
          <p className="home-status" data-testid="home-status">
            {data.loadError ?? "Preparing your workspaces…"}
          </p>
        ) : (
          <>
            <div className="grid" style={gridStyle} data-testid="workspace-grid">
              {cards.map((ws) => renderCard(ws, view === "active"))}
              {pending.map((p) => (
                <PendingCard key={p.id} pending={p} minHeight={layout.minHeight} onLeave={hasCommand("dismiss_pending_workspace") ? () => setLeaving(p) : null} />
              ))}
            </div>
            {cards.length === 0 && pending.length === 0 && view === "archived" && <p className="home-status">No archived workspaces.</p>}
            {shared.map((g) => (
              <section key={g.parentId} className="shared-group">
                <h2 className="group-title">
                  <Name text={g.title} />
                </h2>
                <div className="grid" style={gridStyle}>
                  {g.subs.map((ws) => renderCard(ws, false))}
                </div>
              </section>
            ))}
          </>
        )}
      </div>

      <NewWorkspaceDialog open={creating} onOpenChange={setCreating} onCreated={() => void reload()} />
      <EditWorkspaceDialog workspace={editing} onClose={() => setEditing(null)} onSaved={() => void reload()} />
      <DeleteForeverDialog workspace={deleting} all={all} onClose={() => setDeleting(null)} onDeleted={reload} />
      <ArchiveDialog
        workspace={archiving}
        subs={archiving ? liveSubs(all, archiving.id) : []}
        memberCount={(id) => team.get(id)?.memberCount ?? 0}
        openIds={data.openIds}
        onClose={() => setArchiving(null)}
        onArchived={reload}
      />
      <RestoreSubDialog
        sub={restoringSub}
        all={all}
        onClose={() => setRestoringSub(null)}
        onRestored={async (sub, roster: ArchivedRosterMember[] | null) => {
          if (roster) setReinvite({ workspace: sub, members: roster, alreadyRestored: true });
          await reload();
        }}
        onRestoreParent={restore}
      />
      <ReinviteDialog request={reinvite} onClose={() => setReinvite(null)} onDone={reload} />
      <LeavePendingDialog pending={leaving} onClose={() => setLeaving(null)} onLeft={data.removePending} />
      <NestDialog
        request={nesting}
        draggedMembers={nesting ? team.get(nesting.dragged.id)?.memberCount : undefined}
        onCancel={() => setNesting(null)}
        onNest={(d, t) => {
          setNesting(null);
          wsCmds
            .nest(d.id, t.id)
            .then(() => reload())
            .catch((e) => notify(errorText(e)));
        }}
      />
      <Suspense fallback={null}>
      {teamDialog?.kind === "invite" && (
        <InviteDialog
          be={liveBackend}
          open
          workspace={teamDialog.ws}
          all={all}
          onClose={() => setTeamDialog(null)}
          onFinished={() => void data.refreshMemberships()}
        />
      )}
      {teamDialog?.kind === "members" && (
        <ShareWorkspaceDialog be={liveBackend} workspace={teamDialog.ws} all={all} onClose={() => setTeamDialog(null)} onChanged={() => {
            void reload();
            void data.refreshMemberships();
          }} />
      )}
      </Suspense>
      <RefusalBox text={refusal?.text ?? null} title={refusal?.title} onClose={() => setRefusal(null)} />
    </div>
  );
}
