// The unlocked vault's body: the health rail with its filters, the searchable list of
// saved sign-ins, the detail pane, the add and edit form, deleting, moving by menu or by
// dragging onto the rail, and the import dialog. Origins, user names and workspace names
// come from pages and files: they are rendered as text only.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { siteIconUrl } from "../../model/browsing/logic";
import { COPIED_SECRET, copyThroughProgram, SECRET_CLEARS_MS } from "../../model/vault/clipboard";
import { readRoster } from "../../model/teams/roster";
import {
  credentialCalls,
  takeLegacyImportRequest,
  takeShowCredentialRequest,
  useCredentialList,
  type CredentialRow,
} from "../../model/vault/credentials";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { SelectField, TextField } from "../../ui/Field";
import { Menu, type MenuItem } from "../../ui/Menu";
import { Name, plainName } from "../../ui/Name";
import { PasswordField } from "../../ui/PasswordField";
import {
  applyFilter,
  defaultSaveScope,
  dragChip,
  healthLine,
  healthScore,
  headerLine,
  isDrag,
  isWeak,
  lengthLine,
  maskedPassword,
  matchesSearch,
  MOVE_LINE_MS,
  moveOutcome,
  moveTarget,
  normaliseSite,
  personalFillLine,
  pendingMigrationLine,
  saveScopes,
  scopeBadge,
  searchGroups,
  shareSwitch,
  siteHost,
  siteNames,
  strengthName,
  strengthTone,
  stripError,
  TICK_HINT,
  updatedDate,
  workspaceFilters,
  type Filter,
} from "./credentialText";
import { ImportDialog } from "./ImportDialog";

function SiteIcon({ workspaceId, origin }: { workspaceId: string; origin: string }) {
  const [failed, setFailed] = useState(false);
  // The icon comes through a workspace's own profile; without one there is none to ask.
  if (failed || !workspaceId) return <span className="pw-site-icon is-blank" aria-hidden />;
  return (
    <img className="pw-site-icon" alt="" src={siteIconUrl(workspaceId, { domain: siteHost(origin) })} onError={() => setFailed(true)} />
  );
}

// A site's name breaks only after its dots, where a reader expects it to, never inside a
// label ("bank.example.co m").
function HostName({ name }: { name: string }) {
  const parts = plainName(name).split(".");
  return (
    <bdi className="name-isolate">
      {parts.map((p, i) => (
        <span key={i}>
          {p}
          {i < parts.length - 1 && (
            <>
              .<wbr />
            </>
          )}
        </span>
      ))}
    </bdi>
  );
}

interface FormState {
  id: string | null;
  site: string;
  username: string;
  password: string;
  notes: string;
  scope: string;
  shown: boolean;
  error: string | null;
  busy: boolean;
}

export function CredentialsPane({
  be,
  workspaceId,
  legacyImport = false,
  now = () => Date.now(),
}: {
  be: Backend;
  workspaceId: string | null;
  legacyImport?: boolean;
  now?: () => number;
}) {
  const calls = credentialCalls(be);
  const list = useCredentialList(be, workspaceId);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [filter, setFilter] = useState<Filter>({ kind: "all" });
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<string | null>(() => takeShowCredentialRequest());
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [revealed, setRevealed] = useState<{ id: string; password: string } | null>(null);
  const [form, setForm] = useState<FormState | null>(null);
  const [deleting, setDeleting] = useState<CredentialRow | null>(null);
  const [moveLine, setMoveLine] = useState<string | null>(null);
  // What was copied last, counted so that a second copy of the same starts its time again.
  const [copied, setCopied] = useState<{ what: string; n: number } | null>(null);
  const [legacy] = useState(() => takeLegacyImportRequest() || legacyImport);
  const [importOpen, setImportOpen] = useState(legacy);
  const [drag, setDrag] = useState<{ ids: string[]; x: number; y: number } | null>(null);
  const press = useRef<{ id: string; x: number; y: number; dragging: boolean } | null>(null);
  const dragJustEnded = useRef(false);

  useEffect(() => {
    be.invoke<Workspace[]>("list_workspaces")
      .then((ws) => setWorkspaces(ws.filter((w) => !w.archivedAt).sort((a, b) => a.name.localeCompare(b.name))))
      .catch(() => setWorkspaces([]));
  }, [be]);
  useEffect(() => {
    if (!moveLine) return;
    const t = setTimeout(() => setMoveLine(null), MOVE_LINE_MS);
    return () => clearTimeout(t);
  }, [moveLine]);

  const nowMs = now();
  const here = workspaces.find((w) => w.id === workspaceId) ?? null;
  const iconWs = (r: CredentialRow) => workspaceId ?? r.workspaceId ?? "";
  const filtered = applyFilter(list.shown, filter, nowMs).filter((r) => matchesSearch(r, query));
  const groups = useMemo(() => searchGroups(filtered), [filtered]);
  const wsFilters = workspaceFilters(list.shown);
  const score = healthScore(list.shown, list.all.length, nowMs);
  const current = list.shown.find((r) => r.id === selected) ?? null;
  const siteName = useMemo(() => siteNames(list.shown), [list.shown]);
  // A shared or unshared sign-in comes back under a new id: the selection follows it there.
  const [following, setFollowing] = useState<{ origin: string; username: string; scope: string } | null>(null);
  const [sharing, setSharing] = useState(false);
  useEffect(() => {
    if (!following) return;
    const moved = list.shown.find((r) => r.origin === following.origin && r.username === following.username && r.scope === following.scope);
    if (moved) {
      setSelected(moved.id);
      setFollowing(null);
    }
  }, [following, list.shown]);
  const share = workspaceId && list.iManage && current ? shareSwitch(current) : null;
  const toggleShared = async (r: CredentialRow, shared: boolean) => {
    setSharing(true);
    try {
      await calls.setShared(r.id, shared);
      setFollowing({ origin: r.origin, username: r.username, scope: shared ? "team" : "workspace" });
      setRevealed(null);
      await list.reload();
    } catch (e) {
      setMoveLine(stripError(e));
    } finally {
      setSharing(false);
    }
  };
  // Who shared a password the user may only fill: the workspace owner's name or e-mail.
  const [sharedBy, setSharedBy] = useState<{ ws: string; label: string } | null>(null);
  const sharedWs = current && !current.canReveal ? current.workspaceId : null;
  useEffect(() => {
    if (!sharedWs || !be.has("team_roster")) return;
    let live = true;
    be.invoke<unknown>("team_roster", { workspaceId: sharedWs })
      .then((raw) => {
        const owner = readRoster(raw)?.activeMembers.find((m) => m.role === "owner");
        if (live && owner) setSharedBy({ ws: sharedWs, label: owner.name || owner.email });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [be, sharedWs]);

  const notesBox = useId();
  // The selected sign-in's notes, read again whenever it changes (here or elsewhere).
  const [notes, setNotes] = useState<{ id: string; at: number; text: string } | null>(null);
  const notesOf = current?.canReveal ? current.id : null;
  const notesAt = current?.updatedAt ?? 0;
  useEffect(() => {
    if (!notesOf) return;
    let live = true;
    calls
      .notes(notesOf)
      .then((text) => live && setNotes({ id: notesOf, at: notesAt, text }))
      .catch(() => live && setNotes(null));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [be, notesOf, notesAt]);
  const shownNotes = notes && current && notes.id === current.id && current.canReveal ? notes.text : "";

  // "Copied." says what the clipboard holds: it goes when the program takes a secret off.
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(null), SECRET_CLEARS_MS);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = async (text: string, what: string, secret: boolean) => {
    try {
      await copyThroughProgram(be, text, secret);
      setCopied((was) => ({ what, n: (was?.n ?? 0) + 1 }));
    } catch (e) {
      setMoveLine(stripError(e));
    }
  };
  const passwordOf = async (r: CredentialRow) => (revealed?.id === r.id ? revealed.password : await calls.reveal(r.id));
  const copyPassword = async (r: CredentialRow) => {
    try {
      await copy(await passwordOf(r), `password:${r.id}`, true);
    } catch (e) {
      setMoveLine(stripError(e));
    }
  };
  const toggleReveal = async (r: CredentialRow) => {
    if (revealed?.id === r.id) return setRevealed(null);
    try {
      setRevealed({ id: r.id, password: await calls.reveal(r.id) });
    } catch (e) {
      setMoveLine(stripError(e));
    }
  };
  const openSite = async (r: CredentialRow) => {
    let ws = workspaceId ?? r.workspaceId;
    if (!ws) {
      const pref = await be.invoke<string | null>("account_pref_get", { key: "org_workspace_id" }).catch(() => null);
      ws = pref ? (() => { try { const p = JSON.parse(pref); return typeof p === "string" ? p : pref; } catch { return pref; } })() : null;
    }
    if (!ws) return;
    await be.invoke("open_workspace", { id: ws }).catch(() => {});
    await be.invoke("create_tab", { workspaceId: ws, url: r.origin }).catch(() => {});
  };

  const runMove = async (ids: string[], target: string) => {
    const { scope, workspaceId: ws } = moveTarget(target);
    try {
      setMoveLine(moveOutcome(await calls.move(ids, scope, ws)));
    } catch (e) {
      setMoveLine(stripError(e));
    }
    setTicked(new Set());
    await list.reload();
  };
  const moveItems = (ids: string[]): MenuItem[] => {
    const items: MenuItem[] = [];
    if (workspaceId) {
      items.push({ label: "This workspace only", onSelect: () => void runMove(ids, `ws:${workspaceId}`) });
      if (here && !here.parentId) items.push({ label: "This workspace + subs", onSelect: () => void runMove(ids, `tree:${workspaceId}`) });
    }
    items.push({ label: "All except teams", onSelect: () => void runMove(ids, "scope:personal_xteam") });
    items.push({ label: "All Workspaces", onSelect: () => void runMove(ids, "scope:personal") });
    const tops = workspaces.filter((w) => !w.parentId && w.id !== workspaceId);
    for (const top of tops) {
      items.push({ label: plainName(top.name), onSelect: () => void runMove(ids, `ws:${top.id}`) });
      for (const sub of workspaces.filter((w) => w.parentId === top.id && w.id !== workspaceId))
        items.push({ label: `    ${plainName(sub.name)}`, onSelect: () => void runMove(ids, `ws:${sub.id}`) });
    }
    return items;
  };

  // Dragging: a press becomes a drag after 8 pixels; the ticked rows go when the pressed
  // row is ticked, else that row alone; a drop on a rail row moves them there.
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      if (!p.dragging && isDrag(e.clientX - p.x, e.clientY - p.y)) {
        p.dragging = true;
        window.getSelection()?.removeAllRanges();
        setDrag({ ids: ticked.has(p.id) ? [...ticked] : [p.id], x: e.clientX, y: e.clientY });
      } else if (p.dragging) setDrag((d) => (d ? { ...d, x: e.clientX, y: e.clientY } : d));
    };
    const up = (e: PointerEvent) => {
      const p = press.current;
      press.current = null;
      if (!p?.dragging) return;
      dragJustEnded.current = true;
      setTimeout(() => (dragJustEnded.current = false), 0);
      const target = (document.elementFromPoint?.(e.clientX, e.clientY) as HTMLElement | null)?.closest?.("[data-drop]")?.getAttribute("data-drop");
      setDrag((d) => {
        if (d && target) void runMove(d.ids, target);
        return null;
      });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  });

  const openAdd = () =>
    setForm({ id: null, site: "", username: "", password: "", notes: "", scope: defaultSaveScope(workspaceId), shown: false, error: null, busy: false });
  const openEdit = async (r: CredentialRow) => {
    try {
      const [password, notes] = await Promise.all([passwordOf(r), calls.notes(r.id)]);
      setForm({ id: r.id, site: siteName(r.origin), username: r.username, password, notes, scope: r.scope, shown: false, error: null, busy: false });
    } catch (e) {
      setMoveLine(stripError(e));
    }
  };
  const submitForm = async () => {
    if (!form) return;
    if (!form.site.trim() || !form.password) return setForm({ ...form, error: "Site and password are required." });
    setForm({ ...form, busy: true, error: null });
    try {
      if (form.id) await calls.update(form.id, form.username, form.password, form.notes);
      else
        await calls.save({
          scope: form.scope,
          workspaceId: workspaceId,
          origin: normaliseSite(form.site),
          username: form.username,
          password: form.password,
          notes: form.notes,
        });
      setForm(null);
      setRevealed(null);
      await list.reload();
    } catch (e) {
      setForm((f) => (f ? { ...f, busy: false, error: stripError(e) } : f));
    }
  };
  const generate = async () => {
    if (!form) return;
    try {
      const pw = await calls.generate();
      setForm((f) => (f ? { ...f, password: pw, shown: true } : f));
    } catch (e) {
      setForm((f) => (f ? { ...f, error: stripError(e) } : f));
    }
  };

  const railRow = (key: string, label: string, count: number, active: boolean, onClick: () => void, drop?: string, colour?: string | null) => (
    <button
      key={key}
      type="button"
      className={`pw-rail-row${active ? " is-active" : ""}${drag && drop ? " is-drop" : ""}`}
      data-drop={drop}
      data-testid={`pw-filter-${key}`}
      onClick={onClick}
    >
      {colour !== undefined && <span className="pw-dot" style={{ background: colour ?? "var(--text-3)" }} aria-hidden />}
      <span className="pw-rail-label">
        <Name text={label} />
      </span>
      <span className="pw-rail-count">{count}</span>
    </button>
  );
  const isFilter = (f: Filter) => JSON.stringify(f) === JSON.stringify(filter);
  const scopeCount = (s: string) => list.shown.filter((r) => r.scope === s).length;
  const fillLine = workspaceId ? personalFillLine(list.personalFills) : null;
  const waitingLine = workspaceId ? pendingMigrationLine(list.pendingMigration) : null;

  return (
    <div className={`pw-creds${drag ? " is-dragging" : ""}`} data-testid="pw-credentials">
      <aside className="pw-rail">
        <div className="pw-health" data-testid="pw-health">
          <span className={`pw-score${score >= 80 ? " is-good" : ""}`} data-testid="pw-score">
            {score}
          </span>
          <span className="pw-health-line">{healthLine(list.shown)}</span>
        </div>
        {railRow("all", "All items", list.shown.length, isFilter({ kind: "all" }), () => setFilter({ kind: "all" }))}
        {railRow("weak", "Weak", applyFilter(list.shown, { kind: "weak" }, nowMs).length, isFilter({ kind: "weak" }), () => setFilter({ kind: "weak" }))}
        {railRow("reused", "Reused", applyFilter(list.shown, { kind: "reused" }, nowMs).length, isFilter({ kind: "reused" }), () => setFilter({ kind: "reused" }))}
        {railRow("old", "Over a year old", applyFilter(list.shown, { kind: "old" }, nowMs).length, isFilter({ kind: "old" }), () => setFilter({ kind: "old" }))}
        <p className="pw-rail-heading">Workspace access</p>
        {(scopeCount("personal") > 0 || drag) &&
          railRow("personal", "All Workspaces", scopeCount("personal"), isFilter({ kind: "scope", scope: "personal" }), () => setFilter({ kind: "scope", scope: "personal" }), "scope:personal")}
        {(scopeCount("personal_xteam") > 0 || drag) &&
          railRow("personal_xteam", "All except teams", scopeCount("personal_xteam"), isFilter({ kind: "scope", scope: "personal_xteam" }), () => setFilter({ kind: "scope", scope: "personal_xteam" }), "scope:personal_xteam")}
        {wsFilters.map((w) =>
          railRow(`ws-${w.key}`, w.name, w.count, isFilter({ kind: "ws", key: w.key, name: w.name }), () => setFilter({ kind: "ws", key: w.key, name: w.name }), w.id ? `ws:${w.id}` : undefined, w.colour),
        )}
      </aside>

      <section className="pw-list-pane">
        <div className="pw-list-top">
          <input
            className="input pw-search"
            placeholder="Search sites, usernames or Workspaces"
            aria-label="Search sites, usernames or Workspaces"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <Button onClick={() => setImportOpen(true)}>Import</Button>
          <Button variant="primary" onClick={openAdd}>
            Add
          </Button>
        </div>
        <p className="pw-header-line" data-testid="pw-header-line">
          {headerLine(filtered.length, filter, wsFilters.length)}
          {filtered.length > 0 && <span className="pw-tick-hint">{TICK_HINT}</span>}
        </p>
        {fillLine && <p className="pw-header-line">{fillLine}</p>}
        {waitingLine && <p className="pw-header-line">{waitingLine}</p>}
        {moveLine && (
          <p className="pw-move-line" role="status" data-testid="pw-move-line">
            {moveLine}
          </p>
        )}
        {list.error && <p className="pw-error">{stripError(list.error)}</p>}
        {ticked.size > 0 && (
          <div className="pw-selection" data-testid="pw-selection">
            <span>{ticked.size} selected</span>
            <Button size="sm" variant="ghost" onClick={() => setTicked(new Set(filtered.map((r) => r.id)))}>
              Select all {filtered.length}
            </Button>
            <Menu trigger={<Button size="sm">Move to…</Button>} items={moveItems([...ticked])} />
            <Button size="sm" variant="ghost" onClick={() => setTicked(new Set())}>
              Clear
            </Button>
          </div>
        )}
        <div className="pw-rows" data-testid="pw-rows">
          {list.loaded && filtered.length === 0 && (
            <p className="pw-empty">{query.trim() ? "No matches." : "Nothing here yet - Add or Import to get started."}</p>
          )}
          {groups.map((g) => (
            <div key={g.letter} className="pw-group">
              <p className="pw-letter">{g.letter}</p>
              {g.rows.map((r) => (
                <div
                  key={r.id}
                  className={`pw-row${selected === r.id ? " is-selected" : ""}`}
                  data-testid="pw-row"
                  data-id={r.id}
                  onPointerDown={(e) => {
                    if ((e.target as HTMLElement).closest("button,input")) return;
                    // No text selection starts under a press that may become a drag.
                    e.preventDefault();
                    press.current = { id: r.id, x: e.clientX, y: e.clientY, dragging: false };
                  }}
                  onClick={() => {
                    if (dragJustEnded.current) return;
                    setFollowing(null);
                    setSelected(r.id);
                  }}
                  onDoubleClick={() => void openSite(r)}
                >
                  <input
                    type="checkbox"
                    aria-label={`Tick ${plainName(siteName(r.origin))}`}
                    checked={ticked.has(r.id)}
                    onChange={(e) => {
                      const next = new Set(ticked);
                      if (e.target.checked) next.add(r.id);
                      else next.delete(r.id);
                      setTicked(next);
                    }}
                  />
                  <SiteIcon workspaceId={iconWs(r)} origin={r.origin} />
                  <div className="pw-row-main">
                    <span className="pw-host">
                      <HostName name={siteName(r.origin)} />
                    </span>
                    {isWeak(r) && <span className="pw-badge is-poor">Weak</span>}
                    {r.reused && <span className="pw-badge is-fair">Reused</span>}
                    <span className="pw-user">
                      <Name text={r.username} />
                    </span>
                  </div>
                  <span className="pw-scope" style={r.workspaceColour && r.scope !== "personal" && r.scope !== "personal_xteam" ? { background: r.workspaceColour } : undefined}>
                    {scopeBadge(r)}
                  </span>
                  <span className="pw-hover">
                    <Button size="sm" variant="ghost" title="Copy username" onClick={() => void copy(r.username, `user:${r.id}`, false)}>
                      Copy username
                    </Button>
                    {r.canReveal && (
                      <Button size="sm" variant="ghost" title="Copy password (clears in 30s)" onClick={() => void copyPassword(r)}>
                        Copy password
                      </Button>
                    )}
                    {workspaceId && (
                      <Button size="sm" variant="ghost" title="Open site" onClick={() => void openSite(r)}>
                        Open
                      </Button>
                    )}
                  </span>
                </div>
              ))}
            </div>
          ))}
        </div>
      </section>

      <aside className="pw-detail" data-testid="pw-detail">
        {!current ? (
          <p className="pw-fine">Select a login to see its details.</p>
        ) : (
          <>
            <div className="pw-detail-head">
              <SiteIcon workspaceId={iconWs(current)} origin={current.origin} />
              <h2 className="pw-detail-host">
                <HostName name={siteName(current.origin)} />
              </h2>
              {current.strength !== null && <span className={`pw-badge is-${strengthTone(current.strength)}`}>{strengthName(current.strength)}</span>}
            </div>
            <p className="pw-fine">Updated {updatedDate(current.updatedAt)}</p>
            <div className="pw-actions">
              {workspaceId && <Button onClick={() => void openSite(current)}>Launch</Button>}
              {current.canReveal && <Button onClick={() => void openEdit(current)}>Edit</Button>}
              {current.canReveal && (
                <Button variant="danger" onClick={() => setDeleting(current)}>
                  Delete
                </Button>
              )}
            </div>
            <div className="pw-detail-field">
              <span className="pw-fine">Username</span>
              <span className="pw-mono">
                <Name text={current.username} />
              </span>
              <Button size="sm" variant="ghost" onClick={() => void copy(current.username, `user:${current.id}`, false)}>
                Copy
              </Button>
            </div>
            <div className={current.canReveal ? "pw-detail-field pw-secret" : "pw-detail-field"}>
              <span className="pw-fine">Password</span>
              <span className={revealed?.id === current.id ? "pw-mono" : "pw-mono pw-masked"} data-testid="pw-detail-password">
                {revealed?.id === current.id ? revealed.password : maskedPassword(current.length)}
              </span>
              {current.canReveal ? (
                <>
                  <Button size="sm" variant="ghost" className="pw-reveal" onClick={() => void toggleReveal(current)}>
                    <span>{revealed?.id === current.id ? "Hide" : "Reveal"}</span>
                    <span aria-hidden="true">{revealed?.id === current.id ? "Reveal" : "Hide"}</span>
                  </Button>
                  <Button size="sm" variant="ghost" title="Copy password (clears in 30s)" onClick={() => void copyPassword(current)}>
                    Copy
                  </Button>
                </>
              ) : (
                <span className="pw-fine pw-shared-by">Shared by {sharedBy && sharedBy.ws === current.workspaceId ? <Name text={sharedBy.label} /> : "the Workspace owner"}</span>
              )}
            </div>
            {shownNotes && (
              <div className="pw-detail-notes">
                <span className="pw-fine">Notes</span>
                <p className="pw-notes" data-testid="pw-detail-notes">
                  <Name text={shownNotes} />
                </p>
              </div>
            )}
            {current.length !== null && current.strength !== null && <p className="pw-fine">{lengthLine(current.length, current.strength)}</p>}
            {current.reused && (
              <p className="pw-fine">This password is also used on other logins - unique passwords keep one leak from opening every door.</p>
            )}
            {share && (
              <div className="pw-detail-field pw-share" data-testid="pw-share">
                <span className="pw-fine">{share.line}</span>
                <Button size="sm" disabled={sharing} onClick={() => void toggleShared(current, share.shared)}>
                  {share.action}
                </Button>
              </div>
            )}
            {copied?.what.endsWith(current.id) && <p className="pw-ok">{copied.what.startsWith("password:") ? COPIED_SECRET : "Copied."}</p>}
          </>
        )}
      </aside>

      {drag && (
        <div className="pw-drag-chip" style={{ left: drag.x + 12, top: drag.y + 12 }} data-testid="pw-drag-chip">
          {dragChip(drag.ids.length)}
        </div>
      )}

      <Dialog
        open={form !== null}
        onOpenChange={(o) => !o && setForm(null)}
        title={form?.id ? "Edit password" : "Add password"}
        testId="pw-form"
        footer={
          <>
            <Button onClick={() => setForm(null)}>Cancel</Button>
            <Button variant="primary" disabled={form?.busy} onClick={() => void submitForm()}>
              Save
            </Button>
          </>
        }
      >
        {form && (
          <div className="pw-form">
            <TextField label="Site" placeholder="example.com" value={form.id ? plainName(form.site) : form.site} readOnly={!!form.id} onChange={(e) => setForm({ ...form, site: e.target.value })} />
            <TextField label="Username" value={form.username} onChange={(e) => setForm({ ...form, username: e.target.value })} />
            <div className="pw-form-password">
              <PasswordField
                label="Password"
                value={form.password}
                shown={form.shown}
                onShownChange={(shown) => setForm({ ...form, shown })}
                onChange={(e) => setForm({ ...form, password: e.target.value })}
              />
              <Button size="sm" variant="ghost" title="Generate a strong password" onClick={() => void generate()}>
                Generate
              </Button>
            </div>
            {/* Several lines: a one-line box would join them on the next save. */}
            <div className="field">
              <label className="field-label" htmlFor={notesBox}>
                Notes
              </label>
              <textarea
                id={notesBox}
                className="input textarea"
                rows={3}
                spellCheck={false}
                value={form.notes}
                onChange={(e) => setForm({ ...form, notes: e.target.value })}
              />
            </div>
            {!form.id && workspaceId && (
              <SelectField
                label="Save to"
                value={form.scope}
                options={saveScopes(workspaceId, !!here?.parentId).map((s) => ({ value: s.key, label: s.label }))}
                onChange={(e) => setForm({ ...form, scope: e.target.value })}
              />
            )}
            {form.error && <p className="pw-error">{form.error}</p>}
          </div>
        )}
      </Dialog>

      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title="Delete password?"
        confirmLabel="Delete"
        confirmVariant="danger"
        onConfirm={async () => {
          if (!deleting) return;
          try {
            await calls.remove(deleting.id);
          } catch (e) {
            setMoveLine(stripError(e));
          }
          setDeleting(null);
          setSelected(null);
          await list.reload();
        }}
      >
        {deleting && (
          <p>
            Delete the saved login for <HostName name={siteName(deleting.origin)} />?
          </p>
        )}
      </ConfirmDialog>

      <ImportDialog
        be={be}
        open={importOpen}
        workspaceId={workspaceId}
        workspaces={workspaces}
        legacy={legacy}
        onClose={(imported) => {
          setImportOpen(false);
          if (imported) void list.reload();
        }}
      />
    </div>
  );
}
