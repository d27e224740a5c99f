// Connects the drag gesture to the cards on screen: finds the card under the pointer,
// moves the dragged card with the pointer and reports how the gesture ended.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { CardDrag, zoneAt, type DragEnd, type DragHooks, type Hover } from "../../ui/drag";

export interface DragView {
  draggedId: string;
  dx: number;
  dy: number;
  nestTargetId: string | null;
}

export interface CardDragOptions {
  enabled: boolean;
  started(draggedId: string): void;
  moveTo(draggedId: string, targetId: string): void;
  ended(end: DragEnd): void;
}

// Controls inside a card keep their own clicks.
const NO_DRAG = "button:not([data-card-open]), a, input, select, textarea, [role=menuitem], [data-no-drag]";

export function useCardDrag(opts: CardDragOptions) {
  const optsRef = useRef(opts);
  optsRef.current = opts;
  const cards = useRef(new Map<string, HTMLElement>());
  const [view, setView] = useState<DragView | null>(null);
  const pointer = useRef<{ x: number; y: number; grabX: number; grabY: number } | null>(null);
  const suppressClick = useRef(false);

  const hooks: DragHooks = {
    started: (id) => {
      setView({ draggedId: id, dx: 0, dy: 0, nestTargetId: null });
      optsRef.current.started(id);
    },
    nestTargetChanged: (id) => setView((v) => (v ? { ...v, nestTargetId: id } : v)),
    moveTo: (d, t) => optsRef.current.moveTo(d, t),
  };
  const drag = useRef<CardDrag | null>(null);
  drag.current ??= new CardDrag(hooks);

  // Where the dragged card must be shifted so the grabbed point stays under the pointer.
  const follow = useCallback(() => {
    const d = drag.current!;
    const p = pointer.current;
    const id = d.draggedId;
    if (!p || !id || !d.active) return;
    const el = cards.current.get(id);
    if (!el) return;
    const slotLeft = el.offsetLeft;
    const slotTop = el.offsetTop;
    const parent = el.offsetParent?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const dx = p.x - p.grabX - parent.left - slotLeft;
    const dy = p.y - p.grabY - parent.top - slotTop;
    setView((v) => (v && (v.dx !== dx || v.dy !== dy) ? { ...v, dx, dy } : v));
  }, []);

  const hoverAt = (x: number, y: number): Hover | null => {
    const dragged = drag.current!.draggedId;
    for (const [id, el] of cards.current) {
      if (id === dragged) continue;
      const r = el.getBoundingClientRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return { id, zone: zoneAt(r, x, y) };
    }
    return null;
  };

  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      const d = drag.current!;
      if (!d.draggedId || !pointer.current) return;
      pointer.current = { ...pointer.current, x: e.clientX, y: e.clientY };
      d.move(e.clientX, e.clientY, hoverAt(e.clientX, e.clientY));
      if (d.active) {
        e.preventDefault();
        follow();
      }
    };
    const onUp = () => {
      const d = drag.current!;
      if (!d.draggedId) return;
      const wasActive = d.active;
      const end = d.release();
      pointer.current = null;
      setView(null);
      if (wasActive) suppressClick.current = true;
      optsRef.current.ended(end);
    };
    const onCancel = () => {
      drag.current!.cancel();
      pointer.current = null;
      setView(null);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [follow]);

  // After the order changes under a drag, the dragged card's slot moved: follow again.
  useLayoutEffect(() => {
    if (view) follow();
  });

  const onPointerDown = (id: string) => (e: ReactPointerEvent<HTMLElement>) => {
    suppressClick.current = false;
    if (!optsRef.current.enabled || (e.target as HTMLElement).closest(NO_DRAG)) return;
    const r = e.currentTarget.getBoundingClientRect();
    if (!drag.current!.press(id, e.clientX, e.clientY, e.button)) return;
    pointer.current = { x: e.clientX, y: e.clientY, grabX: e.clientX - r.left, grabY: e.clientY - r.top };
  };

  const register = (id: string) => (el: HTMLElement | null) => {
    if (el) cards.current.set(id, el);
    else cards.current.delete(id);
  };

  // True once for the click that ends a drag, which must not open the card.
  const takeSuppressedClick = () => {
    const s = suppressClick.current;
    suppressClick.current = false;
    return s;
  };

  return { view, onPointerDown, register, takeSuppressedClick };
}
