// The main window's contacts hub: every contact of every open workspace, filtered and
// sorted, exported to CSV or imported into a chosen workspace, added to any workspace,
// opened in its record panel; and the e-mails that reached the logging address without
// matching anyone, filed or dismissed.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { liveBackend } from "../../bridge/backend";
import { listen } from "../../bridge/index";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { Name, Names, plainName } from "../../ui/Name";
import { usePolled } from "../../ui/usePolled";
import { AddContactDialog, pickerOrder } from "./AddContactDialog";
import { ContactForm, moveTargets } from "./ContactForm";
import { type ContactEmail, LoggedEmail, ManageTagsDialog, PersonBadge, TagChip } from "./ContactParts";
import { buildContactsCsv, EXPORT_FILE_NAME, tagList } from "./csv";
import { defaultWorkspaceOf } from "../../model/workspaces/defaultWorkspace";
import {
  emptyHubText,
  excludedText,
  exportButtonText,
  exportedText,
  exportFailedText,
  filterChoices,
  filterContacts,
  sortContacts,
  toExport,
  type HubContact,
  type SortKey,
} from "./hub";
import { ImportDialog } from "./ImportDialog";
import type { Contact } from "./people";
import { RecordPanel } from "./RecordPanel";
import "./contacts.css";

type HubRow = HubContact & Partial<Pick<Contact, "createdAt" | "updatedAt">>;
const asContact = (c: HubRow): Contact => ({ createdAt: 0, updatedAt: 0, ...c }) as Contact;
const s = (n: number) => (n === 1 ? "" : "s");

function FileFinder({ rows, onPick }: { rows: readonly HubRow[]; onPick(c: HubRow): void }) {
  const [q, setQ] = useState("");
  const t = q.trim().toLowerCase();
  const found = (t ? rows.filter((c) => [c.name, c.email, c.workspaceName].some((v) => (v ?? "").toLowerCase().includes(t))) : rows).slice(0, 8);
  return (
    <div className="file-finder">
      <input className="input" autoFocus placeholder="Search contacts…" aria-label="Search contacts…" value={q} onChange={(e) => setQ(e.target.value)} />
      {found.length === 0 ? (
        <p className="muted">No matching contacts.</p>
      ) : (
        found.map((c) => (
          <button key={c.id} type="button" className="email-menu-entry" onClick={() => onPick(c)}>
            <strong>
              <Name text={c.name} />
            </strong>
            <span className="muted">
              <Name text={c.email ?? ""} /> · <Name text={c.workspaceName} />
            </span>
          </button>
        ))
      )}
    </div>
  );
}

export default function ContactsHub({ be = liveBackend }: { be?: Backend }) {
  const [list, setList] = useState<HubRow[] | null>(null);
  const [tray, setTray] = useState<ContactEmail[]>([]);
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [defaultWs, setDefaultWs] = useState<string | null>(null);
  const [memberships, setMemberships] = useState<unknown>(null);
  const [filter, setFilter] = useState({ workspace: "", tag: "", search: "" });
  const [sort, setSort] = useState<{ key: SortKey; desc: boolean }>({ key: "name", desc: false });
  const [includeDnd, setIncludeDnd] = useState(false);
  const [note, setNote] = useState("");
  const [importInto, setImportInto] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [adding, setAdding] = useState(false);
  const [tagsOpen, setTagsOpen] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [editing, setEditing] = useState<HubRow | null>(null);
  const [filing, setFiling] = useState<string | null>(null);
  const [handled, setHandled] = useState<Set<string>>(new Set());

  const refresh = useCallback(async () => {
    await Promise.all([
      be.invoke<HubRow[]>("contacts_list_all").then(setList, () => {}),
      be.has("mail_tray") ? be.invoke<ContactEmail[]>("mail_tray").then((t) => Array.isArray(t) && setTray(t), () => {}) : Promise.resolve(),
    ]);
  }, [be]);
  // Read every 15 seconds, and at once when a sync round brought changes.
  usePolled(true, refresh, 15_000, "sync-applied");
  useEffect(() => {
    let gone = false;
    // Read again when the sync round hears of a change: a grant given while the page is open
    // offers adding and importing at once, and one withdrawn takes them away (and the
    // contacts it had opened).
    const readMemberships = () => be.invoke<unknown>("team_memberships").then((m) => !gone && setMemberships(m), () => {});
    // The workspaces are offered to add to only with the memberships that tell which of them
    // are open to the user (a failed read counts as none), so that nothing is chosen before
    // they are known.
    be.invoke<Workspace[]>("list_workspaces").then(
      async (w) => {
        const [def, m] = await Promise.all([
          be.has("account_pref_get") ? be.invoke<unknown>("account_pref_get", { key: "org_workspace_id" }).then(defaultWorkspaceOf, () => null) : null,
          be.invoke<unknown>("team_memberships").catch(() => null),
        ]);
        if (gone) return;
        setDefaultWs(def);
        setMemberships(m);
        setWorkspaces(w.filter((x) => x.archivedAt === null));
      },
      () => {},
    );
    let stop = () => {};
    try {
      stop = listen("memberships-changed", () => void Promise.all([readMemberships(), refresh()]));
    } catch {
      // no bridge to listen on
    }
    return () => {
      gone = true;
      stop();
    };
  }, [be, refresh]);

  const rows = useMemo(() => list ?? [], [list]);
  const shown = useMemo(() => sortContacts(filterContacts(rows, filter), sort.key, sort.desc), [rows, filter, sort]);
  const choices = useMemo(() => filterChoices(rows), [rows]);
  const exporting = toExport(shown, includeDnd);
  const known = useMemo(
    () => new Set(rows.filter((c) => c.workspaceId === importInto && c.email?.trim()).map((c) => (c.email as string).toLowerCase())),
    [rows, importInto],
  );
  const targets = useMemo(() => moveTargets(workspaces ?? [], memberships), [workspaces, memberships]);
  // Only the workspaces whose contacts are open to the user are offered to add or import into.
  const addable = useMemo(() => (workspaces ?? []).filter((w) => targets.some((t) => t.id === w.id)), [workspaces, targets]);
  const noWorkspaces = !workspaces || workspaces.length === 0;
  const openRow = rows.find((c) => c.id === openId) ?? null;

  const sortBy = (key: SortKey) => setSort((p) => ({ key, desc: p.key === key ? !p.desc : false }));
  const arrow = (key: SortKey) => (sort.key === key ? (sort.desc ? "▼" : "▲") : "△");
  const doExport = async () => {
    try {
      const written = await be.invoke<boolean>("contacts_export_csv", { suggested: EXPORT_FILE_NAME, csv: buildContactsCsv(exporting.contacts) });
      if (written) {
        setNote(exportedText(exporting.contacts.length));
        setTimeout(() => setNote(""), 2500);
      }
    } catch (e) {
      setNote(exportFailedText(stripErrorPrefix(asText(e))));
    }
  };
  // Filing or dismissing an e-mail happens once; the reload afterwards shows the outcome.
  const once = (id: string, run: () => Promise<unknown>) => {
    if (handled.has(id)) return;
    setHandled(new Set(handled).add(id));
    setFiling(null);
    void run().catch(() => {}).then(refresh);
  };
  const openContacts = async (c: HubRow) => {
    try {
      await be.invoke("open_workspace", { id: c.workspaceId });
      await be.invoke("create_tab", { workspaceId: c.workspaceId, url: "zorvane://contacts" });
    } catch {
      // the workspace window says why itself
    }
  };

  return (
    <main className="contacts-hub" data-testid="contacts-hub">
      <header className="contacts-hub-header">
        <h1>Contacts</h1>
        <span className="muted">
          {rows.length} across {choices.workspaces.length} workspace{s(choices.workspaces.length)}
        </span>
        {/* The header's free room is the note's, whatever it says: the buttons after it stay put. */}
        <span className="contacts-hub-note" role="status" title={note || undefined}>
          {note}
        </span>
        <label className="muted">
          <input type="checkbox" checked={includeDnd} onChange={(e) => setIncludeDnd(e.target.checked)} /> Include do-not-email
        </label>
        {be.has("contact_save") && (noWorkspaces || targets.length > 0) && (
          <>
            <Button disabled={noWorkspaces} title={noWorkspaces ? "No workspaces yet" : "Import contacts from a CSV file"} onClick={() => setPicking(true)}>
              Import CSV
            </Button>
            <Button disabled={noWorkspaces} title={noWorkspaces ? "No workspaces yet" : "Add a contact to a workspace"} onClick={() => setAdding(true)}>
              Add contact
            </Button>
          </>
        )}
        {be.has("contacts_export_csv") && (
          <Button disabled={exporting.contacts.length === 0} onClick={() => void doExport()}>
            {exportButtonText(exporting.contacts.length)}
          </Button>
        )}
      </header>
      <div className="contacts-hub-filters">
        <input className="input" type="search" placeholder="Search everyone" aria-label="Search everyone" value={filter.search} onChange={(e) => setFilter({ ...filter, search: e.target.value })} />
        <select className="input" aria-label="Workspace" value={filter.workspace} onChange={(e) => setFilter({ ...filter, workspace: e.target.value })}>
          <option value="">All workspaces</option>
          {choices.workspaces.map((w) => (
            <option key={w} value={w}>
              {plainName(w)}
            </option>
          ))}
        </select>
        <select className="input" aria-label="Tag" value={filter.tag} onChange={(e) => setFilter({ ...filter, tag: e.target.value })}>
          <option value="">All tags</option>
          {choices.tags.map((t) => (
            <option key={t} value={t}>
              {plainName(t)}
            </option>
          ))}
        </select>
        {be.has("account_pref_get") && be.has("account_pref_set") && (
          <Button title="Choose the tags offered when you add or edit a contact" onClick={() => setTagsOpen(true)}>
            Manage tags
          </Button>
        )}
        {exporting.excluded > 0 && <span className="muted">{excludedText(exporting.excluded)}</span>}
      </div>
      {tray.length > 0 && (
        <section className="hub-tray" data-testid="hub-tray">
          <h2>Unfiled emails ({tray.length})</h2>
          <p className="muted">Sent to your logging address but matching no contact. File them below - or add the person as a contact and they file themselves.</p>
          <ul className="hub-tray-list">
            {tray.map((m) => (
              <LoggedEmail key={m.id} mail={m}>
                <div className="contact-card-actions">
                  {be.has("mail_tray_file") && (
                    <Button size="sm" onClick={() => setFiling(filing === m.id ? null : m.id)}>
                      File to…
                    </Button>
                  )}
                  {be.has("mail_tray_discard") && (
                    <Button size="sm" title="Remove this email - it isn't filed anywhere" onClick={() => once(m.id, () => be.invoke("mail_tray_discard", { id: m.id }))}>
                      Dismiss
                    </Button>
                  )}
                </div>
                {filing === m.id && <FileFinder rows={rows} onPick={(c) => once(m.id, () => be.invoke("mail_tray_file", { id: m.id, contactId: c.id }))} />}
              </LoggedEmail>
            ))}
          </ul>
        </section>
      )}
      {list !== null && rows.length === 0 && <p className="muted">{emptyHubText(workspaces?.length ?? 0, targets.length)}</p>}
      {rows.length > 0 && shown.length === 0 && <p className="muted">Nobody matches those filters.</p>}
      {shown.length > 0 && (
        <table className="contacts-hub-table">
          <thead>
            <tr>
              <th>
                <button type="button" title="Sort A-Z / Z-A" onClick={() => sortBy("name")}>
                  Name {arrow("name")}
                </button>
              </th>
              <th>Role · Company</th>
              <th>Email / Phone</th>
              <th>
                <button type="button" title="Sort A-Z / Z-A" onClick={() => sortBy("tag")}>
                  Tags {arrow("tag")}
                </button>
              </th>
              <th>
                <button type="button" title="Sort A-Z / Z-A" onClick={() => sortBy("workspace")}>
                  Workspace {arrow("workspace")}
                </button>
              </th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((c) => (
              <tr key={c.id} data-contact={c.id} title="Edit contact" tabIndex={0} onClick={() => setOpenId(c.id)} onKeyDown={(e) => e.key === "Enter" && e.target === e.currentTarget && setOpenId(c.id)}>
                <td>
                  <span className="hub-name">
                    <PersonBadge name={c.name} size="sm" /> <Name className="contact-name" text={c.name} />
                  </span>
                </td>
                <td>{c.role || c.company ? <Names texts={[c.role, c.company].filter((t): t is string => !!t)} separator=" · " /> : "-"}</td>
                <td>
                  {c.email ? <Name text={c.email} /> : "-"}
                  {c.phone && (
                    <div className="muted">
                      <Name text={c.phone} />
                    </div>
                  )}
                </td>
                <td>
                  <span className="tag-row">
                    {tagList(c.tags).map((t) => (
                      <TagChip key={t} tag={t} small />
                    ))}
                    {c.dnd && <span className="badge-no-email">No email</span>}
                  </span>
                </td>
                <td>
                  <Name text={c.workspaceName} />
                </td>
                <td>
                  {be.has("open_workspace") && be.has("create_tab") && (
                    <Button
                      size="sm"
                      title={`Open Contacts in ${plainName(c.workspaceName)}`}
                      aria-label={`Open Contacts in ${plainName(c.workspaceName)}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        void openContacts(c);
                      }}
                    >
                      ↗
                    </Button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {picking && workspaces && (
        <Dialog open onOpenChange={(o) => !o && setPicking(false)} title="Import contacts" testId="import-picker" size="sm">
          <p className="muted">Pick the Workspace the imported people belong to - you will match the CSV's columns up next.</p>
          <div className="ws-pick-list">
            {pickerOrder(addable, defaultWs).map((w) => (
              <button
                key={w.id}
                type="button"
                className="email-menu-entry ws-pick"
                onClick={() => {
                  setPicking(false);
                  setImportInto(w.id);
                }}
              >
                <span>
                  <PersonBadge name={w.name} size="sm" colour={w.colour} /> <Name text={w.name} />
                  {w.parentId && <span className="muted"> sub</span>}
                </span>
              </button>
            ))}
          </div>
        </Dialog>
      )}
      {importInto && (
        <ImportDialog
          workspaceId={importInto}
          knownEmails={known}
          save={(input) => be.invoke("contact_save", { input })}
          onClose={(changed) => {
            setImportInto(null);
            if (changed) void refresh();
          }}
        />
      )}
      {adding && workspaces && (
        <AddContactDialog be={be} workspaces={addable} defaultWorkspace={defaultWs} rows={rows} onChanged={() => void refresh()} onClose={() => setAdding(false)} />
      )}
      {tagsOpen && <ManageTagsDialog be={be} onClose={() => setTagsOpen(false)} />}
      {openRow && (
        <RecordPanel
          be={be}
          contact={asContact(openRow)}
          workspaceName={openRow.workspaceName}
          workspaceId={openRow.workspaceId}
          contacts={rows}
          onClose={() => setOpenId(null)}
          onEdit={() => {
            setOpenId(null);
            setEditing(openRow);
          }}
          onChanged={() => void refresh()}
        />
      )}
      {editing && (
        <ContactForm
          be={be}
          workspaceId={editing.workspaceId}
          workspaceName={editing.workspaceName}
          contact={asContact(editing)}
          targets={targets}
          contacts={rows}
          onClose={(changed) => {
            setEditing(null);
            if (changed) void refresh();
          }}
        />
      )}
    </main>
  );
}
