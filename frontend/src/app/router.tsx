import { lazy, startTransition, Suspense, useEffect, useState, type ComponentType, type LazyExoticComponent } from "react";
import { HomeScreen } from "../screens/home/HomeScreen";
import { answerNavigation } from "./navigate";
import * as shell from "./shellParts";
import * as account from "../screens/account/parts";
import * as calendar from "../screens/calendar/parts";
import * as chat from "../screens/chat/parts";
import * as chrome from "../screens/chrome/parts";
import * as home from "../screens/home/parts";
import * as projects from "../screens/projects/parts";
import { AlertSettings } from "../screens/alerts/AlertSettings";
import { AlertsHost } from "../screens/alerts/AlertsHost";
import { DownloadsButton } from "../screens/browsing/DownloadsButton";
import { ImportBookmarksDialog } from "../screens/browsing/ImportBookmarksDialog";
import { StickyEditor, StickyMenu, StickyTiles } from "../screens/browsing/RailStickies";
import { SiteIcon } from "../screens/browsing/SiteIcon";
import { CardDueBadge, DueNowNotice, HomeInvites, SubRailBadge } from "../screens/calendar/dueBadges";
import { EntryEditor } from "../screens/calendar/EntryEditor";
import { ChatSettings } from "../screens/chat/ChatSettings";
import { ExtensionsSettings } from "../screens/extensions/ExtensionsSettings";
import { InstallCardView, ToolbarExtensions } from "../screens/extensions/ToolbarExtensions";
import { ArchiveDialog } from "../screens/home/ArchiveDialog";
import { EmailLogging } from "../screens/mail/EmailLogging";
import { HomePlanner } from "../screens/planner/HomePlanner";
import { MorningPlan } from "../screens/planner/MorningPlan";
import { WindDown } from "../screens/planner/WindDown";
import { ProjectsPanel } from "../screens/projects/ProjectsPanel";
import { TagsDialog } from "../screens/projects/TagsDialog";
import { BookSlotForm } from "../screens/teams/BookSlotForm";
import { FindTimeDialog } from "../screens/teams/FindTimeDialog";
import { HomeTimer } from "../screens/timetrack/HomeTimer";
import { PomodoroDoneToast, PomodoroPill, PomodoroStartButton } from "../screens/timetrack/Pomodoro";
import { ToolbarTimer } from "../screens/timetrack/ToolbarTimer";
import { UpdateButton } from "../screens/updates/UpdateButton";
import { UpdateDialog } from "../screens/updates/UpdateDialog";

// Screens of the main window by route name. The home screen is the start and is bundled
// with the app; later screens join here as `lazy(() => import(...))` chunks so the first
// paint stays small.
type Screen = ComponentType | LazyExoticComponent<ComponentType>;

const routes: Record<string, Screen> = {
  home: HomeScreen,
  booking: lazy(() => import("../screens/account/BookingPages")),
  files: lazy(() => import("../screens/files/FilesScreen")),
  teams: lazy(() => import("../screens/teams/TeamsSection")),
  capacity: lazy(() => import("../screens/teams/CapacityRoute")),
  calendar: lazy(() => import("../screens/calendar/CalendarScreen")),
  chat: lazy(() => import("../screens/chat/ChatScreen")),
  contacts: lazy(() => import("../screens/contacts/ContactsHub")),
  projects: lazy(() => import("../screens/projects/ProjectsView")),
  timesheets: lazy(() => import("../screens/timetrack/TimesheetScreen")),
  pipeline: lazy(() => import("../screens/contacts/FunnelRoute")),
};

export type { RouteName } from "./navigate";

// The pieces one screen shows of another's, each drawn by the feature it belongs to. The
// team dialogs stay chunks of their own, loaded when home first opens one.
shell.DueNowNotice.drawWith(DueNowNotice);
shell.HomeInvites.drawWith(HomeInvites);
shell.PomodoroPill.drawWith(PomodoroPill);
shell.PomodoroDoneToast.drawWith(PomodoroDoneToast);
account.AlertsHost.drawWith(AlertsHost);
account.UpdateButton.drawWith(UpdateButton);
account.UpdateDialog.drawWith(UpdateDialog);
account.AlertSettings.drawWith(AlertSettings);
account.ChatSettings.drawWith(ChatSettings);
account.EmailLogging.drawWith(EmailLogging);
account.ExtensionsSettings.drawWith(ExtensionsSettings);
calendar.ProjectsPanel.drawWith(ProjectsPanel);
calendar.TagsDialog.drawWith(TagsDialog);
calendar.MorningPlan.drawWith(MorningPlan);
calendar.WindDown.drawWith(WindDown);
chat.FindTimeDialog.drawWith(FindTimeDialog);
chat.BookSlotForm.drawWith(BookSlotForm);
chrome.SiteIcon.drawWith(SiteIcon);
chrome.StickyTiles.drawWith(StickyTiles);
chrome.StickyMenu.drawWith(StickyMenu);
chrome.StickyEditor.drawWith(StickyEditor);
chrome.SubRailBadge.drawWith(SubRailBadge);
chrome.ArchiveDialog.drawWith(ArchiveDialog);
chrome.DownloadsButton.drawWith(DownloadsButton);
chrome.ToolbarExtensions.drawWith(ToolbarExtensions);
chrome.InstallCardView.drawWith(InstallCardView);
chrome.ToolbarTimer.drawWith(ToolbarTimer);
chrome.PomodoroPill.drawWith(PomodoroPill);
home.HomeTimer.drawWith(HomeTimer);
home.PomodoroStartButton.drawWith(PomodoroStartButton);
home.HomePlanner.drawWith(HomePlanner);
home.CardDueBadge.drawWith(CardDueBadge);
home.InviteDialog.drawWith(lazy(() => import("../screens/teams/InviteDialog").then((m) => ({ default: m.InviteDialog }))));
home.ShareWorkspaceDialog.drawWith(lazy(() => import("../screens/teams/ShareWorkspaceDialog").then((m) => ({ default: m.ShareWorkspaceDialog }))));
home.ImportBookmarksDialog.drawWith(ImportBookmarksDialog);
projects.EntryEditor.drawWith(EntryEditor);

function currentRoute(): string {
  const name = window.location.hash.replace(/^#\/?/, "");
  return name in routes ? name : "home";
}

// The route the address names, for views that mark the current section.
export const routeOfHash = (): string => currentRoute();

answerNavigation((name) => {
  window.location.hash = name === "home" ? "" : `/${name}`;
});

export function Router() {
  const [route, setRoute] = useState(currentRoute);
  useEffect(() => {
    // A transition keeps the screen being left until the next one's chunk is in, rather than
    // showing the empty fallback, whose reveal React holds back for up to 300 ms.
    const onHash = () => startTransition(() => setRoute(currentRoute()));
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);
  const Screen = routes[route];
  return (
    <Suspense fallback={null}>
      <Screen />
    </Suspense>
  );
}
