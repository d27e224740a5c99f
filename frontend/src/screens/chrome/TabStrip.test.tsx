import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { keepUnchanged, type Tab } from "../../model/browsing/tabs";
import { tab } from "./testing";

// Each drawn tab asks for its label once; counting the asks counts the drawn tabs.
const drawn = vi.hoisted(() => ({ labels: 0 }));
vi.mock("../../model/browsing/tabs", async (orig) => {
  const real = (await orig()) as typeof import("../../model/browsing/tabs");
  return { ...real, tabLabel: (t: Parameters<typeof real.tabLabel>[0]) => { drawn.labels++; return real.tabLabel(t); } };
});
const { TabStrip } = await import("./TabStrip");

const none = { unresponsive: new Set<string>(), capturing: new Set<string>(), loading: new Set<string>() };
const noop = () => {};
// The strip gates its close button on the backend having "close_tab".
vi.mock("../../model/browsing/backend", async (orig) => ({ ...((await orig()) as object), has: () => true }));
const strip = (tabs: Tab[], mail: Record<string, number> = {}) => (
  <TabStrip tabs={tabs} marks={none} mail={mail} onSwitch={noop} onClose={noop} onNew={noop} onMenu={noop} onReorder={noop} />
);

afterEach(cleanup);

describe("TabStrip", () => {
  it("draws again only the tab whose record changed", () => {
    const first = Array.from({ length: 200 }, (_, i) => tab(`t${i}`, { url: "zorvane://newtab", title: `Tab ${i}` }));
    const { rerender } = render(strip(first));
    expect(drawn.labels).toBe(200);
    drawn.labels = 0;
    const changed = first.map((t) => ({ ...t, title: t.id === "t7" ? "Renamed" : t.title }));
    rerender(strip(keepUnchanged(first, changed)));
    expect(drawn.labels).toBe(1);
    expect(screen.getByText("Renamed")).toBeTruthy();
  });

  it("labels tabs, leaves pinned ones without close, marks private and mail", () => {
    drawn.labels = 0;
    render(strip([tab("p", { isPinned: true, title: "Pinned" }), tab("x", { title: "\u202eevil", isIncognito: true }), tab("m", { title: "Mail" })], { m: 120 }));
    const cells = screen.getAllByRole("tab");
    expect(cells[0].querySelector(".tab-close")).toBeNull();
    expect(cells[0].textContent).toBe("");
    // A page's title shows as written: its direction controls are marks, not turns.
    expect(cells[1].getAttribute("title")).toBe("_evil · Private");
    expect(cells[1].querySelector(".tab-label")?.textContent).toBe("_evil");
    expect(cells[2].querySelector(".tab-mail")?.textContent).toBe("99+");
    expect(cells[2].querySelector(".tab-mail")?.getAttribute("title")).toBe("120 new emails");
  });

  it("routes clicks, closes and menus from the list to the tab they happened on", () => {
    const calls: string[] = [];
    render(
      <TabStrip
        tabs={[tab("a", { isActive: true }), tab("b")]}
        marks={none}
        mail={{}}
        onSwitch={(t) => calls.push(`switch ${t.id}`)}
        onClose={(t) => calls.push(`close ${t.id}`)}
        onNew={noop}
        onMenu={(t, x, y) => calls.push(`menu ${t.id} ${x},${y}`)}
        onReorder={noop}
      />,
    );
    const [a, b] = screen.getAllByRole("tab");
    // Only the active tab and the one under the pointer carry a close button.
    expect(a.querySelector(".tab-close")).not.toBeNull();
    expect(b.querySelector(".tab-close")).toBeNull();
    fireEvent.pointerOver(b.querySelector(".tab-label")!);
    expect(b.querySelector(".tab-close")).not.toBeNull();
    fireEvent.click(b.querySelector(".tab-label")!);
    fireEvent.click(b.querySelector(".tab-close")!);
    fireEvent.contextMenu(a, { clientX: 5, clientY: 6 });
    fireEvent.click(screen.getByRole("tablist"));
    expect(calls).toEqual(["switch b", "close b", "menu a 5,6"]);
    fireEvent.pointerLeave(screen.getByRole("tablist"));
    expect(b.querySelector(".tab-close")).toBeNull();
  });

  // The test page loads no pictures: this one loads whatever it is given, at once, except
  // addresses marked "bad", which are no picture.
  class LoadingImage {
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    set src(v: string) {
      queueMicrotask(() => (v.includes("bad") ? this.onerror?.() : this.onload?.()));
    }
  }

  it("shows each web tab's favicon from the program once loaded, the globe before, and asks again when it changed", async () => {
    const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
    window.__ZV__ = { invoke: () => Promise.resolve(null), listen: (name, cb) => (listeners.set(name, cb), () => listeners.delete(name)) };
    vi.stubGlobal("Image", LoadingImage);
    try {
      render(strip([tab("w1"), tab("n", { url: "zorvane://newtab" }), tab("bad")]));
      const icon = (id: string) => document.querySelector<HTMLElement>(`[data-tab-id="${id}"] [data-favicon]`)!;
      // Cells take their image in the frame after they are drawn; here every cell is in view.
      expect(icon("w1").style.backgroundImage).toBe("");
      expect(icon("w1").dataset.icon).toBe("globe");
      await frame();
      expect(icon("w1").style.backgroundImage).toBe('url("/favicon/w1?v=0")');
      expect(icon("w1").dataset.icon).toBeUndefined();
      expect(icon("bad").style.backgroundImage).toBe("");
      expect(icon("bad").dataset.icon).toBe("globe");
      expect(document.querySelector('[data-tab-id="n"] [data-favicon]')).toBeNull();
      act(() => listeners.get("tab-favicon-changed")!({ event: "tab-favicon-changed", payload: { tabId: "w1" } }));
      await frame();
      expect(icon("w1").style.backgroundImage).toBe('url("/favicon/w1?v=1")');
      act(() => listeners.get("tab-favicon-changed")!({ event: "tab-favicon-changed", payload: { tabId: 7 } }));
      await frame();
      expect(icon("w1").style.backgroundImage).toBe('url("/favicon/w1?v=1")');
    } finally {
      vi.unstubAllGlobals();
      delete window.__ZV__;
    }
  });

  it("asks for the favicons of tabs near view only, and the rest once scrolled to", async () => {
    const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    // The list is 1000 px wide; each tab 100 px, the 30th starts far beyond its right edge.
    const place = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const cell = this.closest("[data-tab-id]");
      const i = cell ? Number(cell.getAttribute("data-tab-id")!.slice(1)) : -1;
      const left = i < 0 ? 0 : i * 100 - scrolled;
      return { left, right: i < 0 ? 1000 : left + 16, top: 0, bottom: 30, width: i < 0 ? 1000 : 16, height: 30, x: left, y: 0, toJSON() {} } as DOMRect;
    });
    let scrolled = 0;
    vi.stubGlobal("Image", LoadingImage);
    try {
      render(strip(Array.from({ length: 30 }, (_, i) => tab(`t${i}`))));
      await frame();
      const shown = () => [...document.querySelectorAll<HTMLElement>(".tab-favicon")].filter((e) => e.style.backgroundImage !== "").length;
      expect(shown()).toBe(15);
      scrolled = 1500;
      fireEvent.scroll(screen.getByRole("tablist"));
      await frame();
      expect(shown()).toBe(30);
    } finally {
      vi.unstubAllGlobals();
      place.mockRestore();
    }
  });
});
