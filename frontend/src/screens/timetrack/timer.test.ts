import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DriftWatch,
  NonChargeableReminder,
  dateSuffix,
  keepShownStatus,
  nextPrompt,
  offerCard,
  reminderText,
  showsRates,
  unattendedCard,
  unattendedDuration,
  unattendedToast,
  type Category,
  type IntegrityPrompt,
  type TimerStatus,
} from "./timer";

const at = (h: number, m: number, day = 10) => Math.floor(new Date(2025, 2, day, h, m).getTime() / 1000);
const prompt = (over: Partial<IntegrityPrompt>): IntegrityPrompt => ({ id: "p1", kind: "unrecorded", workspaceId: "ws", fromUnix: at(9, 5), toUnix: at(9, 7), seconds: 89, categoryId: null, ...over });

describe("question cards", () => {
  it.each([
    { seconds: 89, that: "that", d: "1 minute" },
    { seconds: 90, that: "those", d: "2 minutes" },
    { seconds: 20, that: "that", d: "1 minute" },
    { seconds: 3600, that: "those", d: "60 minutes" },
  ])("an offer of $seconds s says $that $d", ({ seconds, that, d }) => {
    const c = offerCard(prompt({ seconds }), "Acme");
    expect(c.body).toBe(`Work from 09:05 to 09:07 in Acme hasn’t been recorded. Shall we add ${that} ${d} now?`);
    expect(c.accept).toBe(`Add ${d}`);
  });

  it("leaves the workspace out when it has no name", () => {
    expect(offerCard(prompt({}), "").body).toMatch(/^Work from 09:05 to 09:07 hasn’t/);
  });

  it.each([
    [29, "1 minute"],
    [150, "3 minutes"],
    [3600, "1 hour"],
    [3660, "1 hour 1 minute"],
    [7320, "2 hours 2 minutes"],
  ])("%s s unattended reads %s", (s, text) => {
    expect(unattendedDuration(s)).toBe(text);
  });

  it("dates the unattended card from its start", () => {
    const now = new Date(2025, 2, 10, 12, 0);
    expect(dateSuffix(at(9, 0), now)).toBe("");
    expect(dateSuffix(at(23, 0, 9), now)).toBe(" yesterday");
    expect(dateSuffix(at(9, 0, 7), now, "en-GB")).toBe(" on Fri 7 Mar");
    const c = unattendedCard(prompt({ kind: "unattended", fromUnix: at(23, 50, 9), toUnix: at(0, 20), seconds: 1800 }), now);
    expect(c.line).toBe("There was no activity on your screen between 23:50 and 00:20 yesterday.");
    expect(c.question).toBe("Keep those 30 minutes, or remove them?");
    expect(c.no).toEqual({ label: "Remove 30 minutes", action: "remove" });
    const s = unattendedCard(prompt({ kind: "unattended-stopped", seconds: 7200 }), now);
    expect(s.line).toBe("There was no activity on your screen between 09:05 and 09:07, so the clock was stopped.");
    expect(s.question).toBe("Put those 2 hours back into your timesheet?");
    expect([s.yes.action, s.no.action]).toEqual(["restore", "leave"]);
  });

  it.each([
    { action: "remove", n: 600, task: null, text: "Removed 10 minutes from your timesheet." },
    { action: "remove", n: 0, task: null, text: "That time could not be changed - it has been invoiced or edited since. It stays as it is." },
    { action: "restore", n: 600, task: "Meeting", text: "Put 10 minutes back into your timesheet under Meeting." },
    { action: "restore", n: 600, task: null, text: "Put 10 minutes back into your timesheet." },
    { action: "keep", n: 600, task: "Research", text: "Those 10 minutes are now under Research." },
    { action: "keep", n: 0, task: "Research", text: null },
    { action: "leave", n: 0, task: null, text: null },
  ])("$action with $n s says $text", ({ action, n, task, text }) => {
    expect(unattendedToast(action, n, 600, task)).toBe(text);
  });

  it("keeps the question on show while it is pending, else shows the first", () => {
    const a = prompt({ id: "a" }), b = prompt({ id: "b" });
    expect(nextPrompt([a, b], b)?.id).toBe("b");
    expect(nextPrompt([a], b)?.id).toBe("a");
    expect(nextPrompt([], a)).toBeNull();
  });
});

describe("non-chargeable reminder", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const cats: Category[] = [
    { id: "adm", workspaceId: null, name: "Admin (Non Chargeable)", chargeable: false, global: true },
    { id: "dev", workspaceId: "ws", name: "Development", chargeable: true, global: false },
  ];
  const st = (over: Partial<TimerStatus>): TimerStatus => ({ tracking: true, paused: false, workspaceId: "ws", categoryId: "adm", projectId: null, todaySeconds: 0, ...over });

  it("shows 180 s into non-chargeable time and not sooner", () => {
    const show = vi.fn();
    const r = new NonChargeableReminder(show, "ws");
    r.status(st({}), cats);
    vi.advanceTimersByTime(179_000);
    r.status(st({}), cats); // a repeat does not restart the wait
    expect(show).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    expect(show).toHaveBeenLastCalledWith("Admin (Non Chargeable)");
    expect(reminderText("Admin (Non Chargeable)", "toolbar")).toBe("Still on Admin (Non Chargeable)? Switch if you've started billable work.");
  });

  it.each([
    ["a chargeable category", { categoryId: "dev" }],
    ["a pause", { paused: true }],
    ["a stop", { tracking: false }],
    ["an unknown category", { categoryId: "gone" }],
    ["another workspace", { workspaceId: "other" }],
  ])("%s cancels and hides it", (_name, over) => {
    const show = vi.fn();
    const r = new NonChargeableReminder(show, "ws");
    r.status(st({}), cats);
    vi.advanceTimersByTime(180_000);
    r.status(st(over), cats);
    expect(show).toHaveBeenLastCalledWith(null);
    r.status(st({}), cats);
    r.status(st(over), cats);
    vi.advanceTimersByTime(180_000);
    expect(show).toHaveBeenCalledTimes(2);
  });

  it("the main window's copy follows every workspace; a dismissal silences it", () => {
    const show = vi.fn();
    const r = new NonChargeableReminder(show);
    r.status(st({ workspaceId: "other" }), cats);
    vi.advanceTimersByTime(180_000);
    expect(show).toHaveBeenCalledWith("Admin (Non Chargeable)");
    r.dismiss();
    r.status(st({ categoryId: "dev" }), cats);
    r.status(st({}), cats);
    vi.advanceTimersByTime(400_000);
    expect(show.mock.calls.filter((c) => c[0] !== null)).toHaveLength(1);
  });
});

describe("drift report", () => {
  it("reports a drop of more than 20 s on one day, at most hourly", () => {
    const report = vi.fn();
    const w = new DriftWatch(report);
    const t0 = new Date(2025, 2, 10, 10, 0).getTime();
    w.shown(1000, new Date(t0));
    w.shown(980, new Date(t0 + 1000)); // 20 s: not more than 20
    expect(report).not.toHaveBeenCalled();
    w.shown(950, new Date(t0 + 2000));
    expect(report).toHaveBeenCalledWith(980, 950);
    w.shown(900, new Date(t0 + 3000));
    expect(report).toHaveBeenCalledTimes(1);
    w.shown(800, new Date(t0 + 3_600_000 + 2000));
    expect(report).toHaveBeenCalledTimes(2);
    w.shown(0, new Date(2025, 2, 11, 0, 0, 5)); // a new day starts from nothing
    expect(report).toHaveBeenCalledTimes(2);
  });
});

it.each([
  ["zorvane://rates", true],
  ["ZORVANE://Rates/x", true],
  ["zorvane://rates?ws=1", true],
  ["zorvane://ratesheet", false],
  ["https://rates.example", false],
])("%s shows the rates page: %s", (url, yes) => {
  expect(showsRates(url)).toBe(yes);
});

describe("a timer status that draws the same", () => {
  const base = { tracking: true, paused: false, workspaceId: "w", categoryId: "c", projectId: null, todaySeconds: 60 };
  it.each([
    ["only today's total", { todaySeconds: 75 }, true],
    ["paused", { paused: true }, false],
    ["stopped", { tracking: false }, false],
    ["another workspace", { workspaceId: "v" }, false],
    ["another Task", { categoryId: "d" }, false],
    ["a project", { projectId: "p" }, false],
  ] as const)("%s: kept %s", (_, change, kept) => {
    const next = { ...base, ...change };
    expect(keepShownStatus(base, next) === base).toBe(kept);
    if (!kept) expect(keepShownStatus(base, next)).toBe(next);
  });
  it("takes the first status there is", () => expect(keepShownStatus(null, base)).toBe(base));
});
