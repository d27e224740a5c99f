import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { keepUnchanged, type Tab } from "./tabs";
import { tab } from "./testing";

// Each drawn tab asks for its label once; counting the asks counts the drawn tabs.
const drawn = vi.hoisted(() => ({ labels: 0 }));
vi.mock("./tabs", async (orig) => {
  const real = (await orig()) as typeof import("./tabs");
  return { ...real, tabLabel: (t: Parameters<typeof real.tabLabel>[0]) => { drawn.labels++; return real.tabLabel(t); } };
});
const { TabStrip } = await import("./TabStrip");

const none = { unresponsive: new Set<string>(), capturing: new Set<string>(), loading: new Set<string>() };
const noop = () => {};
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
    expect(cells[1].getAttribute("title")).toBe("\u202eevil · Private");
    expect(cells[1].querySelector(".tab-label")?.textContent).toBe("\u202eevil");
    expect(cells[2].querySelector(".tab-mail")?.textContent).toBe("99+");
    expect(cells[2].querySelector(".tab-mail")?.getAttribute("title")).toBe("120 new emails");
  });
});
