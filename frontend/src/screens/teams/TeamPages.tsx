// The workspace tabs "zorvane://team" and "zorvane://capacity": the team screen and the
// one-team capacity view of the tab's workspace.
import { useEffect, useState } from "react";
import type { Workspace } from "../../bridge/types";
import { liveBackend } from "../../bridge/backend";
import { CapacityScreen } from "./CapacityScreen";
import { DEFAULT_TEAM_COLOUR } from "./common";
import { TeamScreen } from "./TeamScreen";

export function TeamPage({ workspaceId }: { workspaceId: string }) {
  const [ws, setWs] = useState<Workspace | null>(null);
  useEffect(() => {
    liveBackend.invoke<Workspace>("get_workspace", { id: workspaceId }).then((w) => w && typeof w === "object" && setWs(w), () => {});
  }, [workspaceId]);
  if (!ws) return null;
  return (
    <main className="builtin-page team-page" data-page="team">
      <TeamScreen be={liveBackend} workspaceId={workspaceId} name={ws.name} colour={ws.colour || DEFAULT_TEAM_COLOUR} />
    </main>
  );
}

export function CapacityPage({ workspaceId }: { workspaceId: string }) {
  return (
    <main className="builtin-page team-page" data-page="capacity">
      <CapacityScreen be={liveBackend} mode={{ kind: "team", workspaceId }} />
    </main>
  );
}
