// A menu opened at the pointer, moved once its size is known so that it stays inside the
// window (up rather than off the bottom, left rather than off the right).
import { useLayoutEffect, type RefObject } from "react";
import { menuPosition } from "./files";

export function useMenuInWindow(ref: RefObject<HTMLElement | null>, at: { x: number; y: number } | null) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!at || !el) return;
    const p = menuPosition(at.x, at.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight);
    el.style.left = `${p.x}px`;
    el.style.top = `${p.y}px`;
  }, [ref, at]);
}
