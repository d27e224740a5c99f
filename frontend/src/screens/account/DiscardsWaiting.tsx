import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { KEPT_EVENTS } from "../../ui/kept";
import { Name } from "../../ui/Name";

// A discarded record that stays until sync has read everything the server holds: it goes
// from this computer then if the server has none, or becomes the server's copy.
export interface DiscardWaiting {
  collection: string;
  id: string;
  kind: string;
  label: string;
  workspaceId: string | null;
  workspaceName: string | null;
}

const keyOf = (d: DiscardWaiting) => `${d.collection}:${d.id}`;

// The discards not finished yet, so that a record still shown here is not taken for kept.
export function DiscardsWaiting({ be, onListed }: { be: Backend; onListed(count: number): void }) {
  const [waiting, setWaiting] = useState<DiscardWaiting[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => onListed(waiting.length), [waiting, onListed]);

  const read = useCallback(() => {
    if (!be.has("sync_discards_waiting")) return;
    be.invoke<DiscardWaiting[]>("sync_discards_waiting").then(
      (list) => setWaiting(Array.isArray(list) ? list : []),
      (e) => setMessage(stripErrorPrefix(asText(e))),
    );
  }, [be]);
  useEffect(() => {
    read();
    if (!bridgeAvailable()) return;
    const offs = [...KEPT_EVENTS, "sync-applied"].map((e) => listen(e, read));
    return () => offs.forEach((off) => off());
  }, [read]);

  if (waiting.length === 0 && !message) return null;
  return (
    <div data-testid="settings-discards-waiting">
      {waiting.map((d) => (
        <div className="kept-file" key={keyOf(d)} data-discard-waiting={keyOf(d)}>
          <p className="kept-text">
            {"Your discard of "}
            <Name text={d.label} />
            {d.workspaceName !== null && d.collection !== "workspaces" && (
              <>
                {" in "}
                <Name text={d.workspaceName} />
              </>
            )}
            {" waits for the next sync: it finishes once this computer has read what the server holds."}
          </p>
        </div>
      ))}
      {message && (
        <p className="text-danger" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
