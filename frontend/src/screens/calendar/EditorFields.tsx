// The editor's controls that lean on other subsystems: whose time an entry claims (teams),
// its time category, attachments (the file store), tracked minutes and sharing to chat. Each
// control stays hidden while the commands it needs are missing.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { Button } from "../../ui/Button";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { contactsOf, conversationTitle, conversationsOf, type ChatContact, type ChatConversation } from "../../model/chat/logic";
import { readRoster } from "../../model/teams/roster";
import {
  ENTRY_CARD,
  blocksMyTime,
  claimed,
  jobRoles,
  readAttachments,
  readCategories,
  shareBody,
  toggled,
  trackedLine,
  withMyTime,
  type Category,
  type Person,
} from "./extras";
import type { EntryDraft } from "../../model/calendar/logic";
import "./calendar.css";
import { Name, plainName } from "../../ui/Name";

interface Part {
  d: EntryDraft;
  set(patch: Partial<EntryDraft>): void;
  be: Backend;
  me: string | null;
  readOnly: boolean;
}

export function usePeople(be: Backend, workspaceId: string | null): Person[] {
  const [people, setPeople] = useState<Person[]>([]);
  useEffect(() => {
    setPeople([]);
    if (!workspaceId || !be.has("team_roster")) return;
    let live = true;
    void (async () => {
      const roles = new Map<string, string>();
      if (be.has("member_roles_list")) {
        const rs = await be.invoke<unknown>("member_roles_list", { workspaceId }).catch(() => []);
        if (Array.isArray(rs)) rs.forEach((r) => r && typeof r.accountId === "string" && typeof r.role === "string" && roles.set(r.accountId, r.role));
      }
      const roster = readRoster(await be.invoke<unknown>("team_roster", { workspaceId }).catch(() => null));
      if (!live || !roster) return;
      setPeople(roster.activeMembers.map((m) => ({ accountId: m.accountId, label: m.name || m.email, jobRole: roles.get(m.accountId) ?? null })));
    })();
    return () => {
      live = false;
    };
  }, [be, workspaceId]);
  return people;
}

export function Availability({ d, set, be, me, readOnly }: Part) {
  const people = usePeople(be, d.workspaceId);
  const [role, setRole] = useState("");
  const team = people.length > 1;
  // A new entry in a team claims the user's time until someone else is picked.
  useEffect(() => {
    if (team && d.id === null && d.attendees === null && me) set({ attendees: [me] });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [team]);
  if (d.type === "reminder") return null;
  const chosen = claimed(d, me);
  const roles = jobRoles(people);
  const listed = people.filter((p) => role === "" || p.jobRole === role);
  return (
    <div className="cal-availability" data-testid="availability">
      {me && (
        <label className="cal-field">
          <span>Availability</span>
          <select
            aria-label="Availability"
            disabled={readOnly}
            value={blocksMyTime(d.attendees, me) ? "blocks" : "free"}
            onChange={(e) => set({ attendees: withMyTime(d.attendees, me, e.target.value === "blocks") })}
          >
            <option value="blocks">Blocks my time</option>
            <option value="free">Show as free</option>
          </select>
        </label>
      )}
      {team && (
        <fieldset className="cal-people" disabled={readOnly}>
          <legend>Whose time does this claim?</legend>
          {roles.length > 0 && (
            <select aria-label="Filter people" value={role} onChange={(e) => setRole(e.target.value)}>
              <option value="">All roles</option>
              {roles.map((r) => (
                <option key={r} value={r}>
                  {plainName(r)}
                </option>
              ))}
            </select>
          )}
          {listed.map((p) => (
            <label key={p.accountId} className="cal-check">
              <input type="checkbox" checked={chosen.includes(p.accountId)} onChange={() => set({ attendees: toggled(chosen, p.accountId) })} />{" "}
              <Name text={p.label} />
              {p.accountId === me ? " (you)" : ""}
            </label>
          ))}
        </fieldset>
      )}
      {d.id !== null && d.workspaceId !== null && d.attendees !== null && d.attendees.length === 0 && (
        <p className="cal-muted">Not assigned to anyone yet - it blocks the whole team until you pick who it's for.</p>
      )}
    </div>
  );
}

export function CategoryPicker({ d, set, be, readOnly }: Part) {
  const [list, setList] = useState<Category[]>([]);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [chargeable, setChargeable] = useState(true);
  const [global, setGlobal] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const usable = be.has("list_categories");
  const ws = d.workspaceId;
  useEffect(() => {
    if (!usable) return;
    const read = () => void be.invoke<unknown>("list_categories", { workspaceId: ws ?? "" }).then((v) => setList(readCategories(v)), () => setList([]));
    read();
    if (!bridgeAvailable()) return;
    return listen("categories-changed", read);
  }, [be, usable, ws]);
  if (!usable) return null;
  const personal = ws === null;
  const add = async () => {
    const n = name.trim();
    if (!n) return;
    try {
      const made = await be.invoke<{ id?: unknown }>("create_category", { workspaceId: ws ?? "", name: n, chargeable, global: personal || global });
      if (made && typeof made.id === "string") {
        setList((l) => (l.some((c) => c.id === made.id) ? l : [...l, { id: made.id as string, name: n }]));
        set({ categoryId: made.id });
      }
      setAdding(false);
      setName("");
      setError(null);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
    }
  };
  return (
    <div className="cal-category" data-testid="category-picker">
      <label className="cal-field">
        <span>Category</span>
        <select aria-label="Category" disabled={readOnly} value={d.categoryId ?? ""} onChange={(e) => set({ categoryId: e.target.value || null })}>
          <option value="">No category</option>
          {list.map((c) => (
            <option key={c.id} value={c.id}>
              {plainName(c.name)}
            </option>
          ))}
        </select>
      </label>
      {!readOnly && be.has("create_category") && !adding && (
        <Button size="sm" onClick={() => setAdding(true)}>
          + Add Category
        </Button>
      )}
      {!readOnly && be.has("open_category_manager") && (
        <Button size="sm" onClick={() => void be.invoke("open_category_manager", { workspaceId: ws ?? "" }).catch((e) => setError(stripErrorPrefix(asText(e))))}>
          Manage
        </Button>
      )}
      {adding && (
        <div className="cal-inline" data-testid="new-category">
          <input aria-label="New category name" placeholder="New category name" value={name} autoFocus onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void add()} />
          <label className="cal-check">
            <input type="checkbox" checked={chargeable} onChange={(e) => setChargeable(e.target.checked)} /> Chargeable
          </label>
          <label className="cal-check">
            <input type="checkbox" checked={personal || global} disabled={personal} onChange={(e) => setGlobal(e.target.checked)} /> Available in all workspaces
          </label>
          <Button size="sm" variant="primary" disabled={name.trim() === ""} onClick={() => void add()}>
            Add category
          </Button>
          <Button size="sm" onClick={() => setAdding(false)}>
            Cancel
          </Button>
        </div>
      )}
      {error && <p className="cal-error">{error}</p>}
    </div>
  );
}

// Files go up only through the file store's own chooser: the user picks every path.
export function Attachments({ d, set, be, readOnly, workspaceName }: Part & { workspaceName: string }) {
  const [error, setError] = useState<string | null>(null);
  if (d.type !== "task" || d.workspaceId === null || !be.has("cfm_upload_dialog") || !be.has("cfm_ensure_root")) return null;
  const files = readAttachments(d.attachments);
  if (readOnly && files.length === 0) return null;
  const ws = d.workspaceId;
  const attach = async () => {
    try {
      const root = await be.invoke<{ folder?: { id?: string } }>("cfm_ensure_root", { workspaceId: ws, name: workspaceName || ws });
      const folderId = root?.folder?.id;
      if (!folderId) throw new Error("The workspace's files can't be reached right now.");
      const up = await be.invoke<unknown>("cfm_upload_dialog", { workspaceId: ws, folderId });
      const added = (Array.isArray(up) ? up : []).filter((f) => f && typeof f.id === "string" && typeof f.name === "string").map((f) => ({ fileId: f.id as string, name: f.name as string }));
      if (added.length > 0) set({ attachments: [...files, ...added.filter((a) => !files.some((x) => x.fileId === a.fileId))] });
      setError(null);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
    }
  };
  return (
    <div className="cal-field cal-attachments" data-testid="attachments">
      <span>Attachments</span>
      {files.map((f) => (
        <span key={f.fileId} className="cal-attachment">
          {be.has("cfm_download_dialog") ? (
            <button type="button" className="cal-link" onClick={() => void be.invoke("cfm_download_dialog", { fileId: f.fileId, name: f.name }).catch((e) => setError(stripErrorPrefix(asText(e))))}>
              <Name text={f.name} />
            </button>
          ) : (
            <Name text={f.name} />
          )}
          {!readOnly && (
            <button type="button" aria-label={`Remove ${plainName(f.name)}`} title="Remove" onClick={() => set({ attachments: files.filter((x) => x.fileId !== f.fileId) })}>
              ×
            </button>
          )}
        </span>
      ))}
      {!readOnly && (
        <Button size="sm" onClick={() => void attach()}>
          Attach files
        </Button>
      )}
      {error && <span className="cal-error">{error}</span>}
    </div>
  );
}

export function TrackedTime({ d, be }: Pick<Part, "d" | "be">) {
  const [minutes, setMinutes] = useState(0);
  const id = d.id;
  const usable = d.type === "task" && id !== null && be.has("task_actual_minutes");
  useEffect(() => {
    if (!usable) return;
    void be.invoke<number>("task_actual_minutes", { entryId: id }).then((m) => setMinutes(typeof m === "number" ? m : 0), () => setMinutes(0));
  }, [be, id, usable]);
  if (!usable || minutes <= 0) return null;
  return (
    <p className="cal-muted" data-testid="tracked">
      {trackedLine(minutes, d.estimateMinutes)}
    </p>
  );
}

export function ShareToChat({ d, be, me, names }: Pick<Part, "d" | "be" | "me"> & { names: ReadonlyMap<string, string> }) {
  const [open, setOpen] = useState(false);
  const [contacts, setContacts] = useState<ChatContact[]>([]);
  const [list, setList] = useState<ChatConversation[] | null>(null);
  const [shared, setShared] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (d.id === null || !be.has("chat_conversations") || !be.has("chat_send")) return null;
  const id = d.id;
  const show = async () => {
    setOpen(!open);
    if (open) return;
    if (be.has("chat_contacts")) void be.invoke<unknown>("chat_contacts").then((v) => setContacts(contactsOf(v)), () => {});
    setList(conversationsOf(await be.invoke<unknown>("chat_conversations").catch(() => [])));
  };
  const send = async (c: ChatConversation) => {
    try {
      await be.invoke("chat_send", { id: c.id, body: shareBody(d), kind: ENTRY_CARD + id });
      setShared(true);
      setOpen(false);
      setError(null);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
    }
  };
  return (
    <span className="cal-share">
      <Button onClick={() => void show()}>{shared ? "Shared ✓" : "Share to chat"}</Button>
      {open && (
        <div className="cal-menu cal-share-list" role="menu" aria-label="Share to chat">
          {list !== null && list.length === 0 && <p className="cal-muted">No conversations yet.</p>}
          {(list ?? []).map((c) => (
            <button key={c.id} type="button" role="menuitem" onClick={() => void send(c)}>
              <Name text={conversationTitle(c, { me: me ?? "", contacts }, names)} />
            </button>
          ))}
        </div>
      )}
      {error && <span className="cal-error">{error}</span>}
    </span>
  );
}
