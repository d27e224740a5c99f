// The tab context menu of both strips.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { call, has, ok } from "../../model/browsing/backend";
import {
  bookmarkTitle, closeOtherIds, closeRightIds, contactLabel, menuEntries, menuPlacement, MENU_WIDTH, sendTargets, shareBody, shareTargets, siteName,
  type Contact, type EntryKey, type WindowTarget, type WorkspaceRow,
} from "./menu";
import { nameForPage } from "../../model/browsing/names";
import type { Tab } from "../../model/browsing/tabs";
import { Name } from "../../ui/Name";

export interface TabMenuProps {
  ws: string;
  // The torn window's label; absent for the workspace window.
  win?: string;
  tab: Tab;
  tabs: readonly Tab[];
  x: number;
  y: number;
  targets: readonly WindowTarget[];
  onClose(): void;
  onBookmarked?(starred: boolean): void;
  onChanged(): void;
}

function readWorkspaces(p: unknown): WorkspaceRow[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((w) => {
    if (!w || typeof w !== "object") return [];
    const o = w as Record<string, unknown>;
    if (typeof o.id !== "string") return [];
    return [{ id: o.id, name: typeof o.name === "string" ? o.name : "", colour: typeof o.colour === "string" ? o.colour : "#888", parentId: typeof o.parentId === "string" ? o.parentId : null, archivedAt: o.archivedAt ?? null }];
  });
}

function readContacts(p: unknown): Contact[] {
  if (!Array.isArray(p)) return [];
  return p.flatMap((c) => {
    if (!c || typeof c !== "object") return [];
    const o = c as Record<string, unknown>;
    if (typeof o.accountId !== "string") return [];
    return [{ accountId: o.accountId, name: typeof o.name === "string" ? o.name : "", email: typeof o.email === "string" ? o.email : "", sharedWorkspaceIds: Array.isArray(o.sharedWorkspaceIds) ? o.sharedWorkspaceIds.filter((x): x is string => typeof x === "string") : [] }];
  });
}

type Panel = "move" | "send" | "cleardata" | "share" | null;

export function TabMenu({ ws, win, tab, tabs, x, y, targets, onClose, onBookmarked, onChanged }: TabMenuProps) {
  const [panel, setPanel] = useState<Panel>(null);
  const [noteOpen, setNoteOpen] = useState(false);
  const [noteText, setNoteText] = useState("");
  const [workspaces, setWorkspaces] = useState<WorkspaceRow[]>([]);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const noteRef = useRef<HTMLTextAreaElement>(null);
  const place = menuPlacement(x, y, window.innerWidth, window.innerHeight);
  const winArg = win ? { windowId: win } : {};

  useEffect(() => {
    void call<unknown>("list_workspaces").then((p) => setWorkspaces(readWorkspaces(p)));
    void call<unknown>("chat_contacts").then((p) => setContacts(readContacts(p)));
  }, []);
  useEffect(() => {
    if (noteOpen) noteRef.current?.focus();
  }, [noteOpen]);

  // One command: close at once, report a change only on success.
  const run = (name: string, args: Record<string, unknown>) => {
    onClose();
    void ok(name, args).then((done) => done && onChanged());
  };
  const closeMany = (ids: string[]) => {
    onClose();
    void (async () => {
      for (const id of ids) await ok("close_tab", { workspaceId: ws, tabId: id, ...winArg });
      onChanged();
    })();
  };

  const act = (key: EntryKey) => {
    switch (key) {
      case "tear":
        return run("tear_out_tab", { workspaceId: ws, tabId: tab.id, ...winArg });
      case "new":
        return run("create_tab", { workspaceId: ws, ...winArg });
      case "private":
        return run("create_tab", { workspaceId: ws, ...winArg, incognito: true });
      case "sticky":
        return run("add_sticky", { workspaceId: ws, name: nameForPage(tab.url, tab.title), url: tab.url, icon: null });
      case "focus":
        return run("set_tab_focused", { tabId: tab.id, focused: !tab.isFocused });
      case "inspect":
        return run("open_tab_devtools", { tabId: tab.id });
      case "bookmark":
        onClose();
        void call<unknown>("toggle_bookmark", { workspaceId: ws, url: tab.url, title: bookmarkTitle(tab) }).then((b) => {
          if (typeof b === "boolean" && tab.isActive) onBookmarked?.(b);
        });
        return;
      case "duplicate":
        // A copy of a private tab stays private.
        return run("create_tab", { workspaceId: ws, ...winArg, url: tab.url, ...(tab.isIncognito ? { incognito: true } : {}) });
      case "note":
        setPanel(null);
        setNoteOpen(true);
        return;
      case "pin":
        return run("set_tab_pinned", { tabId: tab.id, pinned: !tab.isPinned });
      case "mute":
        return run("set_tab_muted", { tabId: tab.id, muted: !tab.isMuted });
      case "close":
        return run("close_tab", { workspaceId: ws, tabId: tab.id, ...winArg });
      case "close-others":
        return closeMany(closeOtherIds(tabs, tab.id));
      case "close-right":
        return closeMany(closeRightIds(tabs, tab.id));
      case "move":
      case "send":
      case "cleardata":
      case "share":
        setPanel((p) => (p === key ? null : key));
        return;
    }
  };

  const saveNote = () => {
    const text = noteText.trim();
    if (text) run("timer_add_note", { workspaceId: ws, text });
  };

  const sub = (key: EntryKey) => {
    if (panel !== key) return null;
    if (key === "move")
      return (
        <div className="menu-sub" role="group">
          {targets.map((t) => (
            <button key={t.id ?? "main"} type="button" role="menuitem" className="menu-item" onClick={() => run("move_tab", { workspaceId: ws, tabId: tab.id, ...(win ? { fromWindow: win } : {}), ...(t.id ? { toWindow: t.id } : {}) })}>
              <Name text={t.title} />
            </button>
          ))}
        </div>
      );
    if (key === "send") {
      const list = sendTargets(workspaces, ws);
      return (
        <div className="menu-sub" role="group">
          {list.length === 0 && <div className="menu-empty">No other workspaces</div>}
          {list.map((w) => (
            <button
              key={w.id}
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => {
                onClose();
                void (async () => {
                  if (!(await ok("send_tab_to_workspace", { tabId: tab.id, targetWorkspaceId: w.id }))) return;
                  if (await ok("close_tab", { workspaceId: ws, tabId: tab.id, ...winArg })) onChanged();
                })();
              }}
            >
              <span className="menu-dot" style={{ background: w.colour }} />
              <Name text={w.name} />
            </button>
          ))}
        </div>
      );
    }
    if (key === "share") {
      const list = shareTargets(contacts, ws);
      return (
        <div className="menu-sub" role="group">
          {list.length === 0 && <div className="menu-empty">No teammates yet</div>}
          {list.map((c) => (
            <button
              key={c.accountId}
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => {
                onClose();
                void (async () => {
                  const chat = await call<{ id?: unknown }>("chat_create", { input: { kind: "dm", otherAccountId: c.accountId } });
                  if (!chat || (typeof chat.id !== "string" && typeof chat.id !== "number")) return;
                  if (await ok("chat_send", { id: chat.id, body: shareBody(tab) })) onChanged();
                })();
              }}
            >
              <Name text={contactLabel(c)} />
            </button>
          ))}
        </div>
      );
    }
    return (
      <div className="menu-panel">
        <p>
          Fixes a site misbehaving in this Workspace (repeat cookie prompts, dead buttons). Signs you out of <b><Name text={siteName(tab.url)} /></b> here and clears its stored data - other sites are untouched.
        </p>
        <button type="button" className="btn btn-primary btn-sm" onClick={() => run("clear_site_data", { tabId: tab.id })}>
          Clear &amp; reload
        </button>
      </div>
    );
  };

  const onNoteKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") onClose();
    else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      saveNote();
    }
  };

  return (
    <div className="tab-menu" role="menu" aria-label="Tab menu" style={{ left: place.left, top: place.top, maxHeight: place.maxHeight, width: MENU_WIDTH }} onContextMenu={(e) => e.preventDefault()}>
      {noteOpen ? (
        <div className="menu-note">
          <div className="menu-note-head">Add note to timesheet</div>
          <textarea ref={noteRef} placeholder="What are you working on?" value={noteText} onChange={(e) => setNoteText(e.target.value)} onKeyDown={onNoteKey} rows={3} />
          <div className="menu-note-buttons">
            <button type="button" className="btn btn-secondary btn-sm" onClick={onClose}>Cancel</button>
            <button type="button" className="btn btn-primary btn-sm" disabled={noteText.trim() === ""} onClick={saveNote}>Save note</button>
          </div>
        </div>
      ) : (
        menuEntries(tab, targets, has).map((e) =>
          e.key.startsWith("sep") ? (
            <div key={e.key} className="menu-sep" role="separator" />
          ) : (
            <div key={e.key}>
              <button type="button" role="menuitem" className={"menu-item" + (panel === e.key ? " is-open" : "")} aria-expanded={["move", "send", "cleardata", "share"].includes(e.key) ? panel === e.key : undefined} onClick={() => act(e.key)}>
                {e.label}
              </button>
              {sub(e.key)}
            </div>
          ),
        )
      )}
    </div>
  );
}
