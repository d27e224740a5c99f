import { useCallback, useEffect, useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { KEPT_EVENTS, discardText } from "../../ui/kept";
import { keptFilePieces, type KeptFile } from "../../ui/keptFiles";
import { Name } from "../../ui/Name";
import { DiscardsWaiting } from "./DiscardsWaiting";
import { RefusedChanges } from "./RefusedChanges";
import { SetAsideRecords } from "./SetAsideRecords";

const errText = (e: unknown) => stripErrorPrefix(asText(e));

function KeptLine({ file }: { file: KeptFile }) {
  return (
    <>
      {keptFilePieces(file).map((p, i) => (typeof p === "string" ? p : <Name key={i} text={p.name} />))}
    </>
  );
}

// Every file of changes this computer kept when a workspace, or part of one, left it: a
// readable copy saved where the user chooses, the changes put back once the access is
// back, or the file discarded after a question.
export function KeptFilesSection({ be }: { be: Backend }) {
  const [files, setFiles] = useState<KeptFile[] | null>(null);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [discarding, setDiscarding] = useState<KeptFile | null>(null);
  const [busy, setBusy] = useState(false);
  const [refused, setRefused] = useState(0);
  const [setAside, setSetAside] = useState(0);
  const [discards, setDiscards] = useState(0);
  const inFiles = useMemo(() => new Set((files ?? []).flatMap((f) => (f.records ?? []).map(([c, id]) => `${c}:${id}`))), [files]);

  const read = useCallback(() => {
    be.invoke<KeptFile[]>("sync_kept_files").then(
      (list) => setFiles(Array.isArray(list) ? list : []),
      (e) => {
        setFiles([]);
        setMessage({ text: errText(e), error: true });
      },
    );
  }, [be]);
  useEffect(() => {
    read();
    if (!bridgeAvailable()) return;
    // A file put back goes, or comes back to be put back again, once the server answered.
    const offs = KEPT_EVENTS.map((e) => listen(e, read));
    return () => offs.forEach((off) => off());
  }, [read]);

  const save = async (f: KeptFile, kind?: string) => {
    setMessage(null);
    try {
      const saved = await be.invoke<boolean>("sync_unsent_save", kind ? { file: f.file, kind } : { file: f.file });
      if (saved) setMessage({ text: "Saved. The kept changes stay here until you put them back or discard them.", error: false });
    } catch (e) {
      setMessage({ text: `Couldn't save that copy - ${errText(e)}`, error: true });
    }
  };
  const putBack = async (f: KeptFile) => {
    setMessage(null);
    try {
      await be.invoke("sync_unsent_restore", { file: f.file });
    } catch (e) {
      setMessage({ text: errText(e), error: true });
    }
    read();
  };
  const discard = async () => {
    if (!discarding) return;
    setBusy(true);
    try {
      await be.invoke("sync_unsent_discard", { file: discarding.file });
      setMessage(null);
    } catch (e) {
      setMessage({ text: errText(e), error: true });
    }
    setBusy(false);
    setDiscarding(null);
    read();
  };

  return (
    <div className="settings-section" data-testid="settings-kept">
      <p className="field-hint">
        What this computer had not yet sent when a workspace, or part of one, left it. Each file is sealed with this computer's key: save a readable copy
        where you choose, put the changes back once you have access again, or discard them. Changes the server refused wait here too, to be sent again
        or discarded, and the records whose copy from the server could not be read here.
      </p>
      <RefusedChanges be={be} onListed={setRefused} inFiles={inFiles} />
      <SetAsideRecords be={be} onListed={setSetAside} />
      <DiscardsWaiting be={be} onListed={setDiscards} />
      {files === null && <p className="muted">Loading…</p>}
      {files !== null && files.length === 0 && refused === 0 && setAside === 0 && discards === 0 && <p className="muted">Nothing is kept.</p>}
      {files?.map((f) => (
        <div className="kept-file" key={f.file} data-kept-file={f.file}>
          <p className="kept-text">
            <KeptLine file={f} />
          </p>
          <div className="kept-actions">
            <Button size="sm" onClick={() => void save(f)}>
              Save as JSON…
            </Button>
            {f.kinds.map((k) => (
              <Button key={k.kind} size="sm" variant="ghost" onClick={() => void save(f, k.kind)}>
                {`Save ${k.many} as CSV…`}
              </Button>
            ))}
            {f.canPutBack && (
              <Button size="sm" variant="primary" onClick={() => void putBack(f)}>
                Put back
              </Button>
            )}
            <Button size="sm" variant="danger" onClick={() => setDiscarding(f)}>
              Discard…
            </Button>
          </div>
        </div>
      ))}
      {message && (
        <p className={message.error ? "text-danger" : "field-hint"} role={message.error ? "alert" : "status"}>
          {message.text}
        </p>
      )}
      <ConfirmDialog
        open={discarding !== null}
        onOpenChange={(o) => !o && setDiscarding(null)}
        title="Discard these kept changes?"
        confirmLabel="Discard"
        busyLabel="Discarding…"
        busy={busy}
        confirmVariant="danger"
        onConfirm={() => void discard()}
        testId="kept-discard"
      >
        {discarding && (
          <p>
            <KeptLine file={discarding} /> {discardText(discarding)}
          </p>
        )}
      </ConfirmDialog>
    </div>
  );
}
