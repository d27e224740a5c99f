// What the cards mark besides sound: live camera and microphone captures and unread mail,
// read at start and on focus, replaced on every event.
import { useCallback, useEffect, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { invoke, listen } from "../../bridge/index";
import { everyWhileShown } from "../../ui/usePolled";
import { readCaptures, type Capture } from "../../model/workspaces/marks";
import { readCounts } from "../../model/browsing/unreadTabs";

const REDRAW_MS = 30000;

export function useCardMarks() {
  const [captures, setCaptures] = useState<Capture[]>([]);
  const [mail, setMail] = useState<Record<string, number>>({});
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const [now, setNow] = useState(() => Date.now());

  const readMedia = useCallback(() => {
    if (hasCommand("media_state")) invoke<unknown>("media_state").then((p) => setCaptures(readCaptures(p)), () => {});
  }, []);
  const readMail = useCallback(() => {
    if (hasCommand("mail_unread_workspaces")) invoke<unknown>("mail_unread_workspaces").then((p) => setMail(readCounts(p)), () => {});
  }, []);

  useEffect(() => {
    readMedia();
    readMail();
    const offs = [listen<unknown>("media-capture-changed", (p) => setCaptures(readCaptures(p))), listen("mail-unread-changed", readMail)];
    window.addEventListener("focus", readMedia);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("focus", readMedia);
    };
  }, [readMedia, readMail]);

  // Elapsed times advance while anything is live.
  useEffect(() => {
    if (captures.length === 0) return;
    setNow(Date.now());
    return everyWhileShown(() => setNow(Date.now()), REDRAW_MS);
  }, [captures.length]);

  return {
    captures,
    mail,
    dismissed,
    now,
    dismiss: (keys: readonly string[]) => setDismissed((s) => new Set([...s, ...keys])),
    drop: (tabId: string) => setCaptures((cs) => cs.filter((c) => c.tabId !== tabId)),
  };
}

// Going to a capture's tab: its torn window shown, or its workspace opened, then the tab.
export async function goToCapture(c: Capture): Promise<boolean> {
  try {
    if (c.group.startsWith("torn_")) await invoke("reveal_torn_tab", { windowId: c.group });
    else await invoke("open_workspace", { id: c.workspaceId });
    await invoke("switch_tab", { workspaceId: c.workspaceId, tabId: c.tabId, ...(c.group.startsWith("torn_") ? { windowId: c.group } : {}) });
    return true;
  } catch {
    return false;
  }
}

// Repairs of a workspace's browser storage: the repaired workspace reopens with a notice,
// and a repair made at a workspace's first page says so for a while.
export const REPAIR_REOPEN_MS = 6000;
export const AUTOREPAIRED_MS = 7000;

export function repairedText(p: unknown): string | null {
  if (!p || typeof p !== "object") return null;
  const name = (p as { name?: unknown }).name;
  return typeof name === "string" && name !== "" ? `Repaired ${name}'s browser storage` : "Repaired browser storage";
}

export function useRepairNotices(notify: (text: string, ms?: number) => void) {
  useEffect(() => {
    const offs = [
      listen<unknown>("workspace-repair-reopen", (id) => {
        if (typeof id !== "string" || id === "" || !hasCommand("open_workspace")) return;
        invoke("open_workspace", { id }).catch(() => {});
        notify("Browser storage repaired - reopening", REPAIR_REOPEN_MS);
      }),
      listen<unknown>("workspace-autorepaired", (p) => {
        const text = repairedText(p);
        if (text) notify(text, AUTOREPAIRED_MS);
      }),
    ];
    return () => offs.forEach((o) => o());
  }, [notify]);
}
