import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { homeHandlers, installBackend, stubResizeObserver, type Handler } from "../../app/testBackend";
import type { Workspace } from "../../bridge/types";
import { PICTURE_QUIET_MS } from "../../model/session/picture";
import { REST_MS } from "../../model/workspaces/openAhead";
import { SEARCH_DELAY_MS } from "./search";
import { NoticeProvider } from "../../ui/Notice";
import { answerNavigation } from "../../ui/navigate";
import { NUMBER_UNCONFIRMED_TEXT } from "../../model/invoicing/unconfirmed";
import { HomeScreen } from "./HomeScreen";

// How often home's parts drew: the search box draws with every render of the home screen,
// the cards with every render of the grid.
const drawn = vi.hoisted(() => ({ home: 0, cards: 0 }));
vi.mock("./HomeSearch", async (load) => {
  const real = await load<typeof import("./HomeSearch")>();
  return { ...real, HomeSearch: (p: Parameters<typeof real.HomeSearch>[0]) => (drawn.home++, createElement(real.HomeSearch, p)) };
});
vi.mock("./WorkspaceCard", async (load) => {
  const real = await load<typeof import("./WorkspaceCard")>();
  return { ...real, WorkspaceCard: (p: Parameters<typeof real.WorkspaceCard>[0]) => (drawn.cards++, createElement(real.WorkspaceCard, p)) };
});

const ws = (id: string, name: string): Workspace =>
  ({ id, name, colour: "#534AB7", logo: null, parentId: null, archivedAt: null, timeTodaySeconds: 0 }) as unknown as Workspace;

// Lets the backend's answers and the timers due within `ms` run.
const pass = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

beforeEach(() => {
  stubResizeObserver();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date(2026, 5, 10, 9, 0, 0));
  drawn.home = 0;
  drawn.cards = 0;
});
afterEach(() => {
  cleanup();
  document.getElementById("root")?.remove();
  vi.useRealTimers();
});

// Home on the page's root, as the main page draws it, over workspaces "a" and "b" with the
// backend's times today in `today`; `taken` counts the pictures taken (each a copy of the
// whole screen), `saved` holds those sent to be kept.
async function mountHome(today: Record<string, number>, more: Record<string, Handler> = {}) {
  const names = { a: "Acme", b: "Beta" };
  const saved: string[] = [];
  const prepared: string[] = [];
  const opened: string[] = [];
  const b = installBackend({
    ...homeHandlers,
    list_workspaces: () => [ws("a", names.a), ws("b", names.b)],
    get_time_today: ({ workspaceId }) => today[workspaceId as string],
    // Any search finds workspace "b", a sticky of "a" and an open tab of "b".
    home_search: () => ({
      workspaces: [{ id: "b", name: names.b, colour: "#534AB7", logo: null, parentId: null, parentName: null }],
      stickies: [{ id: "s1", workspaceId: "a", workspaceName: names.a, name: "Docs", url: "https://docs.example/", icon: null }],
      tabs: [{ tabId: "t1", workspaceId: "b", workspaceName: names.b, group: "main", title: "Inbox", url: "https://mail.example/" }],
    }),
    home_picture_save: ({ html }) => void saved.push(html as string),
    prepare_workspace_open: ({ id }) => void prepared.push(id as string),
    open_workspace: ({ id }) => void opened.push(id as string),
    ...more,
  });
  const root = document.body.appendChild(Object.assign(document.createElement("div"), { id: "root" }));
  const copies = vi.spyOn(root, "cloneNode");
  render(<NoticeProvider><HomeScreen /></NoticeProvider>, { container: root });
  for (let i = 0; i < 20 && screen.queryAllByTestId("workspace-card").length === 0; i++) await pass(10);
  const rename = async (id: "a" | "b", name: string) => {
    names[id] = name;
    await act(async () => b.emit("workspaces-changed"));
    for (let i = 0; i < 20 && !screen.queryByText(name); i++) await pass(10);
    expect(screen.getByText(name)).toBeTruthy();
  };
  return { b, saved, prepared, opened, taken: () => copies.mock.calls.length, rename };
}

const time = (id: string) => document.querySelector(`[data-workspace-id="${id}"] .ws-card-time`)!.textContent;

describe("home at a running timer's ticks", () => {
  it("draws only the card's time text, and only when its minute changes; takes no picture for it", async () => {
    const today: Record<string, number> = { a: 119, b: 0 };
    const home = await mountHome(today);
    expect([time("a"), time("b")]).toEqual(["1m today", ""]);
    await pass(PICTURE_QUIET_MS);
    expect([home.taken(), home.saved.length]).toEqual([1, 1]);
    expect(home.saved[0]).toContain("Acme");

    const before = { ...drawn };
    const tick = (id: string, seconds: number) => act(async () => home.b.emit("time-today-changed", { workspaceId: id, seconds }));
    // [workspace, seconds, what its card then shows]
    const ticks: Array<[string, number, string]> = [
      ["a", 119, "1m today"],
      ["a", 120, "2m today"],
      ["a", 135, "2m today"],
      ["b", 15, "0m today"],
      ["a", 3600 + 5 * 60, "1h 05m today"],
    ];
    for (const [id, seconds, text] of ticks) {
      await tick(id, seconds);
      expect(time(id), `${id} at ${seconds} s`).toBe(text);
      await pass(PICTURE_QUIET_MS / 3);
    }
    expect(drawn).toEqual(before);
    await pass(2 * PICTURE_QUIET_MS);
    expect(home.taken()).toBe(1);

    // A change the picture shows is taken, once the screen has been quiet.
    today.a = 3600 + 6 * 60;
    await home.rename("a", "Acme Ltd");
    expect(home.taken()).toBe(1);
    await pass(PICTURE_QUIET_MS);
    expect([home.taken(), home.saved.length]).toEqual([2, 2]);
    expect(home.saved[1]).toContain("Acme Ltd");
    // The reading brought the backend's times with it.
    expect(time("a")).toBe("1h 06m today");
  });
});

describe("home's cards at midnight", () => {
  // The backend's times today are the new day's once it has begun; no timer runs to say so.
  it.each([
    ["while the window is shown", () => pass(61_000)],
    ["when the window is shown after it", async () => {
      vi.setSystemTime(new Date(2027, 0, 2, 0, 2, 0));
      await act(async () => document.dispatchEvent(new Event("visibilitychange")));
      await pass(10);
    }],
  ])("show the new day's times %s", async (_when, midnight) => {
    vi.setSystemTime(new Date(2027, 0, 1, 23, 59, 0));
    const today: Record<string, number> = { a: 119, b: 0 };
    await mountHome(today);
    expect(time("a")).toBe("1m today");
    today.a = 0;
    await midnight();
    for (let i = 0; i < 20 && time("a") !== ""; i++) await pass(10);
    expect(time("a")).toBe("");
  });
});

describe("home's picture for the next launch", () => {
  let visibility: DocumentVisibilityState = "visible";
  const show = (v: DocumentVisibilityState) =>
    act(async () => {
      visibility = v;
      document.dispatchEvent(new Event("visibilitychange"));
    });
  beforeEach(() => {
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => vi.restoreAllMocks());

  it("waits while the window is minimised, and is taken again at a new width", async () => {
    const home = await mountHome({ a: 0, b: 0 });
    await pass(PICTURE_QUIET_MS);
    expect(home.taken()).toBe(1);

    await show("hidden");
    await home.rename("b", "Beta Two");
    await pass(3 * PICTURE_QUIET_MS);
    expect(home.taken()).toBe(1);
    await show("visible");
    await pass(PICTURE_QUIET_MS);
    expect(home.taken()).toBe(2);
    expect(home.saved.at(-1)).toContain("Beta Two");

    // Nothing changed: shown again, hidden and shown, the screen takes none.
    await show("hidden");
    await show("visible");
    await pass(3 * PICTURE_QUIET_MS);
    expect(home.taken()).toBe(2);

    // The next launch shows the picture only in a window of its width.
    const wide = window.innerWidth + 1;
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(wide);
    await act(async () => window.dispatchEvent(new Event("resize")));
    await pass(PICTURE_QUIET_MS);
    expect(home.taken()).toBe(3);
    expect(home.saved.at(-1)).toContain(`data-picture-width="${wide}"`);
  });
});

describe("a card about to be opened", () => {
  it("starts its workspace once the pointer rests on it or the keyboard is on it, and opens at the click", async () => {
    const home = await mountHome({ a: 0, b: 0 });
    const card = (id: string) => document.querySelector<HTMLElement>(`[data-workspace-id="${id}"]`)!;
    // Passing over a card on the way to another starts nothing.
    fireEvent.pointerEnter(card("b"));
    await pass(REST_MS - 10);
    fireEvent.pointerLeave(card("b"));
    fireEvent.pointerEnter(card("a"));
    await pass(REST_MS);
    expect(home.prepared).toEqual(["a"]);
    fireEvent.click(card("a"));
    await pass(10);
    expect(home.opened).toEqual(["a"]);
    card("b").querySelector<HTMLElement>("[data-card-open]")!.focus();
    await pass(REST_MS);
    expect(home.prepared).toEqual(["a", "b"]);
  });

  it("starts the workspace a search hit opens, once the pointer rests on the hit or the keyboard is on it", async () => {
    const home = await mountHome({ a: 0, b: 0 });
    const box = screen.getByRole("searchbox");
    box.focus();
    for (const key of "do") fireEvent.change(box, { target: { value: (box as HTMLInputElement).value + key } });
    await pass(SEARCH_DELAY_MS);
    const hit = (text: string) => screen.getByText(text).closest<HTMLElement>("button")!;
    // Each kind of hit opens a workspace of its own: the workspace found, the sticky's, the tab's.
    const cases: Array<[string, string]> = [["Beta", "b"], ["Docs", "a"], ["Inbox", "b"]];
    for (const [text, workspace] of cases) {
      home.prepared.length = 0;
      fireEvent.pointerEnter(hit(text));
      await pass(REST_MS - 10);
      fireEvent.pointerLeave(hit(text));
      await pass(REST_MS);
      expect(home.prepared, `${text} passed over`).toEqual([]);
      fireEvent.pointerEnter(hit(text));
      await pass(REST_MS);
      expect(home.prepared, `${text} rested on`).toEqual([workspace]);
      fireEvent.pointerLeave(hit(text));
      hit(text).focus();
      await pass(REST_MS);
      expect(home.prepared, `${text} with the keyboard on it`).toEqual([workspace, workspace]);
    }
    fireEvent.click(hit("Beta"));
    await pass(10);
    expect(home.opened).toEqual(["b"]);
  });
});

describe("home's word on invoice numbers not confirmed yet", () => {
  it("names each invoice finalised here whose number waits, with what to do, until it is confirmed", async () => {
    const invoice = (id: string, wsId: string, status: string, number: string | null, numberUnconfirmed: boolean) => ({ id, wsId, status, number, numberUnconfirmed });
    let invoices = [
      invoice("i1", "a", "finalised", "INV-0006", true),
      invoice("i2", "b", "finalised", "INV-0005", false),
      // Only an issued number can wait for the server.
      invoice("i3", "b", "draft", null, true),
    ];
    const home = await mountHome({ a: 0, b: 0 }, { list_all_invoices: () => invoices });
    for (let i = 0; i < 20 && screen.queryAllByTestId("unconfirmed-number").length === 0; i++) await pass(10);
    const told = () => screen.queryAllByTestId("unconfirmed-number").map((n) => [n.querySelector("strong")!.textContent, n.querySelector("p")!.textContent]);
    expect(told()).toEqual([["INV-0006 in Acme", NUMBER_UNCONFIRMED_TEXT]]);
    const went = vi.fn();
    answerNavigation(went);
    fireEvent.click(screen.getByRole("button", { name: "Show invoices" }));
    expect(went).toHaveBeenCalledWith("invoices");

    invoices = invoices.map((i) => ({ ...i, numberUnconfirmed: false }));
    await act(async () => home.b.emit("invoices-changed", { id: "i1" }));
    for (let i = 0; i < 20 && told().length > 0; i++) await pass(10);
    expect(told()).toEqual([]);
  });
});
