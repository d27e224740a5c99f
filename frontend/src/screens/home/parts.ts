// Pieces of other features the home screen shows: the timer and focus session, the day's
// planner, a card's due badge, the team dialogs and the bookmark import.
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { part } from "../../ui/parts";
import type { BrowserProfile } from "../../model/browsing/profiles";

export const HomeTimer = part<Record<string, never>>("HomeTimer");
export const PomodoroStartButton = part<Record<string, never>>("PomodoroStartButton");
export const HomePlanner = part<Record<string, never>>("HomePlanner");
export const CardDueBadge = part<{ count: number }>("CardDueBadge");
export const InviteDialog = part<{
  be: Backend;
  open: boolean;
  workspace: { id: string; name: string };
  all: readonly Workspace[];
  onClose(): void;
  onFinished(): void;
}>("InviteDialog");
export const ShareWorkspaceDialog = part<{
  be: Backend;
  workspace: { id: string; name: string; colour?: string };
  all: readonly Workspace[];
  onClose(): void;
  onChanged(): void;
}>("ShareWorkspaceDialog");
export const ImportBookmarksDialog = part<
  { onClose(): void } & ({ workspaceId: string; onSelect?: undefined } | { workspaceId?: undefined; onSelect(p: BrowserProfile): void })
>("ImportBookmarksDialog");
