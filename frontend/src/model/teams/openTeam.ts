// A team screen asked for from elsewhere (a card's "Manage team"): the Teams section takes
// it when it mounts or, while it shows, at once. Kept apart from the section so asking
// does not load the section's code.
import { navigate } from "../../ui/navigate";

export interface TeamRequest {
  workspaceId: string;
  invite: boolean;
}

let requested: TeamRequest | null = null;
const listeners = new Set<() => void>();

export function openTeam(workspaceId: string, invite = false): void {
  requested = { workspaceId, invite };
  listeners.forEach((l) => l());
  navigate("teams");
}

export function takeTeamRequest(): TeamRequest | null {
  const r = requested;
  requested = null;
  return r;
}

export function onTeamRequest(l: () => void): () => void {
  listeners.add(l);
  return () => void listeners.delete(l);
}
