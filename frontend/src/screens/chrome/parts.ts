// Pieces of other features the toolbars and the rail show: site icons, the pinned sites,
// downloads, extensions, the timer and focus session, due badges and the archive dialog.
import type { Workspace } from "../../bridge/types";
import { part } from "../../ui/parts";
import type { Sticky } from "../../model/browsing/stickies";
import type { ExtensionInfo, InstallCard } from "../../model/extensions/extensions";

export const SiteIcon = part<{ workspaceId: string; url?: string; domain?: string; letterOf: string; size?: number }>("SiteIcon");
export const StickyTiles = part<{
  ws: string;
  list: readonly Sticky[];
  colour: string;
  overlayOpen: boolean;
  onReorder(ids: string[]): void;
  onAdd(): void;
  onMenu(s: Sticky, y: number): void;
}>("StickyTiles");
export const StickyMenu = part<{
  sticky: Sticky;
  y: number;
  others: readonly Workspace[];
  onOpen(): void;
  onEdit(): void;
  onSend(workspaceId: string): void;
  onDelete(): void;
}>("StickyMenu");
export const StickyEditor = part<{ ws: string; sticky: Sticky; onClose(): void }>("StickyEditor");
export const SubRailBadge = part<{ count: number }>("SubRailBadge");
export const ArchiveDialog = part<{
  workspace: Workspace | null;
  subs: readonly Workspace[];
  memberCount(id: string): number;
  openIds: readonly string[];
  onClose(): void;
  onArchived(): Promise<void> | void;
}>("ArchiveDialog");
export const DownloadsButton = part<{ workspaceId: string; accent: string }>("DownloadsButton");
export const ToolbarExtensions = part<{ ws: string; rows: ExtensionInfo[]; activeUrl: string | null }>("ToolbarExtensions");
export const InstallCardView = part<{ card: InstallCard; top?: number; onAnswer(id: number, allow: boolean): void }>("InstallCardView");
export const ToolbarTimer = part<{ ws: string; workspaceName: string; activeUrl: string | null; onOverlay(name: string, open: boolean): void; pageTop?: number }>("ToolbarTimer");
export const PomodoroPill = part<{ onOverlay?: (open: boolean) => void }>("PomodoroPill");
