// The workspace switcher of a workspace window: another workspace replaces this one in the
// same place (it takes this window's geometry, opens, and this one closes).
import { useEffect, useMemo, useRef, useState } from "react";
import { anchorOf } from "../../ui/anchor";
import { call, has, MODIFIER, ok } from "../../model/browsing/backend";
import { aheadOf, openAhead } from "../../model/workspaces/openAhead";
import { Icons } from "../../ui/lineIcons";
import { Name, plainName } from "../../ui/Name";
import { useEscapeCloses } from "../../ui/panelWindow";

interface Row {
  id: string;
  name: string;
  colour: string;
  parentId: string | null;
}

function readRows(p: unknown): Row[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((w) => {
    if (!w || typeof w !== "object") return [];
    const o = w as Record<string, unknown>;
    if (typeof o.id !== "string" || (o.archivedAt !== null && o.archivedAt !== undefined)) return [];
    return [{ id: o.id, name: typeof o.name === "string" ? o.name : "", colour: typeof o.colour === "string" ? o.colour : "#888", parentId: typeof o.parentId === "string" ? o.parentId : null }];
  });
}

export async function switchWorkspace(from: string, to: string): Promise<boolean> {
  await ok("inherit_window_geometry", { fromId: from, toId: to });
  if (!(await ok("open_workspace", { id: to }))) return false;
  return ok("close_workspace", { workspaceId: from });
}

// The window's own entries: back to the home screen, and closing workspaces (this one
// stays open with "Close other workspaces").
const WINDOW_ENTRIES = [
  ["focus_home_window", "Home"],
  ["close_other_workspaces", "Close other workspaces"],
  ["close_all_workspaces", "Close all workspaces"],
] as const;

// The hint goes while the menu is open: it would be drawn over the menu's first row.
export function SwitcherButton({ name, open, onToggle }: { name: string; open: boolean; onToggle(): void }) {
  return (
    <button type="button" className="switcher-btn" aria-haspopup="menu" aria-expanded={open} title={open ? undefined : "Switch workspace"} aria-label={`Switch workspace, ${plainName(name)}`} onClick={onToggle}>
      <span className="switcher-name"><Name text={name} /></span>
      <Icons.down />
    </button>
  );
}

export function SwitcherMenu({ ws, onClose }: { ws: string; onClose(): void }) {
  const [rows, setRows] = useState<Row[] | null>(null);
  const own = useRef<HTMLDivElement | null>(null);
  useEscapeCloses(onClose, { own });
  // A row about to be chosen starts its workspace as home's cards do; only a head start.
  const ahead = useMemo(() => (has("prepare_workspace_open") ? openAhead((id) => void call("prepare_workspace_open", { id })) : undefined), []);
  useEffect(() => {
    void call<unknown>("list_workspaces").then((p) => setRows(readRows(p).filter((w) => w.id !== ws).sort((a, b) => a.name.localeCompare(b.name))));
  }, [ws]);
  return (
    <div ref={own} className="tab-menu switcher-menu" role="menu" aria-label="Switch workspace" style={{ left: 8, top: 40, width: 256 }}>
      {rows?.length === 0 && <div className="menu-empty">No other workspaces</div>}
      {rows?.map((w) => (
        <button
          key={w.id}
          type="button"
          role="menuitem"
          className="menu-item"
          onClick={() => {
            onClose();
            void switchWorkspace(ws, w.id);
          }}
          {...aheadOf(ahead, w.id)}
        >
          <span className="menu-dot" style={{ background: w.colour }} />
          <Name text={w.name} />
        </button>
      ))}
      {(has("open_history") || has("open_downloads")) && <div className="menu-sep" role="separator" />}
      {(
        [
          ["open_history", "History", "H"],
          ["open_downloads", "Downloads", "J"],
        ] as const
      )
        .filter(([command]) => has(command))
        .map(([command, label, key]) => (
          <button
            key={command}
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={(e) => {
              const anchor = anchorOf(e.currentTarget);
              onClose();
              void ok(command, { workspaceId: ws, anchor });
            }}
          >
            <span>{label}</span>
            <span className="menu-key">{`${MODIFIER}+${key}`}</span>
          </button>
        ))}
      {WINDOW_ENTRIES.some(([command]) => has(command)) && <div className="menu-sep" role="separator" />}
      {WINDOW_ENTRIES.filter(([command]) => has(command)).map(([command, label]) => (
        <button
          key={command}
          type="button"
          role="menuitem"
          className="menu-item"
          onClick={() => {
            onClose();
            void ok(command, command === "close_other_workspaces" ? { workspaceId: ws } : {});
          }}
        >
          <span>{label}</span>
        </button>
      ))}
    </div>
  );
}
