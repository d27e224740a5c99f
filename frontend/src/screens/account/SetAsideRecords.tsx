import { useEffect } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { KEPT_EVENTS } from "../../ui/kept";
import { Name } from "../../ui/Name";
import { keyOf, useKeptList, useSendOrDiscard } from "./keptList";
import { DiscardHeldDialog, RecordIn } from "./keptParts";

// A copy the server sent that did not fit what this computer keeps of its kind.
export interface SetAsideRecord {
  collection: string;
  id: string;
  kind: string;
  label: string;
  workspaceId: string | null;
  workspaceName: string | null;
  // A change of it made here waits, not sent, so that it does not write over that copy.
  held: boolean;
}


// What Discard of a held change does: the copy this computer could not read still stands.
export const HELD_DISCARD_TEXT =
  "Once discarded your change is not sent, and the record here goes back to what it was before you changed it. The server's copy stays as it is.";

function SetAsideLine({ record }: { record: SetAsideRecord }) {
  return (
    <>
      {"The server's copy of "}
      <RecordIn record={record} />
      {" could not be read here."}
      {record.held && " Your change to it waits on this computer and is not sent, so that it does not write over that copy."}
    </>
  );
}

// The records whose copy from the server this computer could not read, and whether a change
// of one made here waits for a copy it can read.
export function SetAsideRecords({ be, onListed }: { be: Backend; onListed(count: number): void }) {
  const list = useKeptList<SetAsideRecord>(be, "sync_set_aside_list", KEPT_EVENTS);
  const { items: records, message } = list;
  useEffect(() => onListed(records.length), [records, onListed]);
  // The held change goes out over the copy this computer could not read.
  const { discarding, setDiscarding, busy, send: sendAnyway, discard } = useSendOrDiscard<SetAsideRecord>(
    be,
    { send: "sync_set_aside_send", discard: "sync_set_aside_discard" },
    list,
  );

  if (records.length === 0 && !message) return null;
  return (
    <div data-testid="settings-set-aside">
      {records.map((r) => (
        <div className="kept-file" key={keyOf(r)} data-set-aside={keyOf(r)}>
          <p className="kept-text">
            <SetAsideLine record={r} />
          </p>
          {r.held && (
            <div className="kept-actions">
              <Button size="sm" variant="primary" onClick={() => void sendAnyway(r)}>
                Send anyway
              </Button>
              <Button size="sm" variant="danger" onClick={() => setDiscarding(r)}>
                Discard…
              </Button>
            </div>
          )}
        </div>
      ))}
      {message && (
        <p className="text-danger" role="alert">
          {message}
        </p>
      )}
      <DiscardHeldDialog
        held={discarding}
        busy={busy}
        onCancel={() => setDiscarding(null)}
        onDiscard={() => void discard()}
        testId="set-aside-discard"
      >
        {(held) => (
          <>
            {"Your change to "}
            <Name text={held.label} />
            {` is held on this computer. ${HELD_DISCARD_TEXT}`}
          </>
        )}
      </DiscardHeldDialog>
    </div>
  );
}
