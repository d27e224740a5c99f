import type { CSSProperties } from "react";
import type { PendingWorkspace } from "../../bridge/types";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { Name, plainName } from "../../ui/Name";

export interface PendingCardProps {
  pending: PendingWorkspace;
  minHeight: number;
  onLeave: (() => void) | null;
}

const PENDING_COLOUR = "#9C9AA8";

// A team workspace the user belongs to that has not reached this device yet.
export function PendingCard({ pending, minHeight, onLeave }: PendingCardProps) {
  const colour = pending.colour ?? PENDING_COLOUR;
  const style = { "--card-colour": colour, minHeight } as CSSProperties;
  return (
    <article
      className="ws-card is-pending"
      style={style}
      data-testid="pending-card"
      title={plainName(`${pending.name} - waiting for ${pending.ownerName || "its owner"} to migrate to V2`)}
    >
      <div className="ws-card-cover">
        <WorkspaceBadge name={pending.name} colour={colour} size={64} />
      </div>
      <div className="ws-card-body">
        <h3 className="ws-card-name">
          <Name text={pending.name} /> <span className="tag">Still on V1</span>
        </h3>
        <p className="muted small">{plainName(`Waiting for ${pending.ownerName || "the workspace owner"} to migrate to V2 before you can use this.`)}</p>
        {onLeave && (
          <div className="ws-card-foot">
            <span />
            <button type="button" className="btn btn-ghost btn-sm" title="Leave - remove this placeholder" onClick={onLeave}>
              Leave
            </button>
          </div>
        )}
      </div>
    </article>
  );
}
