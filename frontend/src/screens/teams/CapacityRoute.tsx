// The main window's "Team Capacity": every team the user runs.
import { liveBackend } from "../../bridge/backend";
import { CapacityScreen } from "./CapacityScreen";

export default function CapacityRoute() {
  return <CapacityScreen be={liveBackend} mode={{ kind: "all" }} />;
}
