// Bringing sign-ins in: a CSV export of another manager read here on this device, its
// columns and folders mapped, then handed to the vault; or the first version's list
// brought across from the maker's server.
import { useEffect, useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { credentialCalls } from "../../model/vault/credentials";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { CheckField } from "../../ui/PasswordField";
import { SelectField } from "../../ui/Field";
import { defaultSaveScope, legacyOutcome, saveScopes, stripError } from "./credentialText";
import {
  columnLabel,
  csvOutcome,
  defaultFolderChoice,
  detectColumns,
  folderCounts,
  itemsWithFolders,
  MAX_FILE_BYTES,
  NO_DATA_ROWS,
  parseCsv,
  readySummary,
  rowsToItems,
  TOO_LARGE,
  type Columns,
  type Field,
} from "./csvImport";

const FIELDS: { key: Field; label: string; required: boolean }[] = [
  { key: "website", label: "Website", required: true },
  { key: "username", label: "Username", required: false },
  { key: "password", label: "Password", required: true },
  { key: "notes", label: "Notes", required: false },
  { key: "folder", label: "Folder", required: false },
];

export function ImportDialog({
  be,
  open,
  workspaceId,
  workspaces,
  legacy,
  onClose,
}: {
  be: Backend;
  open: boolean;
  workspaceId: string | null;
  workspaces: Workspace[];
  legacy: boolean;
  onClose(imported: boolean): void;
}) {
  const calls = credentialCalls(be);
  const [mode, setMode] = useState<"csv" | "v1">(legacy ? "v1" : "csv");
  const [table, setTable] = useState<string[][] | null>(null);
  const [cols, setCols] = useState<Columns | null>(null);
  const [byFolder, setByFolder] = useState(true);
  const [choices, setChoices] = useState<Record<string, string>>({});
  const [scope, setScope] = useState<string>(defaultSaveScope(workspaceId));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [imported, setImported] = useState(false);

  useEffect(() => {
    if (!open) return;
    setMode(legacy ? "v1" : "csv");
    setTable(null);
    setCols(null);
    setError(null);
    setOutcome(null);
    setImported(false);
    setScope(defaultSaveScope(workspaceId));
  }, [open, legacy, workspaceId]);

  const parsed = useMemo(() => (table && cols ? rowsToItems(table, cols) : null), [table, cols]);
  const folders = useMemo(() => (parsed && cols && cols.folder >= 0 ? folderCounts(parsed.rows) : []), [parsed, cols]);
  const wsChoices = workspaces.map((w) => ({ id: w.id, name: w.name }));
  useEffect(() => {
    const next: Record<string, string> = {};
    for (const f of folders) next[f.name] = defaultFolderChoice(f.name, wsChoices);
    setChoices(next);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folders, workspaces]);
  const sending = parsed ? itemsWithFolders(parsed.rows, choices, byFolder && folders.length > 0) : null;

  const readFile = async (file: File) => {
    setError(null);
    setOutcome(null);
    if (file.size > MAX_FILE_BYTES) return setError(TOO_LARGE);
    const t = parseCsv(await file.text());
    if (t.length < 2) {
      setTable(null);
      return setError(NO_DATA_ROWS);
    }
    setTable(t);
    setCols(detectColumns(t[0]));
  };
  const runCsv = async () => {
    if (!sending || !parsed) return;
    setBusy(true);
    setError(null);
    try {
      const ws = scope === "workspace" || scope === "tree" ? workspaceId : null;
      const r = await calls.importItems(scope, ws, sending.items);
      setOutcome(csvOutcome(r.imported, r.skipped + parsed.skipped));
      setImported(r.imported > 0);
    } catch (e) {
      setError(stripError(e));
    }
    setBusy(false);
  };
  const runV1 = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await calls.importV1();
      setOutcome(legacyOutcome(r));
      if (r.imported > 0) {
        setImported(true);
        await be.invoke("account_pref_set", { key: "v1_pw_pending", value: "0" }).catch(() => {});
      }
    } catch (e) {
      setError(stripError(e));
    }
    setBusy(false);
  };

  const folderOptions = [
    { value: "", label: `Use "${saveScopes(workspaceId).find((s) => s.key === scope)?.label ?? ""}"` },
    { value: "scope:personal", label: "All Workspaces" },
    { value: "scope:personal_xteam", label: "All except teams" },
    ...workspaces
      .filter((w) => !w.parentId)
      .flatMap((top) => [
        { value: `ws:${top.id}`, label: top.name },
        ...workspaces.filter((w) => w.parentId === top.id).map((sub) => ({ value: `ws:${sub.id}`, label: `  ${sub.name}` })),
      ]),
  ];

  const close = () => onClose(imported);
  if (outcome)
    return (
      <Dialog open={open} onOpenChange={(o) => !o && close()} title="Import finished" testId="pw-import" footer={<Button variant="primary" onClick={close}>Done</Button>}>
        <p data-testid="pw-import-outcome">{outcome}</p>
      </Dialog>
    );
  if (mode === "v1")
    return (
      <Dialog
        open={open}
        onOpenChange={(o) => !o && close()}
        title="Import from Zorvane Version 1"
        testId="pw-import"
        footer={
          <>
            <Button onClick={close}>Not now</Button>
            <Button variant="primary" disabled={busy} onClick={() => void runV1()}>
              {busy ? "Importing…" : "Import"}
            </Button>
          </>
        }
      >
        <p>You are about to import your passwords from Zorvane Version 1. Your passwords will be imported directly into the Workspaces that owned them in Version 1.</p>
        <h3>A note on security:</h3>
        <p>
          Your passwords will be transferred using TLS into your private vault. This is the same kind of encryption your bank uses. They will then be re-encrypted on your
          machine using your Master Password. If you use Zorvane on more than one device, you will need to enter your Master Password on each machine to access your
          password vault.
        </p>
        {error && <p className="pw-error">{error}</p>}
        <button type="button" className="pw-link" onClick={() => setMode("csv")}>
          Import from a CSV file instead
        </button>
      </Dialog>
    );
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && close()}
      title="Import passwords from a file"
      size="lg"
      testId="pw-import"
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" disabled={busy || !sending || sending.items.length === 0} onClick={() => void runCsv()}>
            {busy ? "Importing…" : `Import ${sending ? sending.items.length : 0}`}
          </Button>
        </>
      }
    >
      <p className="pw-fine">
        Use the CSV export from Chrome, Edge, Firefox, LastPass, 1Password or Bitwarden. The file is read on this device only - it never leaves your machine.
      </p>
      <label className="pw-file">
        Choose a CSV file…
        <input
          type="file"
          accept=".csv,text/csv"
          data-testid="pw-import-file"
          onChange={(e) => {
            const f = e.target.files?.[0];
            if (f) void readFile(f);
          }}
        />
      </label>
      {table && cols && (
        <div className="pw-import-map">
          {FIELDS.map((f) => (
            <SelectField
              key={f.key}
              label={f.label}
              value={String(cols[f.key])}
              options={[
                { value: "-1", label: f.required ? "Choose column…" : "(none)" },
                ...table[0].map((_, i) => ({ value: String(i), label: columnLabel(table[0], i) })),
              ]}
              onChange={(e) => setCols({ ...cols, [f.key]: Number(e.target.value) })}
            />
          ))}
          <SelectField label="Save them to" value={scope} options={saveScopes(workspaceId).map((s) => ({ value: s.key, label: s.label }))} onChange={(e) => setScope(e.target.value)} />
          {folders.length > 0 && (
            <>
              <CheckField label="File each folder into a Workspace" checked={byFolder} onChange={setByFolder} />
              {byFolder &&
                folders.map((f) => (
                  <SelectField
                    key={f.name}
                    label={`${f.name} (${f.count})`}
                    value={choices[f.name] ?? ""}
                    options={folderOptions}
                    onChange={(e) => setChoices({ ...choices, [f.name]: e.target.value })}
                  />
                ))}
            </>
          )}
          {sending && parsed && (
            <p className="pw-fine" data-testid="pw-import-summary">
              {readySummary(sending.items.length, sending.filed, parsed.skipped)}
            </p>
          )}
        </div>
      )}
      {error && <p className="pw-error">{error}</p>}
      <button type="button" className="pw-link" onClick={() => setMode("v1")}>
        Bring your Zorvane 1 passwords across instead
      </button>
    </Dialog>
  );
}
