import { StrictMode, Suspense, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { drawCalendarParts, drawChatParts, drawChromeParts, drawTimetrackParts, withParts } from "./app/router";
import { drawWhenBooted, startMainWindowBoot } from "./screens/account/boot";
import { liveBackend } from "./bridge/backend";
import { endEarlyReadings } from "./bridge/index";
import { startedFromPicture } from "./model/session/picture";
import { BillingLoad } from "./screens/surfaces/BillingLoad";
import { surfaceOf } from "./screens/surfaces/surface";
import { solidWindow } from "./screens/pwsave/pwsaveText";
import { askAhead } from "./model/browsing/askedAhead";
import { chunk } from "./ui/chunk";
import { watchOverlays } from "./ui/hints";
import "./styles.css";

// The workspace window's views load as chunks of their own, so the main window's first
// paint carries none of them. Each page opens straight onto one of them: drawn as a chunk,
// not behind React's reveal throttle.
const viewOf = <M, P extends object>(load: Promise<M>, view: (m: M) => ComponentType<P>) => load.then((m) => ({ default: view(m) }));
const WorkspaceChrome = chunk(() => withParts(import("./screens/chrome/WorkspaceChrome"), drawChromeParts));
const TornChrome = chunk(() => withParts(import("./screens/chrome/TornChrome"), drawChromeParts));
const Rail = chunk(() => withParts(import("./screens/chrome/Rail"), drawChromeParts));
const HistoryView = chunk(() => import("./screens/browsing/HistoryView"));
const DownloadsView = chunk(() => import("./screens/browsing/DownloadsView"));
const BookmarkManager = chunk(() => import("./screens/browsing/BookmarkManager"));
const NewTabPage = chunk(() => import("./screens/browsing/NewTabPage"));
const PwSaveView = chunk(() => import("./screens/pwsave/PwSaveView"));
const ExtensionsPanel = chunk(() => import("./screens/extensions/ExtensionsPanel"));
const FilesScreen = chunk(() => import("./screens/files/FilesScreen"));
const CalendarPage = chunk(() => withParts(import("./screens/calendar/CalendarPage"), drawCalendarParts));
const TeamPage = chunk(() => viewOf(import("./screens/teams/TeamPages"), (m) => m.TeamPage));
const CapacityPage = chunk(() => viewOf(import("./screens/teams/TeamPages"), (m) => m.CapacityPage));
const ChatScreen = chunk(() => viewOf(withParts(import("./screens/chat/ChatScreen"), drawChatParts), (m) => m.ChatScreen));
const PipelineBoard = chunk(() => import("./screens/contacts/PipelineBoard"));
const ProjectsPage = chunk(() => withParts(import("./screens/projects/ProjectsPage"), drawCalendarParts));
const TimesheetPage = chunk(() => viewOf(withParts(import("./screens/timetrack/TimesheetScreen"), drawTimetrackParts), (m) => m.TimesheetScreen));
const CategoriesScreen = chunk(() => import("./screens/timetrack/CategoriesScreen"));
const ContactsView = chunk(() => import("./screens/contacts/ContactsView"));
const PasswordsPage = chunk(() => import("./screens/passwords/PasswordsView"));
const InvoicesPage = chunk(() => import("./screens/invoicing/InvoicesScreen"));
const RatesTabPage = chunk(() => viewOf(import("./screens/rates/RatesRoutes"), (m) => m.RatesTabPage));

// No hint of the page stays over a menu or dialog, whichever screen opened it.
watchOverlays();

const opening = surfaceOf(window.location.search);
const surface = opening.kind;
// A workspace toolbar's chunk, its window's tabs and its workspace are asked for before the
// first render gets to them.
if (opening.kind === "toolbar" && opening.workspaceId) {
  void WorkspaceChrome.preload().catch(() => {});
  askAhead("get_tabs", { workspaceId: opening.workspaceId });
  askAhead("get_workspace", { id: opening.workspaceId });
}
// The main window's first readings go out before anything is drawn.
const boot = surface === "main" ? startMainWindowBoot(liveBackend) : undefined;

// One bundle, several pages: the view's address says which one it shows.
function Surface() {
  const s = surfaceOf(window.location.search);
  switch (s.kind) {
    case "billingload":
      return <BillingLoad note={s.note} />;
    case "toolbar":
      return <WorkspaceChrome workspaceId={s.workspaceId} />;
    case "torn":
      return <TornChrome ws={s.workspaceId} win={s.win} url={s.url} />;
    case "stickies":
      return <Rail workspaceId={s.workspaceId} />;
    case "extensions":
      return <ExtensionsPanel workspaceId={s.workspaceId} />;
    case "page":
      if (s.name === "history") return <HistoryView workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "downloads") return <DownloadsView workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "bookmarks") return <BookmarkManager workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "newtab") {
        const q = new URLSearchParams(window.location.search);
        return <NewTabPage workspaceId={q.get("ws") ?? ""} privateMode={q.get("private") === "1"} />;
      }
      if (s.name === "files") {
        const q = new URLSearchParams(window.location.search);
        return <FilesScreen workspaceId={q.get("ws")} folder={q.get("folder")} />;
      }
      if (s.name === "team") return <TeamPage workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "capacity") return <CapacityPage workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "calendar") return <CalendarPage />;
      if (s.name === "chat") return <ChatScreen workspaceId={new URLSearchParams(window.location.search).get("ws") || null} />;
      if (s.name === "pipeline") return <PipelineBoard workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "projects") return <ProjectsPage />;
      if (s.name === "timesheet") {
        const ws = new URLSearchParams(window.location.search).get("ws") ?? "";
        return ws ? <TimesheetPage workspaceId={ws} /> : <main className="builtin-page" data-page="timesheet" />;
      }
      if (s.name === "categories") return <CategoriesScreen workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "contacts") return <ContactsView workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      if (s.name === "passwords") return <PasswordsPage />;
      if (s.name === "invoices") {
        const q = new URLSearchParams(window.location.search);
        const ws = q.get("ws") ?? "";
        return ws ? <InvoicesPage workspaceId={ws} openInvoiceId={q.get("invoice")} /> : <main className="builtin-page" data-page="invoices" />;
      }
      if (s.name === "rates") {
        const ws = new URLSearchParams(window.location.search).get("ws") ?? "";
        return ws ? <RatesTabPage workspaceId={ws} /> : <main className="builtin-page" data-page="rates" />;
      }
      if (s.name === "pwsave") return <PwSaveView workspaceId={new URLSearchParams(window.location.search).get("ws") ?? ""} />;
      // The tab's built-in pages come with their tools; until then the tab shows a quiet,
      // empty page rather than a second copy of the main window.
      return <main className="builtin-page" data-page={s.name} />;
    default:
      return <App boot={boot} />;
  }
}

if (surface === "toolbar" || surface === "stickies" || surface === "torn") document.documentElement.classList.add("transparent-surface");
// The save-password panel is a see-through window around its card (unless its screen
// cannot show through a window: then the card fills the window, see PwSaveView).
if (new URLSearchParams(window.location.search).get("view") === "pwsave" && !solidWindow()) document.documentElement.classList.add("transparent-surface");
// The toolbars show only the program's own pictures (tab favicons come through the
// program): no outside address is ever asked for an image there. The rail keeps the
// window-wide rule, which lets workspace logos load.
if (surface === "toolbar" || surface === "torn") {
  const policy = document.createElement("meta");
  policy.httpEquiv = "Content-Security-Policy";
  policy.content = "img-src 'self' data:";
  document.head.appendChild(policy);
}

drawWhenBooted(
  boot,
  () => {
    endEarlyReadings();
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <Suspense fallback={null}>
          <Surface />
        </Suspense>
      </StrictMode>,
    );
  },
  startedFromPicture,
);
