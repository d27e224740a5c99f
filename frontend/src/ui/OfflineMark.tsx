import { useEffect, useState } from "react";
import { hasCommand } from "../bridge/available";
import { bridgeAvailable, invoke, listen } from "../bridge/index";
import { OFFLINE_TEXT, watchOffline } from "./offline";

// Whether the server cannot be reached now (the backend's one flag).
export function useOffline(): boolean {
  const [offline, setOffline] = useState(false);
  useEffect(() => (bridgeAvailable() ? watchOffline({ invoke, has: hasCommand }, listen, setOffline) : undefined), []);
  return offline;
}

// The quiet mark of the title bar and the toolbars: a word and a dot, the whole sentence
// for the pointer and for screen readers. Nothing while the server answers.
export function OfflineMark({ offline }: { offline?: boolean }) {
  const own = useOffline();
  if (!(offline ?? own)) return null;
  return (
    <span className="offline-mark" role="status" aria-label={OFFLINE_TEXT} title={OFFLINE_TEXT} data-testid="offline-mark">
      <span className="offline-dot" aria-hidden="true" />
      Offline
    </span>
  );
}
