// What both views do with their chrome block: report its height, keep the browser's own
// context menu to text fields, and stay transparent around it.
import { useEffect, useRef, type RefObject } from "react";
import { afterFrame } from "../../ui/frame";
import { whenShown } from "../../ui/shown";
import { HeightReporter } from "./layout";

export function useHeightReport(el: RefObject<HTMLElement | null>, send: (h: number) => void) {
  const sendRef = useRef(send);
  sendRef.current = send;
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const r = new HeightReporter((h) => sendRef.current(h));
    const measure = () => r.measured(node.getBoundingClientRect().height);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(measure);
    o.observe(node);
    return () => o.disconnect();
  }, [el]);
}

export function useNoContextMenu() {
  useEffect(() => {
    const block = (e: MouseEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.closest("input, textarea, [contenteditable=''], [contenteditable='true']") !== null)) return;
      e.preventDefault();
    };
    document.addEventListener("contextmenu", block);
    return () => document.removeEventListener("contextmenu", block);
  }, []);
}

// As afterFrame, for a toolbar that may have been made ahead out of sight: the frame that
// counts is the first one drawn once the page shows.
export function afterShownFrame(work: () => void): () => void {
  let stop = () => {};
  const off = whenShown(() => (stop = afterFrame(work)));
  return () => {
    off();
    stop();
  };
}
