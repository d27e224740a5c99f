import { useEffect, useMemo } from "react";
import type { Backend } from "../../bridge/commands";
import { CHANGES_REFUSED_EVENT, refusedText, type RefusedChange } from "../../model/session/refusals";
import { Button } from "../../ui/Button";
import { KEPT_EVENTS } from "../../ui/kept";
import { keyOf, useKeptList, useSendOrDiscard } from "./keptList";
import { DiscardHeldDialog, RecordIn } from "./keptParts";

// A refused change as Settings lists it: its kind, its workspace, whether it was a deletion.
export interface WaitingChange extends RefusedChange {
  kind: string;
  workspaceName: string | null;
  deleted: boolean;
  refusedAt: number;
  // What a workspace holds here, which goes with it should the server not have it ("2 pinned sites").
  holds?: string;
}

const REFUSED_EVENTS = [...KEPT_EVENTS, CHANGES_REFUSED_EVENT];

function WaitingLine({ change }: { change: WaitingChange }) {
  return (
    <>
      {change.deleted ? "Your deletion of " : "Your change to "}
      <RecordIn record={change} />
      {` waits on this computer. ${refusedText(change.words)}`}
    </>
  );
}

// What Discard does, what goes with the record first: a record the server never had goes
// from this computer, one it has comes back as the server's copy.
export function refusedDiscardText(change: WaitingChange): string {
  const goes = change.deleted
    ? "Once discarded it is not sent, and the record comes back as the server holds it."
    : "Once discarded it is not sent, and the record goes back to what the server holds, or goes from this computer if the server never had it.";
  return change.holds ? `If the server never had it, everything in it goes from this computer with it: ${change.holds}. ${goes}` : goes;
}

// The changes the server refused, listed from the moment it refused them, whatever their
// table: sent again at the user's word, or discarded after a question.
// `inFiles`: the records a kept file holds ("collection:id"); a change put back from one and
// refused again is listed with its file, not twice.
export function RefusedChanges({ be, onListed, inFiles }: { be: Backend; onListed(count: number): void; inFiles?: ReadonlySet<string> }) {
  const list = useKeptList<WaitingChange>(be, "sync_refused_list", REFUSED_EVENTS);
  const { items: listed, message } = list;
  const changes = useMemo(() => (inFiles ? listed.filter((c) => !inFiles.has(keyOf(c))) : listed), [listed, inFiles]);
  useEffect(() => onListed(changes.length), [changes, onListed]);
  // Its answer comes with the push: a refusal again lists it again.
  const { discarding, setDiscarding, busy, send: sendAgain, discard } = useSendOrDiscard<WaitingChange>(
    be,
    { send: "sync_refused_send", discard: "sync_refused_discard" },
    list,
  );

  if (changes.length === 0 && !message) return null;
  return (
    <div data-testid="settings-refused">
      {changes.map((c) => (
        <div className="kept-file" key={keyOf(c)} data-refused-change={keyOf(c)}>
          <p className="kept-text">
            <WaitingLine change={c} />
          </p>
          <div className="kept-actions">
            <Button size="sm" variant="primary" onClick={() => void sendAgain(c)}>
              Send again
            </Button>
            <Button size="sm" variant="danger" onClick={() => setDiscarding(c)}>
              Discard…
            </Button>
          </div>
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
        testId="refused-discard"
      >
        {(held) => (
          <>
            <WaitingLine change={held} /> {refusedDiscardText(held)}
          </>
        )}
      </DiscardHeldDialog>
    </div>
  );
}
