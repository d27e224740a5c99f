import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CardDrag, moveInOrder, zoneAt, type DragHooks } from "./drag";

function setup() {
  const log: string[] = [];
  const hooks: DragHooks = {
    started: (id) => log.push(`start ${id}`),
    nestTargetChanged: (id) => log.push(`nest-target ${id}`),
    moveTo: (d, t) => log.push(`move ${d}->${t}`),
  };
  return { drag: new CardDrag(hooks), log };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("card drag", () => {
  it.each([
    [5, 0, { kind: "click", id: "a" }, []],
    [4, 3, { kind: "click", id: "a" }, []],
    [8, 0, { kind: "dropped", draggedId: "a" }, ["start a"]],
    [5, -3, { kind: "dropped", draggedId: "a" }, ["start a"]],
  ])("moving %i,%i before release gives %j", (dx, dy, end, log) => {
    const s = setup();
    s.drag.press("a", 100, 100, 0);
    s.drag.move(100 + dx, 100 + dy, null);
    expect(s.drag.release()).toEqual(end);
    expect(s.log).toEqual(log);
  });

  it("ignores every button but the main one", () => {
    const s = setup();
    expect(s.drag.press("a", 0, 0, 2)).toBe(false);
    s.drag.move(50, 0, { id: "b", zone: "centre" });
    expect(s.drag.release()).toEqual({ kind: "none" });
    expect(s.log).toEqual([]);
  });

  it.each([
    [100, { kind: "dropped", draggedId: "a" }, ["start a"]],
    [130, { kind: "nest", draggedId: "a", targetId: "b" }, ["start a", "nest-target b", "nest-target null"]],
  ])("holding over a centre for %i ms, then releasing, gives %j", (ms, end, log) => {
    const s = setup();
    s.drag.press("a", 0, 0, 0);
    s.drag.move(20, 0, { id: "b", zone: "centre" });
    vi.advanceTimersByTime(ms);
    expect(s.drag.release()).toEqual(end);
    expect(s.log).toEqual(log);
  });

  it("moves after 160 ms over an edge, once, and clears a nest target on the way", () => {
    const s = setup();
    s.drag.press("a", 0, 0, 0);
    s.drag.move(20, 0, { id: "b", zone: "centre" });
    vi.advanceTimersByTime(120);
    s.drag.move(22, 0, { id: "b", zone: "edge" });
    vi.advanceTimersByTime(159);
    expect(s.log).toEqual(["start a", "nest-target b", "nest-target null"]);
    vi.advanceTimersByTime(1);
    s.drag.move(23, 0, { id: "b", zone: "edge" });
    vi.advanceTimersByTime(1000);
    expect(s.log.slice(3)).toEqual(["move a->b"]);
    expect(s.drag.release()).toEqual({ kind: "dropped", draggedId: "a" });
    expect(s.log.slice(4)).toEqual([]);
  });

  it("carries out a waiting move on release", () => {
    const s = setup();
    s.drag.press("a", 0, 0, 0);
    s.drag.move(20, 0, { id: "c", zone: "edge" });
    vi.advanceTimersByTime(50);
    expect(s.drag.release()).toEqual({ kind: "dropped", draggedId: "a" });
    expect(s.log).toEqual(["start a", "move a->c"]);
    vi.advanceTimersByTime(1000);
    expect(s.log).toHaveLength(2);
  });

  it.each([
    ["another card", { id: "c", zone: "centre" } as const],
    ["the other zone", { id: "b", zone: "edge" } as const],
    ["no card", null],
    ["the dragged card itself", { id: "a", zone: "centre" } as const],
  ])("restarts its timer when the pointer moves to %s", (_, next) => {
    const s = setup();
    s.drag.press("a", 0, 0, 0);
    s.drag.move(20, 0, { id: "b", zone: "centre" });
    vi.advanceTimersByTime(100);
    s.drag.move(30, 0, next);
    vi.advanceTimersByTime(100);
    expect(s.log).not.toContain("nest-target b");
  });

  it("keeps its timer while the pointer stays in the same zone of the same card", () => {
    const s = setup();
    s.drag.press("a", 0, 0, 0);
    s.drag.move(20, 0, { id: "b", zone: "centre" });
    vi.advanceTimersByTime(100);
    s.drag.move(25, 4, { id: "b", zone: "centre" });
    vi.advanceTimersByTime(20);
    expect(s.log).toContain("nest-target b");
  });
});

describe("zones", () => {
  const r = { left: 0, top: 0, width: 200, height: 100 };
  it.each([
    [100, 50, "centre"],
    [51, 26, "centre"],
    [50, 50, "edge"],
    [150, 50, "edge"],
    [100, 25, "edge"],
    [100, 75, "edge"],
    [5, 5, "edge"],
  ])("(%i, %i) is %s", (x, y, want) => {
    expect(zoneAt(r, x, y)).toBe(want);
  });
});

describe("moving in the order", () => {
  it.each([
    [["a", "b", "c"], "a", "c", ["b", "c", "a"]],
    [["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    [["a", "b", "c", "d"], "b", "c", ["a", "c", "b", "d"]],
    [["a", "b"], "a", "x", ["a", "b"]],
  ])("%j with %s onto %s gives %j", (order, d, t, want) => {
    expect(moveInOrder(order, d, t)).toEqual(want);
  });
});
