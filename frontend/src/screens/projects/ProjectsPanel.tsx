// The calendar's projects panel: the projects view shown as the panel.
import type { Backend } from "../../bridge/commands";
import { ProjectsView } from "./ProjectsView";
import type { PanelWorkspace } from "./PanelParts";

export type { PanelWorkspace } from "./PanelParts";

export interface ProjectsPanelProps {
  workspaceId: string | null;
  global: boolean;
  workspaces: readonly PanelWorkspace[];
  openProjectId?: string | null;
  onClose(): void;
  be?: Backend;
}

export function ProjectsPanel({ workspaceId, global, workspaces, openProjectId = null, onClose, be }: ProjectsPanelProps) {
  return <ProjectsView lockedWorkspace={workspaceId} be={be} panel={{ workspaceId, global, workspaces, openProjectId, onClose }} />;
}
