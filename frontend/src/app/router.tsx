import { lazy, startTransition, Suspense, useEffect, useState, type ComponentType, type LazyExoticComponent } from "react";
import { HomeScreen } from "../screens/home/HomeScreen";
import { answerNavigation } from "./navigate";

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
