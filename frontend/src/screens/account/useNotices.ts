import { useCallback, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { keepIfSame, usePolled } from "../../ui/usePolled";
import { NOTICE_REFRESH_MS, noticesOf, withoutNotice, type Notice } from "./notices";

// The shell's notices: read when the shell shows, every 20 seconds and when calendar
// invitations change; a failed read keeps what was shown.
export function useNotices(be: Backend) {
  const [notices, setNotices] = useState<Notice[]>([]);
  const available = be.has("notices_list");
  const latest = useRef(notices);
  latest.current = notices;

  const refresh = useCallback(async () => {
    if (!available) return;
    try {
      const reply = await be.invoke<unknown>("notices_list");
      setNotices((prev) => keepIfSame(prev, noticesOf(reply, prev)));
    } catch {
      // silent: the previous list stays
    }
  }, [be, available]);

  usePolled(available, refresh, NOTICE_REFRESH_MS, "calendar-invites-changed");

  const dismiss = useCallback(
    (id: string) => {
      setNotices((list) => withoutNotice(list, id));
      if (be.has("notice_dismiss")) void be.invoke("notice_dismiss", { id }).catch(() => {});
    },
    [be],
  );

  return { notices, available, dismiss };
}
