// Whether a dropped card may be nested into another, and what the confirmation says.
import type { Workspace } from "../../bridge/types";
import { liveSubs, type TeamMap } from "../../model/workspaces/cards";

export interface NestRequest {
  dragged: Workspace;
  target: Workspace;
  defaultId: string | null;
  all: readonly Workspace[];
  team: TeamMap;
}

// The refusal text, or null when the confirmation may open.
export function nestRefusal({ dragged, target, defaultId, all, team }: NestRequest): string | null {
  if (dragged.id === defaultId) return "Your Default Workspace stays top-level.";
  if (liveSubs(all, dragged.id).length > 0) {
    const d = dragged.name || "this Workspace";
    const t = target.name || "that Workspace";
    return `Sorry. You can't nest ${d} into ${t} because it has its own sub-Workspaces. Either delete them or promote them to top-level Workspaces first.`;
  }
  const draggedRole = team.get(dragged.id)?.role;
  if (draggedRole !== undefined && draggedRole !== "owner") {
    return "Only this team's owner can file it away - it would move for everyone on the team.";
  }
  const targetRole = team.get(target.id)?.role;
  if (targetRole !== undefined && targetRole !== "owner") {
    return "You can only nest into a Workspace you own - filing it inside someone else's team isn't supported.";
  }
  return null;
}

export interface NestTexts {
  question: string;
  team: string | null;
  // The hint ends by naming a menu entry, shown set apart from the sentence.
  hint: [string, string];
}

export function nestTexts(dragged: string, target: string, draggedMembers: number | undefined): NestTexts {
  return {
    question: `Make ${dragged} a sub-workspace of ${target}? Its billing and settings will roll up to ${target}.`,
    team:
      (draggedMembers ?? 0) > 1
        ? `Everyone on ${dragged} will see it grouped under ${target}. They keep exactly the access they have now - nesting files the team, it doesn't share ${target} with them.`
        : null,
    hint: [`Change your mind? Right-click it in ${target}'s rail and choose`, "Make top-level workspace"],
  };
}
