// A workspace's stickies for the rail: read on start and on change, reordered at once on
// screen, and "Add a Sticky" from the active tab.
import { useCallback, useEffect, useState } from "react";
import { call, has, on } from "./backend";
import { nameForPage } from "./names";
import { readStickies, type Sticky } from "./stickies";

export function useStickies(ws: string) {
  const [list, setList] = useState<Sticky[]>([]);
  const load = useCallback(() => {
    void call<unknown>("list_stickies", { workspaceId: ws }).then((p) => {
      const read = readStickies(p);
      if (read) setList(read);
      else void call("debug_note", { line: "rail: the pinned sites did not load" });
    });
  }, [ws]);
  useEffect(() => {
    load();
    const stops = [on<unknown>(`stickies-changed-${ws}`, load), on<unknown>("sync-applied", load)];
    return () => stops.forEach((s) => s());
  }, [ws, load]);
  // The new order shows at once; the backend's event brings the stored one.
  const reorder = useCallback((ids: string[]) => {
    setList((old) => ids.flatMap((id) => old.filter((s) => s.id === id)));
    void call("reorder_stickies", { workspaceId: ws, orderedIds: ids });
  }, [ws]);
  // "Add a Sticky": the active tab's page, else the first tab's; nothing without tabs.
  const addActive = useCallback(async () => {
    let page: { url: string; title: string } | null = null;
    const snap = await call<{ url?: unknown; title?: unknown } | null>("active_tab_snapshot", { workspaceId: ws });
    if (snap && typeof snap.url === "string") page = { url: snap.url, title: typeof snap.title === "string" ? snap.title : "" };
    if (!page) {
      const tabs = await call<unknown>("get_tabs", { workspaceId: ws });
      if (Array.isArray(tabs)) {
        const t = (tabs.find((x) => x && x.isActive) ?? tabs[0]) as { url?: unknown; title?: unknown } | undefined;
        if (t && typeof t.url === "string") page = { url: t.url, title: typeof t.title === "string" ? t.title : "" };
      }
    }
    if (!page) return;
    void call("add_sticky", { workspaceId: ws, name: nameForPage(page.url, page.title), url: page.url, icon: null });
  }, [ws]);
  return { list, reload: load, reorder, addActive, available: has("list_stickies") };
}
