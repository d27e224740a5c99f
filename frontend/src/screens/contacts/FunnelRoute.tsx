// The main window's Funnel: the pipeline of the account's default workspace.
import { liveBackend } from "../../bridge/backend";
import type { Backend } from "../../bridge/commands";
import { useDefaultWorkspace } from "../../model/workspaces/defaultWorkspace";
import PipelineBoard from "./PipelineBoard";

export default function FunnelRoute({ be = liveBackend }: { be?: Backend }) {
  const ws = useDefaultWorkspace(be);
  if (!ws) return null;
  return <PipelineBoard workspaceId={ws} be={be} />;
}
