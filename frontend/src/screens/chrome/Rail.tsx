// The workspace window's rail: a 56-pixel strip in the chrome colour along the left edge.
// A top-level workspace lists its sub-workspaces here with an add button; their dialogs
// and menu stretch the rail over the window, and the tinted area around them closes them.
import "./chrome.css";
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import type { Workspace } from "../../bridge/types";
import { Dialog } from "../../ui/Dialog";
import { TextField } from "../../ui/Field";
import { NoticeProvider } from "../../ui/Notice";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { ArchiveDialog } from "./parts";
import { call, has, ok, on } from "../../model/browsing/backend";
import { chromeColour, DEFAULT_WORKSPACE_COLOUR } from "../../model/browsing/colour";
import { Icons } from "../../ui/lineIcons";
import { actionForKey } from "../../ui/keys";
import { SubIconDialog } from "./SubIconDialog";
import { useStickies } from "../../model/browsing/useStickies";
import type { Sticky } from "../../model/browsing/stickies";
import { StickyEditor, StickyMenu, StickyTiles } from "./parts";
import { useSubRailCounts } from "../../model/calendar/dueCounts";
import { SubRailBadge } from "./parts";
import { liveBackend } from "../../bridge/backend";
import { Name, plainName, withoutDirection } from "../../ui/Name";

function readList(p: unknown): Workspace[] {
  return Array.isArray(p) ? (p.filter((w) => w && typeof w === "object" && typeof (w as { id?: unknown }).id === "string") as Workspace[]) : [];
}

type Overlay = { kind: "sticky-menu"; sticky: Sticky; y: number } | { kind: "sticky-edit"; sticky: Sticky } | { kind: "create" } | { kind: "rename"; sub: Workspace } | { kind: "icon"; sub: Workspace } | { kind: "menu"; sub: Workspace; y: number } | { kind: "archive"; sub: Workspace } | null;

export default function Rail({ workspaceId }: { workspaceId: string }) {
  const ws = workspaceId;
  const [self, setSelf] = useState<Workspace | null>(null);
  const [subs, setSubs] = useState<Workspace[]>([]);
  const [others, setOthers] = useState<Workspace[]>([]);
  const stickies = useStickies(ws);
  const [canManage, setCanManage] = useState(true);
  const [overlay, setOverlay] = useState<Overlay>(null);
  const [name, setName] = useState("");
  const sentExpanded = useRef<boolean | null>(null);
  const subCounts = useSubRailCounts(liveBackend);

  const load = useCallback(() => {
    void call<unknown>("get_workspace", { id: ws }).then((w) => w && typeof w === "object" && setSelf(w as Workspace));
    void call<unknown>("list_workspaces").then((p) => {
      if (p === undefined) return;
      setSubs(readList(p).filter((w) => w.parentId === ws && !w.archivedAt).sort((a, b) => a.name.localeCompare(b.name)));
      setOthers(readList(p).filter((w) => w.id !== ws && !w.archivedAt));
    });
    void call<{ canManage?: unknown }>("team_roster", { workspaceId: ws }).then((r) => setCanManage(r?.canManage !== false));
  }, [ws]);

  useEffect(() => {
    load();
    const stops = [on("workspaces-changed", load), on("sync-applied", load)];
    const onKey = (e: KeyboardEvent) => {
      if (actionForKey(e) !== "find") return;
      e.preventDefault();
      void call("open_find", { workspaceId: ws, windowId: null });
    };
    document.addEventListener("keydown", onKey);
    return () => {
      stops.forEach((s) => s());
      document.removeEventListener("keydown", onKey);
    };
  }, [ws, load]);

  // The rail covers the window while something of it is open; said on every change, and
  // once false at start so a reload never leaves it stretched.
  useEffect(() => {
    const expanded = overlay !== null;
    if (sentExpanded.current === expanded) return;
    sentExpanded.current = expanded;
    void call("set_rail_expanded", { workspaceId: ws, expanded });
  }, [overlay, ws]);

  const topLevel = self !== null && !self.parentId;
  const colour = chromeColour(self?.colour ?? DEFAULT_WORKSPACE_COLOUR);

  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed || !overlay) return;
    if (overlay.kind === "rename") {
      if (await ok("rename_workspace", { id: overlay.sub.id, name: trimmed })) {
        setOverlay(null);
        load();
      }
    } else if (overlay.kind === "create") {
      const made = await call<{ id?: unknown }>("create_workspace", { input: { name: trimmed, parentId: ws, colour: self?.colour ?? DEFAULT_WORKSPACE_COLOUR } });
      if (made && typeof made.id === "string") {
        setOverlay(null);
        load();
        void call("open_workspace", { id: made.id });
      }
    }
  };

  const dialogOpen = overlay?.kind === "create" || overlay?.kind === "rename";

  return (
    <NoticeProvider>
      <div className="chrome-view" style={{ "--chrome": colour } as CSSProperties} data-testid="workspace-rail">
        {overlay && <div className="rail-shade" onMouseDown={() => setOverlay(null)} data-testid="rail-shade" />}
        <nav className="rail" aria-label="Workspace rail">
          {self && <WorkspaceBadge name={self.name} colour={self.colour} logo={self.logo} size={36} />}
          {stickies.available && (
            <StickyTiles
              ws={ws}
              list={stickies.list}
              colour={self?.colour ?? DEFAULT_WORKSPACE_COLOUR}
              overlayOpen={overlay !== null}
              onReorder={stickies.reorder}
              onAdd={stickies.addActive}
              onMenu={(sticky, y) => setOverlay({ kind: "sticky-menu", sticky, y })}
            />
          )}
          {topLevel && (subs.length > 0 || (canManage && has("create_workspace"))) && <div className="rail-divider" />}
          {topLevel &&
            subs.map((s) => (
              <button
                key={s.id}
                type="button"
                className="rail-sub"
                style={{ background: s.colour }}
                title={plainName(s.name)}
                aria-label={plainName(s.name)}
                onClick={() => void call("open_workspace", { id: s.id })}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setOverlay({ kind: "menu", sub: s, y: e.clientY });
                }}
              >
                {withoutDirection(s.name).trim().charAt(0).toUpperCase()}
                <SubRailBadge count={subCounts(s.id)} />
              </button>
            ))}
          {topLevel && canManage && has("create_workspace") && (
            <button type="button" className="chrome-btn" title="Create Sub-Workspace" aria-label="Create Sub-Workspace" onClick={() => { setName(""); setOverlay({ kind: "create" }); }}>
              <Icons.plus />
            </button>
          )}
        </nav>
        {overlay?.kind === "sticky-menu" && (
          <StickyMenu
            sticky={overlay.sticky}
            y={overlay.y}
            others={others}
            onOpen={() => { setOverlay(null); void call("create_tab", { workspaceId: ws, url: overlay.sticky.url }); }}
            onEdit={() => setOverlay({ kind: "sticky-edit", sticky: overlay.sticky })}
            onSend={(target) => { setOverlay(null); void call("move_sticky", { id: overlay.sticky.id, targetWorkspaceId: target }); }}
            onDelete={() => { setOverlay(null); void call("delete_sticky", { id: overlay.sticky.id }); }}
          />
        )}
        {overlay?.kind === "sticky-edit" && <StickyEditor ws={ws} sticky={overlay.sticky} onClose={() => setOverlay(null)} />}
        {overlay?.kind === "menu" && (
          <div className="rail-menu" role="menu" style={{ top: Math.min(overlay.y, window.innerHeight - 240) }}>
            <div className="rail-menu-head"><Name text={overlay.sub.name} /></div>
            {has("rename_workspace") && <button type="button" role="menuitem" className="menu-item" onClick={() => { setName(overlay.sub.name); setOverlay({ kind: "rename", sub: overlay.sub }); }}>Rename</button>}
            {has("update_workspace_props") && <button type="button" role="menuitem" className="menu-item" onClick={() => setOverlay({ kind: "icon", sub: overlay.sub })}>Change icon…</button>}
            <button type="button" role="menuitem" className="menu-item" disabled title="Available when Teams launches">Sharing &amp; team…</button>
            {canManage && has("nest_workspace") && (
              <button type="button" role="menuitem" className="menu-item" onClick={() => { const id = overlay.sub.id; setOverlay(null); void ok("nest_workspace", { id, parentId: null }).then(load); }}>Make top-level workspace</button>
            )}
            {has("repair_workspace_now") && (
              <button type="button" role="menuitem" className="menu-item" onClick={() => { const id = overlay.sub.id; setOverlay(null); void call("repair_workspace_now", { workspaceId: id }); }}>Repair browser storage</button>
            )}
            {canManage && has("archive_workspace") && (
              <button type="button" role="menuitem" className="menu-item" onClick={() => setOverlay({ kind: "archive", sub: overlay.sub })}>Archive sub-workspace</button>
            )}
          </div>
        )}
        {dialogOpen && (
          <Dialog
            open
            onOpenChange={(o) => !o && setOverlay(null)}
            eyebrow="Sub-workspace"
            title={overlay.kind === "rename" ? "Rename sub-workspace" : "New sub-workspace"}
            size="sm"
            footer={
              <>
                <button type="button" className="btn btn-secondary" onClick={() => setOverlay(null)}>Cancel</button>
                <button type="button" className="btn btn-primary" disabled={name.trim() === ""} onClick={() => void submit()}>{overlay.kind === "rename" ? "Save" : "Create"}</button>
              </>
            }
          >
            {self && (
              <div className="sub-parent">
                <WorkspaceBadge name={self.name} colour={self.colour} logo={self.logo} size={32} />
                <div>
                  <div><Name text={self.name} /></div>
                  <div className="sub-parent-hint">Billing &amp; settings roll up here</div>
                </div>
                <span className="pill sub-parent-tag">PARENT</span>
              </div>
            )}
            {overlay.kind === "create" && <p>A Sub-Workspace lives inside its parent Workspace to help you organise your work. The timesheet is controlled by the parent Workspace.</p>}
            <TextField
              label="Name"
              placeholder="e.g. Web, Brand"
              hint="Pick something you'll recognise in the switcher."
              value={name}
              autoFocus
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void submit();
                }
              }}
            />
          </Dialog>
        )}
        {overlay?.kind === "icon" && <SubIconDialog sub={overlay.sub} onClose={() => setOverlay(null)} onSaved={load} />}
        {overlay?.kind === "archive" && (
          <ArchiveDialog workspace={overlay.sub} subs={[]} memberCount={() => 1} openIds={[]} onClose={() => setOverlay(null)} onArchived={load} />
        )}
      </div>
    </NoticeProvider>
  );
}
