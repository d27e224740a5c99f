import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addressArrived, displayAddress, editingEnded, routeAddress, zoomText } from "./address";
import { debounce, findText, readFindState } from "./find";
import { barFit, ExpansionController, HeightReporter, tornChromeHeight, tornThirdRow } from "./layout";
import { cardLive, cardMail, cardSpeaker, elapsed, family, panelDismissed, readCaptures } from "../../model/workspaces/marks";
import { blockedShown, noticeOver, readBlocked, stallEvent, stallShown, stallStillValid } from "./notices";
import { hostOf } from "../../model/browsing/tabs";
import { dropRequest, enqueue, permissionHost, permissionTexts, readPermissionRequest } from "./permissions";
import { tab } from "./testing";

describe("address", () => {
  it.each([
    ["zorvane://newtab", ""],
    ["ZORVANE://NEWTAB?private=1", ""],
    ["zorvane://newtabs", "zorvane://newtabs"],
    ["https://a.test/", "https://a.test/"],
    [42, ""],
  ])("shows %s as %j", (url, want) => expect(displayAddress(url)).toBe(want));

  it("holds an address while editing and applies it after", () => {
    let s = { text: "typed", editing: true, held: null as string | null };
    s = addressArrived(s, "https://b.test/");
    expect(s.text).toBe("typed");
    s = addressArrived(s, 7);
    expect(s.held).toBe("https://b.test/");
    s = editingEnded(s);
    expect(s).toEqual({ text: "https://b.test/", editing: false, held: null });
    expect(addressArrived(s, "zorvane://newtab").text).toBe("");
  });

  const web = [tab("a", { isActive: true })];
  const builtin = [tab("a", { isActive: true, url: "zorvane://newtab" })];
  it.each([
    ["  ", web, null, null],
    ["Zorvane://Calendar", web, null, { command: "create_tab", args: { workspaceId: "W", url: "Zorvane://Calendar" } }],
    ["cats", builtin, null, { command: "open_url_here", args: { workspaceId: "W", url: "cats" } }],
    [" cats ", web, null, { command: "navigate_workspace", args: { workspaceId: "W", url: "cats" } }],
    ["cats", web, "torn_1", { command: "open_url_here", args: { workspaceId: "W", url: "cats", windowId: "torn_1" } }],
    ["zorvane://calendar", web, "torn_1", { command: "create_tab", args: { workspaceId: "W", windowId: "torn_1", url: "zorvane://calendar" } }],
    // A program page typed on the new tab page opens in that tab.
    ["zorvane://invoices", builtin, null, { command: "open_url_here", args: { workspaceId: "W", url: "zorvane://invoices" } }],
    ["zorvane://invoices", [tab("a", { isActive: true, url: "zorvane://newtab?private=1" })], null, { command: "open_url_here", args: { workspaceId: "W", url: "zorvane://invoices" } }],
    ["zorvane://newtab", builtin, null, { command: "create_tab", args: { workspaceId: "W", url: "zorvane://newtab" } }],
    ["zorvane://invoices", [tab("a", { isActive: true, url: "zorvane://files" })], null, { command: "create_tab", args: { workspaceId: "W", url: "zorvane://invoices" } }],
  ])("routes %j", (text, tabs, torn, want) => expect(routeAddress(text as string, "W", tabs, torn as string | null)).toEqual(want));

  it.each([[1, null], [1.1, "110%"], [0.9, "90%"], [1.004, null], ["2", null], [0, null]])("zoom %s", (f, want) => expect(zoomText(f)).toBe(want));
});

describe("find", () => {
  it.each([
    [{ tabId: "t", count: 5, active: 2 }, "t", { count: 5, active: 2 }],
    [{ tabId: "other", count: 5, active: 2 }, "t", null],
    [{ tabId: "t", count: "5", active: 2 }, "t", null],
    [{ tabId: "t", count: 0, active: -1 }, "t", { count: 0, active: 0 }],
    [{ tabId: "t", count: 1, active: 1 }, null, null],
  ])("reads %j for %s", (p, active, want) => expect(readFindState(p, active)).toEqual(want));

  it.each([
    ["", { count: 5, active: 2 }, null],
    ["x", null, null],
    ["x", { count: 0, active: 0 }, "0/0"],
    ["x", { count: 5, active: 2 }, "2/5"],
    ["x", { count: 5, active: 0 }, "1/5"],
  ])("text for %j %j", (term, s, want) => expect(findText(term, s)).toBe(want));

  describe("debounce", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    it("sends the last term once typing pauses 150 ms", () => {
      const seen: string[] = [];
      const d = debounce((v: string) => seen.push(v), 150);
      d("a");
      vi.advanceTimersByTime(100);
      d("ab");
      vi.advanceTimersByTime(149);
      expect(seen).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(seen).toEqual(["ab"]);
      d("abc");
      d.cancel();
      vi.advanceTimersByTime(500);
      expect(seen).toEqual(["ab"]);
    });
  });
});

describe("layout", () => {
  it("has a third row for a prompt, the new-tab page or the homepage", () => {
    expect(tornThirdRow(tab("a", { url: "zorvane://newtab" }), "", 0)).toBe(true);
    expect(tornThirdRow(tab("a", { url: "https://home.test//" }), "https://home.test", 0)).toBe(true);
    expect(tornThirdRow(tab("a"), "https://home.test", 0)).toBe(false);
    expect(tornThirdRow(undefined, "", 1)).toBe(true);
    expect(tornChromeHeight(true)).toBe(118);
    expect(tornChromeHeight(false)).toBe(88);
  });

  it("reports heights above 0 that moved a whole pixel, the first against 0", () => {
    const sent: number[] = [];
    const r = new HeightReporter((h) => sent.push(h));
    for (const h of [0, 0.4, 88.2, 88.6, 89, 118, 117.6, -3]) r.measured(h);
    expect(sent).toEqual([88, 89, 118]);
  });

  it("expands while an overlay is open or a prompt waits, saying so only on change", () => {
    const sent: boolean[] = [];
    const c = new ExpansionController((e) => sent.push(e));
    c.start();
    c.setOverlay("menu", true);
    c.setPrompts(3);
    c.setOverlay("menu", false);
    c.setPrompts(2);
    c.setPrompts(1);
    expect(sent).toEqual([false, true]);
    c.setPrompts(0);
    c.setOverlay("find", false);
    expect(sent).toEqual([false, true, false]);
  });

  const rows = { x: 0, y: 0, width: 900, height: 88 };
  const card = { x: 528.4, y: 96, width: 360, height: 171.2 };
  const shown = { x: 528, y: 96, width: 360, height: 172 };
  it.each<[string, (c: ExpansionController) => void, unknown[]]>([
    ["a card alone takes the pointer only where it is, with the rows", (c) => c.setOverlay("timer-card", true, card), [true, [rows, shown]]],
    ["a menu beside it covers the page", (c) => (c.setOverlay("timer-card", true, card), c.setOverlay("menu", true)), [true]],
    ["a waiting prompt covers the page", (c) => (c.setPrompts(1), c.setOverlay("timer-card", true, card)), [true]],
    ["a card that cannot say where it is covers the page", (c) => c.setOverlay("timer-card", true, null), [true]],
    ["the menu closed, the card's area again", (c) => (c.setOverlay("menu", true), c.setOverlay("timer-card", true, card), c.setOverlay("menu", false)), [true, [rows, shown]]],
    ["before the rows are measured, a card covers the page", (c) => (c.setRows(0, 0), c.setOverlay("timer-card", true, card)), [true]],
    ["a wider window, the rows follow", (c) => (c.setOverlay("timer-card", true, card), c.setRows(1200, 88)), [true, [{ ...rows, width: 1200 }, shown]]],
  ])("%s", (_, act, last) => {
    const sent: unknown[][] = [];
    const c = new ExpansionController((e, areas) => sent.push(areas ? [e, areas] : [e]));
    c.start();
    c.setRows(900, 88);
    act(c);
    expect(sent.at(-1)).toEqual(last);
    // Closing everything uncovers the page whole.
    c.setPrompts(0);
    for (const name of ["timer-card", "menu"]) c.setOverlay(name, false);
    expect(sent.at(-1)).toEqual([false]);
  });

  it.each([
    [[100, 100, 100], 300, { shown: 2, hidden: 1, title: "1 more — open the bookmark manager" }],
    [[100, 100, 96], 300, { shown: 3, hidden: 0, title: null }],
    [[], 300, { shown: 0, hidden: 0, title: null }],
    [[400], 300, { shown: 0, hidden: 1, title: "1 more — open the bookmark manager" }],
  ])("fits %j into %s", (w, bar, want) => expect(barFit(w, bar)).toEqual(want));
});

describe("permissions", () => {
  it.each([
    [{ id: 3, origin: "https://a", kind: "camera" }, true],
    [{ id: 1.5, origin: "https://a", kind: "camera" }, false],
    [{ id: -1, origin: "https://a", kind: "camera" }, false],
    [{ id: 1, origin: 5, kind: "camera" }, false],
    ["x", false],
  ])("reads %j", (p, ok) => expect(readPermissionRequest(p) !== null).toBe(ok));

  it("queues in order, once per id, and drops answered ones", () => {
    const r = (id: number) => ({ id, origin: "o", kind: "camera" });
    let q = enqueue([], r(1));
    q = enqueue(q, r(2));
    q = enqueue(q, r(1));
    expect(q.map((x) => x.id)).toEqual([1, 2]);
    expect(dropRequest(q, 1).map((x) => x.id)).toEqual([2]);
  });

  it.each([
    ["camera", "camera", "use your camera", "Allow this so the site can turn on your camera — needed for video calls."],
    ["microphone", "mic", "use your microphone", "Allow this so the site can use your microphone — needed for calls."],
    ["location", "map-pin", "know your location", "Allow this so the site can see your location."],
    ["notifications", "bell", "show notifications", "Allow this so the site can send you notifications."],
    ["downloads", "shield", "download multiple files", "The site started a download on its own before. Allow this to let it save more files."],
    ["midi", "shield", "use midi", "Allow this site to use the requested feature."],
  ])("texts for %s", (kind, icon, verb, sentence) => expect(permissionTexts(kind)).toEqual({ icon, verb, sentence }));

  it.each([
    ["https://meet.test:8443", "meet.test:8443"],
    ["file:///tmp/a.html", "file:///tmp/a.html"],
    ["not a url", "not a url"],
  ])("names %s", (o, want) => expect(permissionHost(o)).toBe(want));
});

describe("stall notices", () => {
  it("waits, stalls, and clears only a waiting notice", () => {
    let n = stallEvent(null, "tab-stall-waiting", { tabId: "t", url: "https://a/" });
    expect(n?.kind).toBe("waiting");
    expect(stallEvent(n, "tab-stall-clear", { tabId: "t" })).toBeNull();
    n = stallEvent(n, "tab-stalled", { tabId: "t", url: "https://a/" });
    expect(stallEvent(n, "tab-stall-clear", { tabId: "t" })).toBe(n);
    expect(stallEvent(n, "tab-stalled", { url: "x" })).toBe(n);
  });
  it("shows for the active tab only and goes when its address moves", () => {
    const n = { kind: "stalled" as const, tabId: "t", url: "https://a/" };
    expect(stallShown(n, { id: "t", url: "https://a/" })).toBe(true);
    expect(stallShown(n, { id: "u", url: "https://a/" })).toBe(false);
    expect(stallStillValid(n, { id: "t", url: "https://b/" })).toBeNull();
    expect(stallStillValid(n, { id: "u", url: "https://b/" })).toBe(n);
  });
  it("orders the notices over the address", () => {
    expect(noticeOver(true, true, true)).toBe("unresponsive");
    expect(noticeOver(false, true, true)).toBe("stall");
    expect(noticeOver(false, false, true)).toBe("extensions");
    expect(noticeOver(false, false, false)).toBeNull();
    expect(noticeOver(false, false, true, true)).toBe("extensions");
    expect(noticeOver(false, false, false, true)).toBe("repaired");
    expect(noticeOver(false, false, true, false, true)).toBe("blocked");
    expect(noticeOver(false, true, false, false, true)).toBe("stall");
    expect(noticeOver(false, false, true, true, false, true)).toBe("alert");
    expect(noticeOver(false, false, false, false, true, true)).toBe("blocked");
  });
  it("reads a blocked-window report and shows it while its tab stays on the site", () => {
    const b = readBlocked({ tabId: "t", host: "127.0.0.1:8801", url: "https://x.example/?n=99", count: 100 });
    expect(b).toEqual({ tabId: "t", host: "127.0.0.1:8801", url: "https://x.example/?n=99", count: 100 });
    expect(readBlocked({ tabId: "t", host: "h", url: "javascript:alert(1)", count: -3 })).toEqual({ tabId: "t", host: "h", url: "", count: 1 });
    expect(readBlocked({ tabId: 7, host: "h" })).toBeNull();
    expect(blockedShown(b, { id: "t", url: "http://127.0.0.1:8801/next" }, hostOf)).toBe(true);
    expect(blockedShown(b, { id: "t", url: "http://127.0.0.1:8802/" }, hostOf)).toBe(false);
    expect(blockedShown(b, { id: "u", url: "http://127.0.0.1:8801/" }, hostOf)).toBe(false);
  });
});

describe("home marks", () => {
  const ws = [{ id: "A", parentId: null }, { id: "B", parentId: "A" }, { id: "C", parentId: "B" }];
  const caps = readCaptures([
    { tabId: "t1", group: "B", workspaceId: "B", cam: true, mic: false, since: 1000 },
    { tabId: "t2", group: "torn_x", workspaceId: "C", cam: false, mic: true, since: 500 },
    { tabId: 3 },
  ]);
  it("gathers the captures of a workspace and its direct subs", () => {
    const live = cardLive(caps, family("A", ws));
    expect(live?.headline).toBe("Camera is live");
    expect(live?.keys).toEqual(["t1@1000"]);
    expect(cardLive(caps, family("B", ws))?.headline).toBe("Camera & mic are live");
    expect(cardLive(caps, family("B", ws))?.since).toBe(500);
    expect(cardLive(caps, new Set(["Z"]))).toBeNull();
  });
  it("stays dismissed until a new key comes", () => {
    const live = cardLive(caps, family("B", ws))!;
    expect(panelDismissed(live, new Set(live.keys))).toBe(true);
    expect(panelDismissed(live, new Set(["t1@1000"]))).toBe(false);
  });
  it.each([[0, "0m"], [7 * 60000 + 59000, "7m"], [125 * 60000, "2h 5m"], [-5, "0m"]])("elapsed %s", (ms, want) => expect(elapsed(ms)).toBe(want));
  it("shows the speaker for a sub-workspace unless LIVE shows", () => {
    expect(cardSpeaker(["B"], family("A", ws), false)).toBe(true);
    expect(cardSpeaker(["C"], family("A", ws), false)).toBe(false);
    expect(cardSpeaker(["A"], family("A", ws), true)).toBe(false);
  });
  it("adds the mail of direct subs", () => {
    expect(cardMail({ A: 1, B: 2, C: 50 }, family("A", ws))).toEqual({ text: "3", title: "3 new emails since you last looked" });
    expect(cardMail({ A: 1 }, family("A", ws))?.title).toBe("1 new email since you last looked");
    expect(cardMail({ A: 120 }, family("A", ws))?.text).toBe("99+");
    expect(cardMail({}, family("A", ws))).toBeNull();
  });
});
