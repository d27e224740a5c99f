// The team button of a workspace card: "Add team" for a workspace nobody shares yet,
// "Manage team" for a shared one the user owns, "Team" for one someone else owns.
import type { Backend } from "../../bridge/commands";
import { cardTeamButton, type CardTeamAction, type MembershipRecord } from "../../model/teams/membershipRecords";

const NEEDS: Record<CardTeamAction, string> = { invite: "team_invite", manage: "team_roster", members: "team_list_members" };

export function CardTeamButton({ be, membership, onAction }: { be: Backend; membership: MembershipRecord | undefined; onAction(a: CardTeamAction): void }) {
  const b = cardTeamButton(membership);
  if (!be.has(NEEDS[b.action])) return null;
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm card-team"
      title={b.title}
      data-testid="card-team"
      onClick={(e) => {
        e.stopPropagation();
        onAction(b.action);
      }}
    >
      {b.label}
      {membership && membership.memberCount > 1 && <span className="count">{membership.memberCount}</span>}
      {membership && membership.pendingCount > 0 && <span className="count card-team-pending">{membership.pendingCount}</span>}
    </button>
  );
}
