// The program's small panel windows (downloads, history, extensions): Escape closes the
// window the page is shown in, unless something open inside it (a dialog, a menu) takes
// the key first.
import { useEffect, useRef } from "react";
import { invoke } from "../bridge/index";

export function closeOwnWindow(): void {
  invoke("plugin:window|close", {}).catch(() => {});
}

export function useEscapeCloses(close: () => void = closeOwnWindow): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || e.isComposing) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]')) return;
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
