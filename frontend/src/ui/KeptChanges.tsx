import { useCallback, useEffect, useState } from "react";
import { hasCommand } from "../bridge/available";
import { bridgeAvailable, invoke, listen } from "../bridge/index";
import { KEPT_EVENTS, discardText, readKept, unsentText, versionText, type KeptUnsent, type KeptVersion } from "./kept";
import { Button } from "./Button";
import { ConfirmDialog } from "./ConfirmDialog";
import { plainName } from "./Name";

// The offers of what sync kept on this computer: "Keep mine" for a version a newer one
// replaced, "Put back" for the unsent changes of a workspace that returned. Nothing when
// there is nothing to offer.
export function KeptChanges() {
  const [versions, setVersions] = useState<KeptVersion[]>([]);
  const [unsent, setUnsent] = useState<KeptUnsent[]>([]);
  const [error, setError] = useState<string | null>(null);
  // The unsent changes asked about before they go: most often they are nowhere else.
  const [discarding, setDiscarding] = useState<KeptUnsent | null>(null);
  const read = useCallback(() => {
    void readKept({ invoke, has: hasCommand }).then((k) => {
      setVersions(k.versions);
      setUnsent(k.unsent);
    });
  }, []);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    read();
    const offs = KEPT_EVENTS.map((e) => listen(e, read));
    return () => offs.forEach((off) => off());
  }, [read]);
  const act = (name: string, args: Record<string, unknown>) => {
    setError(null);
    invoke(name, args).then(read, (e) => {
      setError(String(e).replace(/^Error:\s*/, ""));
      read();
    });
  };
  if (versions.length === 0 && unsent.length === 0 && !error && !discarding) return null;
  return (
    <section className="kept-changes" aria-label="Changes kept on this computer" data-no-picture>
      {unsent.map((u) => (
        <div className="kept-row" key={u.file}>
          <span className="kept-text">{plainName(unsentText(u))}</span>
          <Button size="sm" variant="primary" onClick={() => act("sync_unsent_restore", { file: u.file })}>
            Put back
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setDiscarding(u)}>
            Discard…
          </Button>
        </div>
      ))}
      {versions.map((v) => (
        <div className="kept-row" key={`${v.collection}/${v.id}`}>
          <span className="kept-text">{plainName(versionText(v))}</span>
          <Button size="sm" variant="primary" onClick={() => act("sync_keep_mine", { collection: v.collection, id: v.id })}>
            Keep mine
          </Button>
          <Button size="sm" variant="ghost" onClick={() => act("sync_replaced_dismiss", { collection: v.collection, id: v.id })}>
            Dismiss
          </Button>
        </div>
      ))}
      {error && (
        <div className="kept-row kept-error" role="alert">
          {error}
        </div>
      )}
      <ConfirmDialog
        open={discarding !== null}
        onOpenChange={(o) => !o && setDiscarding(null)}
        title="Discard these kept changes?"
        confirmLabel="Discard"
        confirmVariant="danger"
        onConfirm={() => {
          if (discarding) act("sync_unsent_discard", { file: discarding.file });
          setDiscarding(null);
        }}
        testId="kept-discard"
      >
        {discarding && <p>{`${unsentText(discarding)} ${discardText(discarding)}`}</p>}
      </ConfirmDialog>
    </section>
  );
}
