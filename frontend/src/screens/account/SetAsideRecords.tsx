import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { KEPT_EVENTS } from "../../ui/kept";
import { Name } from "../../ui/Name";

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

const keyOf = (r: SetAsideRecord) => `${r.collection}:${r.id}`;

function SetAsideLine({ record }: { record: SetAsideRecord }) {
  return (
    <>
      {"The server's copy of "}
      <Name text={record.label} />
      {record.workspaceName !== null && record.collection !== "workspaces" && (
        <>
          {" in "}
          <Name text={record.workspaceName} />
        </>
      )}
      {" could not be read here."}
      {record.held && " Your change to it waits on this computer and is not sent, so that it does not write over that copy."}
    </>
  );
}

// The records whose copy from the server this computer could not read, and whether a change
// of one made here waits for a copy it can read.
export function SetAsideRecords({ be, onListed }: { be: Backend; onListed(count: number): void }) {
  const [records, setRecords] = useState<SetAsideRecord[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => onListed(records.length), [records, onListed]);

  const read = useCallback(() => {
    if (!be.has("sync_set_aside_list")) return;
    be.invoke<SetAsideRecord[]>("sync_set_aside_list").then(
      (list) => setRecords(Array.isArray(list) ? list : []),
      (e) => setMessage(stripErrorPrefix(asText(e))),
    );
  }, [be]);
  useEffect(() => {
    read();
    if (!bridgeAvailable()) return;
    const offs = [...KEPT_EVENTS, "sync-applied"].map((e) => listen(e, read));
    return () => offs.forEach((off) => off());
  }, [read]);

  if (records.length === 0 && !message) return null;
  return (
    <div data-testid="settings-set-aside">
      {records.map((r) => (
        <div className="kept-file" key={keyOf(r)} data-set-aside={keyOf(r)}>
          <p className="kept-text">
            <SetAsideLine record={r} />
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
