// Escape closes what is on top: the program's small panel windows (downloads, history,
// extensions), and a page's own panels and menus drawn without a dialog (the calendar's
// entry menu, its projects panel). Something else open above it (a dialog, a menu) takes
// the key first. A panel or menu left open by an Escape would keep its ground under the
// pointer and spend the user's next click on closing it.
import { useEffect, useRef, type RefObject } from "react";
import { invoke } from "../bridge/index";

export function closeOwnWindow(): void {
  invoke("plugin:window|close", {}).catch(() => {});
}

const ABOVE = '[role="dialog"], [role="alertdialog"], [role="menu"]';

export interface EscapeOptions {
  // Listens only while true.
  active?: boolean;
  // The closing element itself, which may be a menu: it and what it holds don't count as above it.
  own?: RefObject<Element | null>;
}

export function useEscapeCloses(close: () => void = closeOwnWindow, { active = true, own }: EscapeOptions = {}): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || e.isComposing) return;
      const mine = own?.current ?? null;
      if ([...document.querySelectorAll(ABOVE)].some((el) => !mine?.contains(el))) return;
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, own]);
}
