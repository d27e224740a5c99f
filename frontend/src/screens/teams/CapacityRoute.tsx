// The main window's "Team Capacity": every team the user runs.
import { liveBackend } from "../workspaces/backend";
import { CapacityScreen } from "./CapacityScreen";

export default function CapacityRoute() {
  return <CapacityScreen be={liveBackend} mode={{ kind: "all" }} />;
}
