// The main window's share of the alerts: it plays the chimes the backend names and shows
// the alerts held during a focus block in one sheet. Mounted beside the signed-in shell.
import { useEffect, useState } from "react";
import { bridgeAvailable, listen } from "../../bridge/index";
import { playChime, unlockAudioOnFirstPress } from "./chime";
import { HeldAlertsSheet } from "./HeldAlertsSheet";
import { readHeldAlerts, type HeldAlert } from "./heldAlerts";

export function AlertsHost() {
  const [held, setHeld] = useState<HeldAlert[]>([]);
  useEffect(() => unlockAudioOnFirstPress(), []);
  useEffect(() => {
    if (!bridgeAvailable()) return;
    const stops = [
      listen<unknown>("zorvane-chime", (name) => playChime(name)),
      listen<unknown>("focus-held-alerts", (payload) => {
        const list = readHeldAlerts(payload);
        if (list.length > 0) setHeld(list);
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);
  return held.length > 0 ? <HeldAlertsSheet alerts={held} onClose={() => setHeld([])} /> : null;
}
