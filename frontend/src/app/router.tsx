import { lazy, startTransition, Suspense, useEffect, useState, type ComponentType, type LazyExoticComponent } from "react";
import { HomeScreen } from "../screens/home/HomeScreen";
import { answerNavigation } from "../ui/navigate";
import * as shell from "./shellParts";
import * as account from "../screens/account/parts";
import * as calendar from "../screens/calendar/parts";
import * as chat from "../screens/chat/parts";
import * as chrome from "../screens/chrome/parts";
import * as home from "../screens/home/parts";
import * as projects from "../screens/projects/parts";
import * as timetrack from "../screens/timetrack/parts";
import { AlertsHost } from "../screens/alerts/AlertsHost";
import { ImportBookmarksDialog } from "../screens/browsing/ImportBookmarksDialog";
import { CardDueBadge, DueNowNotice, HomeInvites, SubRailBadge } from "../screens/calendar/dueBadges";
import { ArchiveDialog } from "../screens/home/ArchiveDialog";
import { HomePlanner } from "../screens/planner/HomePlanner";
import { HomeTimer } from "../screens/timetrack/HomeTimer";
import { PomodoroDoneToast, PomodoroPill, PomodoroStartButton } from "../screens/timetrack/Pomodoro";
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
  calendar: lazy(() => withParts(import("../screens/calendar/CalendarScreen"), drawCalendarParts)),
  chat: lazy(() => withParts(import("../screens/chat/ChatScreen"), drawChatParts)),
  contacts: lazy(() => import("../screens/contacts/ContactsHub")),
  projects: lazy(() => withParts(import("../screens/projects/ProjectsView"), drawCalendarParts)),
  timesheets: lazy(() => withParts(import("../screens/timetrack/TimesheetScreen"), drawTimetrackParts)),
  pipeline: lazy(() => import("../screens/contacts/FunnelRoute")),
  passwords: lazy(() => import("../screens/passwords/PasswordsView")),
  invoices: lazy(() => import("../screens/invoicing/overview/InvoicesOverview")),
  rates: lazy(() => import("../screens/rates/RatesRoutes")),
  business: lazy(() => import("../screens/business/BusinessOverview")),
};

export type { RouteName } from "../ui/navigate";

// The pieces one screen shows of another's, each drawn by the feature it belongs to. Those
// the main window's first paint already carries are drawn here; the team dialogs stay
// chunks of their own, loaded when home first opens one.
shell.DueNowNotice.drawWith(DueNowNotice);
shell.HomeInvites.drawWith(HomeInvites);
shell.PomodoroPill.drawWith(PomodoroPill);
shell.PomodoroDoneToast.drawWith(PomodoroDoneToast);
account.AlertsHost.drawWith(AlertsHost);
account.UpdateButton.drawWith(UpdateButton);
account.UpdateDialog.drawWith(UpdateDialog);
chrome.SubRailBadge.drawWith(SubRailBadge);
chrome.ArchiveDialog.drawWith(ArchiveDialog);
chrome.PomodoroPill.drawWith(PomodoroPill);
home.HomeTimer.drawWith(HomeTimer);
home.PomodoroStartButton.drawWith(PomodoroStartButton);
home.HomePlanner.drawWith(HomePlanner);
home.CardDueBadge.drawWith(CardDueBadge);
home.InviteDialog.drawWith(lazy(() => import("../screens/teams/InviteDialog").then((m) => ({ default: m.InviteDialog }))));
home.ShareWorkspaceDialog.drawWith(lazy(() => import("../screens/teams/ShareWorkspaceDialog").then((m) => ({ default: m.ShareWorkspaceDialog }))));
home.ImportBookmarksDialog.drawWith(ImportBookmarksDialog);
account.VaultSetup.drawWith(lazy(() => import("../screens/passwords/SetupScreen").then((m) => ({ default: m.VaultSetup }))));

// The others live in the chunks of the screens that show them: each group is drawn while
// such a screen's chunk loads, before it is first drawn.
function group(draw: () => Promise<unknown>[]): () => Promise<void> {
  let drawn: Promise<void> | null = null;
  return () => (drawn ??= Promise.all(draw()).then(() => {}));
}

export const drawSettingsParts = group(() => [
  import("../screens/alerts/AlertSettings").then((m) => account.AlertSettings.drawWith(m.AlertSettings)),
  import("../screens/chat/ChatSettings").then((m) => account.ChatSettings.drawWith(m.ChatSettings)),
  import("../screens/mail/EmailLogging").then((m) => account.EmailLogging.drawWith(m.EmailLogging)),
  import("../screens/extensions/ExtensionsSettings").then((m) => account.ExtensionsSettings.drawWith(m.ExtensionsSettings)),
  import("../screens/invoicing/BusinessDetailsDialog").then((m) => account.InvoiceDetails.drawWith(m.BusinessDetailsDialog)),
]);

// The calendar's and the projects' screens show each other's pieces: the projects panel and
// tags in the calendar, the calendar's entry editor (with its tags) on a project's card.
export const drawCalendarParts = group(() => [
  import("../screens/projects/ProjectsPanel").then((m) => calendar.ProjectsPanel.drawWith(m.ProjectsPanel)),
  import("../screens/projects/TagsDialog").then((m) => calendar.TagsDialog.drawWith(m.TagsDialog)),
  import("../screens/planner/MorningPlan").then((m) => calendar.MorningPlan.drawWith(m.MorningPlan)),
  import("../screens/planner/WindDown").then((m) => calendar.WindDown.drawWith(m.WindDown)),
  import("../screens/calendar/EntryEditor").then((m) => projects.EntryEditor.drawWith(m.EntryEditor)),
  import("../screens/passwords/VaultUnlockDialog").then((m) => calendar.VaultUnlockDialog.drawWith(m.VaultUnlockDialog)),
]);

export const drawChatParts = group(() => [
  import("../screens/teams/FindTimeDialog").then((m) => chat.FindTimeDialog.drawWith(m.FindTimeDialog)),
  import("../screens/teams/BookSlotForm").then((m) => chat.BookSlotForm.drawWith(m.BookSlotForm)),
]);

export const drawChromeParts = group(() => [
  import("../screens/browsing/SiteIcon").then((m) => chrome.SiteIcon.drawWith(m.SiteIcon)),
  import("../screens/browsing/RailStickies").then((m) => {
    chrome.StickyTiles.drawWith(m.StickyTiles);
    chrome.StickyMenu.drawWith(m.StickyMenu);
    chrome.StickyEditor.drawWith(m.StickyEditor);
  }),
  import("../screens/browsing/DownloadsButton").then((m) => chrome.DownloadsButton.drawWith(m.DownloadsButton)),
  import("../screens/extensions/ToolbarExtensions").then((m) => {
    chrome.ToolbarExtensions.drawWith(m.ToolbarExtensions);
    chrome.InstallCardView.drawWith(m.InstallCardView);
  }),
  import("../screens/timetrack/ToolbarTimer").then((m) => chrome.ToolbarTimer.drawWith(m.ToolbarTimer)),
]);

export const drawTimetrackParts = group(() => [
  import("../screens/invoicing/Expenses").then((m) => {
    timetrack.ExpensesCard.drawWith(m.ExpensesCard);
    timetrack.ExpenseDialog.drawWith(m.ExpenseDialog);
  }),
  import("../screens/rates/BillingSettingsCard").then((m) => timetrack.BillingCard.drawWith(m.BillingSettingsCard)),
]);

// A screen's chunk together with the parts it shows.
export function withParts<T>(screen: Promise<T>, ...parts: (() => Promise<void>)[]): Promise<T> {
  return Promise.all([screen, ...parts.map((draw) => draw())]).then(([s]) => s);
}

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
