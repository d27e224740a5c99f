// The main window's contacts hub: every contact of every open workspace, filtered and
// sorted, exported to CSV or imported into a chosen workspace.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { asText, stripErrorPrefix } from "../account/errors";
import { liveBackend } from "../workspaces/backend";
import { Button } from "../../ui/Button";
import { initials } from "../../ui/initials";
import { usePolled } from "../../ui/usePolled";
import { buildContactsCsv, EXPORT_FILE_NAME, tagList } from "./csv";
import {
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
import "./contacts.css";

export default function ContactsHub({ be = liveBackend }: { be?: Backend }) {
  const [list, setList] = useState<HubContact[] | null>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [filter, setFilter] = useState({ workspace: "", tag: "", search: "" });
  const [sort, setSort] = useState<{ key: SortKey; desc: boolean }>({ key: "name", desc: false });
  const [includeDnd, setIncludeDnd] = useState(false);
  const [note, setNote] = useState("");
  const [importInto, setImportInto] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);

  const refresh = useCallback(async () => {
    try {
      setList(await be.invoke<HubContact[]>("contacts_list_all"));
    } catch {
      // the next round tries again
    }
  }, [be]);
  usePolled(true, refresh, 15_000, "contacts-hub-refresh");
  useEffect(() => {
    be.invoke<Workspace[]>("list_workspaces").then((w) => setWorkspaces(w.filter((x) => x.archivedAt === null)), () => {});
  }, [be]);

  const shown = useMemo(() => sortContacts(filterContacts(list ?? [], filter), sort.key, sort.desc), [list, filter, sort]);
  const choices = useMemo(() => filterChoices(list ?? []), [list]);
  const exporting = toExport(shown, includeDnd);
  const known = useMemo(
    () => new Set((list ?? []).filter((c) => c.workspaceId === importInto && c.email?.trim()).map((c) => (c.email as string).toLowerCase())),
    [list, importInto],
  );

  const sortBy = (key: SortKey) => setSort((s) => ({ key, desc: s.key === key ? !s.desc : false }));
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

  return (
    <main className="contacts-hub" data-testid="contacts-hub">
      <header className="contacts-hub-header">
        <h1>Contacts</h1>
        <input className="input" type="search" placeholder="Search contacts" aria-label="Search contacts" value={filter.search} onChange={(e) => setFilter({ ...filter, search: e.target.value })} />
        <select className="input" aria-label="Workspace" value={filter.workspace} onChange={(e) => setFilter({ ...filter, workspace: e.target.value })}>
          <option value="">All workspaces</option>
          {choices.workspaces.map((w) => <option key={w} value={w}>{w}</option>)}
        </select>
        <select className="input" aria-label="Tag" value={filter.tag} onChange={(e) => setFilter({ ...filter, tag: e.target.value })}>
          <option value="">All tags</option>
          {choices.tags.map((t) => <option key={t} value={t}>{t}</option>)}
        </select>
        {be.has("contacts_export_csv") && (
          <Button disabled={exporting.contacts.length === 0} onClick={() => void doExport()}>{exportButtonText(exporting.contacts.length)}</Button>
        )}
        {be.has("contact_save") && <Button onClick={() => setPicking(true)}>Import</Button>}
      </header>
      <p className="muted">
        <label>
          <input type="checkbox" checked={includeDnd} onChange={(e) => setIncludeDnd(e.target.checked)} /> Include do-not-email
        </label>
        {exporting.excluded > 0 && <span> · {excludedText(exporting.excluded)}</span>}
        {note && <span role="status"> · {note}</span>}
      </p>
      {picking && (
        <div className="contacts-hub-picker" role="dialog" aria-label="Import into">
          {workspaces.map((w) => (
            <Button key={w.id} onClick={() => { setPicking(false); setImportInto(w.id); }}>{w.name}</Button>
          ))}
          <Button onClick={() => setPicking(false)}>Cancel</Button>
        </div>
      )}
      <table className="contacts-hub-table">
        <thead>
          <tr>
            <th><button type="button" onClick={() => sortBy("name")}>Name</button></th>
            <th>Role</th>
            <th>Email</th>
            <th><button type="button" onClick={() => sortBy("workspace")}>Workspace</button></th>
            <th><button type="button" onClick={() => sortBy("tag")}>Tags</button></th>
          </tr>
        </thead>
        <tbody>
          {shown.map((c) => (
            <tr key={c.id} data-contact={c.id}>
              <td><span className="contact-initials" aria-hidden>{initials(c.name)}</span> <span className="contact-name">{c.name}</span></td>
              <td>{[c.role, c.company].filter(Boolean).join(" · ")}</td>
              <td>{c.email}</td>
              <td>{c.workspaceName}</td>
              <td>{tagList(c.tags).join(", ")}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {list !== null && shown.length === 0 && <p className="muted">No contacts yet.</p>}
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
    </main>
  );
}
