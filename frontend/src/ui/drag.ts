// The gesture that reorders and nests workspace cards. A press becomes a drag after the
// pointer travels DRAG_THRESHOLD pixels; holding over a card's centre asks to nest into
// it, holding over its edge moves the dragged card to that card's place.

export const DRAG_THRESHOLD = 8;
export const NEST_DELAY_MS = 120;
export const MOVE_DELAY_MS = 160;

export type Zone = "centre" | "edge";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The centre is what lies more than a quarter of the card's width (height) inside its
// left and right (top and bottom) edges.
export function zoneAt(r: Rect, x: number, y: number): Zone {
  const qx = r.width / 4;
  const qy = r.height / 4;
  const inside = x - r.left > qx && r.left + r.width - x > qx && y - r.top > qy && r.top + r.height - y > qy;
  return inside ? "centre" : "edge";
}

export interface Hover {
  id: string;
  zone: Zone;
}

export interface DragHooks {
  // The press has become a drag of this card.
  started(draggedId: string): void;
  // The card a drop would nest into, or null.
  nestTargetChanged(targetId: string | null): void;
  // Move the dragged card to the target's place in the custom order.
  moveTo(draggedId: string, targetId: string): void;
}

export type DragEnd =
  | { kind: "none" }
  | { kind: "click"; id: string }
  | { kind: "dropped"; draggedId: string }
  | { kind: "nest"; draggedId: string; targetId: string };

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class CardDrag {
  private pressed: { id: string; x: number; y: number } | null = null;
  private dragging = false;
  private hover: Hover | null = null;
  private nestTarget: string | null = null;
  private pendingMove: string | null = null;
  private timer: unknown = null;

  constructor(
    private readonly hooks: DragHooks,
    private readonly timers: Timers = realTimers,
  ) {}

  get active(): boolean {
    return this.dragging;
  }

  get draggedId(): string | null {
    return this.pressed?.id ?? null;
  }

  // Only the main button starts a gesture.
  press(id: string, x: number, y: number, button: number): boolean {
    if (button !== 0) return false;
    this.reset();
    this.pressed = { id, x, y };
    return true;
  }

  // `over` is the card under the pointer, if any, with the zone the pointer is in.
  move(x: number, y: number, over: Hover | null): void {
    const p = this.pressed;
    if (!p) return;
    if (!this.dragging) {
      if (Math.abs(x - p.x) + Math.abs(y - p.y) < DRAG_THRESHOLD) return;
      this.dragging = true;
      this.hooks.started(p.id);
    }
    const target = over && over.id !== p.id ? over : null;
    if (target?.id === this.hover?.id && target?.zone === this.hover?.zone) return;
    this.hover = target;
    this.cancelTimer();
    if (!target) {
      // Off every card a drop should do nothing surprising.
      this.setNestTarget(null);
      return;
    }
    if (target.zone === "centre") {
      this.timer = this.timers.set(() => {
        this.timer = null;
        this.setNestTarget(target.id);
      }, NEST_DELAY_MS);
    } else {
      this.setNestTarget(null);
      this.pendingMove = target.id;
      this.timer = this.timers.set(() => {
        this.timer = null;
        this.pendingMove = null;
        this.hooks.moveTo(p.id, target.id);
      }, MOVE_DELAY_MS);
    }
  }

  release(): DragEnd {
    const p = this.pressed;
    if (!p) return { kind: "none" };
    if (!this.dragging) {
      this.reset();
      return { kind: "click", id: p.id };
    }
    const nest = this.nestTarget;
    const move = this.pendingMove;
    this.reset();
    if (nest !== null) return { kind: "nest", draggedId: p.id, targetId: nest };
    if (move !== null) this.hooks.moveTo(p.id, move);
    return { kind: "dropped", draggedId: p.id };
  }

  cancel(): void {
    this.reset();
  }

  private setNestTarget(id: string | null) {
    if (this.nestTarget === id) return;
    this.nestTarget = id;
    this.hooks.nestTargetChanged(id);
  }

  private cancelTimer() {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    this.pendingMove = null;
  }

  private reset() {
    this.cancelTimer();
    if (this.nestTarget !== null) this.setNestTarget(null);
    this.pressed = null;
    this.dragging = false;
    this.hover = null;
  }
}

// The dragged card takes the target's position; the cards between shift by one.
export function moveInOrder(order: readonly string[], draggedId: string, targetId: string): string[] {
  const from = order.indexOf(draggedId);
  const to = order.indexOf(targetId);
  if (from < 0 || to < 0 || from === to) return [...order];
  const out = [...order];
  out.splice(from, 1);
  out.splice(to, 0, draggedId);
  return out;
}
