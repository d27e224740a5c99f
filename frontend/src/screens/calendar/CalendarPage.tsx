// "zorvane://calendar" in a workspace tab: that workspace's calendar.
import { CalendarScreen } from "./CalendarScreen";

export default function CalendarPage() {
  const ws = new URLSearchParams(window.location.search).get("ws");
  return <CalendarScreen workspaceId={ws || null} />;
}
