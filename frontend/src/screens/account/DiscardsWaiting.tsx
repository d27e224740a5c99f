import { useEffect } from "react";
import type { Backend } from "../../bridge/commands";
import { KEPT_EVENTS } from "../../ui/kept";
import { Name } from "../../ui/Name";
import { keyOf, useKeptList } from "./keptList";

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

const WAITING_EVENTS = [...KEPT_EVENTS, "sync-applied"];

// The discards not finished yet, so that a record still shown here is not taken for kept.
export function DiscardsWaiting({ be, onListed }: { be: Backend; onListed(count: number): void }) {
  const { items: waiting, message } = useKeptList<DiscardWaiting>(be, "sync_discards_waiting", WAITING_EVENTS);
  useEffect(() => onListed(waiting.length), [waiting, onListed]);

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
