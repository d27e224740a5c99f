import { useEffect } from "react";
import type { Backend } from "../../bridge/commands";
import { KEPT_EVENTS } from "../../ui/kept";
import { keyOf, useKeptList } from "./keptList";
import { RecordIn } from "./keptParts";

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

// The discards not finished yet, so that a record still shown here is not taken for kept.
export function DiscardsWaiting({ be, onListed }: { be: Backend; onListed(count: number): void }) {
  const { items: waiting, message } = useKeptList<DiscardWaiting>(be, "sync_discards_waiting", KEPT_EVENTS);
  useEffect(() => onListed(waiting.length), [waiting, onListed]);

  if (waiting.length === 0 && !message) return null;
  return (
    <div data-testid="settings-discards-waiting">
      {waiting.map((d) => (
        <div className="kept-file" key={keyOf(d)} data-discard-waiting={keyOf(d)}>
          <p className="kept-text">
            {"Your discard of "}
            <RecordIn record={d} />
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
