// Pieces of other features the calendar shows: the projects panel and tags, and the day's
// plan and wind-down, and the vault's unlock for a link waiting on it.
import type { Backend } from "../../bridge/commands";
import { part } from "../../ui/parts";

export const ProjectsPanel = part<{
  workspaceId: string | null;
  global: boolean;
  workspaces: readonly { id: string; name: string }[];
  openProjectId?: string | null;
  onClose(): void;
  be?: Backend;
}>("ProjectsPanel");
export const TagsDialog = part<{ open: boolean; onClose(): void; be?: Backend }>("TagsDialog");
export const MorningPlan = part<{ workspaceId: string | null; onClose(): void; onReviewCalendar?(): void; be?: Backend }>("MorningPlan");
export const WindDown = part<{ workspaceId: string | null; onClose(): void; be?: Backend }>("WindDown");
export const VaultUnlockDialog = part<{ open: boolean; onClose(): void; onUnlocked(): void; be?: Backend }>("VaultUnlockDialog");
