// The workspace toolbar's extensions: its rows (read again on the install and pin events)
// and the queue of install cards for this window.
import { useCallback, useEffect, useState } from "react";
import { call, has, on } from "../browsing/backend";
import { readCard, readRows, type ExtensionInfo, type InstallCard } from "./extensions";

export function useToolbarExtensions(ws: string, win: string) {
  const [rows, setRows] = useState<ExtensionInfo[]>([]);
  const [cards, setCards] = useState<InstallCard[]>([]);

  const load = useCallback(async () => {
    if (!has("list_extensions")) return;
    const r = await call<unknown>("list_extensions", { workspaceId: ws });
    if (r !== undefined) setRows(readRows(r));
  }, [ws]);

  useEffect(() => {
    void load();
    const stops = [
      on<unknown>(`extension-pins-changed-${ws}`, () => void load()),
      on<unknown>(`extension-installed-${ws}`, () => void load()),
      on<unknown>(`extension-install-confirm-${win}`, (p) => {
        const card = readCard(p);
        if (card) setCards((cs) => (cs.some((c) => c.id === card.id) ? cs : [...cs, card]));
      }),
      on<unknown>(`extension-install-withdrawn-${win}`, (p) => {
        const id = p && typeof p === "object" ? (p as { id?: unknown }).id : undefined;
        setCards((cs) => cs.filter((c) => c.id !== id));
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [ws, win, load]);

  const answer = useCallback((id: number, allow: boolean) => {
    setCards((cs) => cs.filter((c) => c.id !== id));
    void call("respond_extension_install", { id, allow });
  }, []);

  return { rows, cards, answer };
}
