// The CSV import dialog: choose a file, match its columns, import the ready rows one by one.
import { useMemo, useState } from "react";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import {
  convertRow,
  FIELD_LABELS,
  firstRowIsHeaders,
  hasNameColumn,
  importRows,
  importSummaryText,
  initialMatching,
  readCsvBytes,
  rematch,
  SKIP_LABEL,
  type ContactField,
  type SaveContact,
} from "./csv";
import { Name, plainName } from "../../ui/Name";

export interface ImportDialogProps {
  workspaceId: string;
  knownEmails: ReadonlySet<string>;
  save: SaveContact;
  onClose(changed: boolean): void;
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

export function ImportDialog({ workspaceId, knownEmails, save, onClose }: ImportDialogProps) {
  const [file, setFile] = useState<{ name: string; rows: string[][] } | null>(null);
  const [error, setError] = useState("");
  const [headers, setHeaders] = useState(false);
  const [matching, setMatching] = useState<(ContactField | null)[]>([]);
  const [dupes, setDupes] = useState(false);
  const [running, setRunning] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  const choose = async (f: File | undefined) => {
    if (!f) return;
    const read = readCsvBytes(f.name, new Uint8Array(await f.arrayBuffer()));
    if (!read.ok) {
      setError(read.error);
      setFile(null);
      return;
    }
    setError("");
    const h = firstRowIsHeaders(read.rows);
    setHeaders(h);
    setMatching(initialMatching(read.rows, h));
    setFile({ name: f.name, rows: read.rows });
  };

  const converted = useMemo(() => {
    if (!file) return [];
    return (headers ? file.rows.slice(1) : file.rows).map((r) => convertRow(r, matching, knownEmails, dupes));
  }, [file, headers, matching, knownEmails, dupes]);
  const ready = converted.filter((r) => r.problem === null);
  const empty = converted.filter((r) => r.problem === "empty").length;
  const duplicates = converted.filter((r) => r.problem === "duplicate").length;

  const run = async () => {
    setRunning(`Importing… 0/${ready.length}`);
    const outcome = await importRows(workspaceId, converted, save, (d, t) => setRunning(`Importing… ${d}/${t}`));
    setRunning(null);
    setDone(importSummaryText({ ...outcome, error: outcome.error && stripErrorPrefix(outcome.error) }, empty + duplicates));
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && running === null && onClose(done !== null)}
      title="Import contacts from CSV"
      testId="contacts-import"
      footer={
        done !== null ? (
          <Button variant="primary" onClick={() => onClose(true)}>Done</Button>
        ) : (
          <>
            <Button onClick={() => running === null && onClose(false)}>Cancel</Button>
            {file && (
              <Button variant="primary" disabled={ready.length === 0 || running !== null || !hasNameColumn(matching)} onClick={() => void run().catch((e) => setDone(asText(e)))}>
                {running ?? `Import ${plural(ready.length, "contact")}`}
              </Button>
            )}
          </>
        )
      }
    >
      {done !== null ? (
        <p data-testid="import-done">{done}</p>
      ) : !file ? (
        <div>
          <p><strong>Choose a CSV file</strong></p>
          <p>Exports from Outlook, Google Contacts, HubSpot or a spreadsheet all work - you will match the columns up next.</p>
          {error && <p className="form-error" role="alert">{error}</p>}
          <label className="btn btn-secondary">
            Browse for file
            <input
              type="file"
              accept=".csv,text/csv"
              hidden
              onChange={(e) => {
                void choose(e.target.files?.[0]);
                e.target.value = "";
              }}
            />
          </label>
        </div>
      ) : (
        <div className="contacts-import">
          <p>
            <Name text={file.name} /> · {plural(converted.length, "row")}{" "}
            <label>
              <input type="checkbox" checked={headers} onChange={(e) => setHeaders(e.target.checked)} /> First row is headers
            </label>
          </p>
          <h3>Match the columns</h3>
          {matching.map((m, col) => {
            const sample = (headers ? file.rows[1] : file.rows[0])?.[col] ?? "";
            const head = headers && file.rows[0][col] ? file.rows[0][col] : `Column ${col + 1}`;
            return (
              <div key={col} className="import-column">
                <div>{plainName(head)}</div>
                <div className="muted">e.g. {sample.trim() ? <Name text={sample} /> : "(empty)"}</div>
                <select className="input" aria-label={plainName(head)} value={m ?? ""} onChange={(e) => setMatching(rematch(matching, col, (e.target.value || null) as ContactField | null))}>
                  <option value="">{SKIP_LABEL}</option>
                  {FIELD_LABELS.map(([k, label]) => (
                    <option key={k} value={k}>{label}</option>
                  ))}
                </select>
              </div>
            );
          })}
          {!hasNameColumn(matching) ? (
            <p className="form-error">Map at least a name column (First name, Full name) or Email so each contact has something to be called.</p>
          ) : (
            <p data-testid="import-summary">
              {plural(ready.length, "contact")} ready to import
              {empty > 0 && ` · ${plural(empty, "empty row")} skipped`}
              {duplicates > 0 && ` · ${duplicates} already here (matched by email)`}
            </p>
          )}
          {(duplicates > 0 || dupes) && (
            <label>
              <input type="checkbox" checked={dupes} onChange={(e) => setDupes(e.target.checked)} /> Import duplicates anyway
            </label>
          )}
        </div>
      )}
    </Dialog>
  );
}
