import { describe, expect, it } from "vitest";
import { entry } from "../calendar/testEntry";
import {
  biteMinutes, capacity, captureLines, chaseList, chaseTitle, dayStartUnix, formatMinutes, localDate, morningLists, nextWorkingDay, plannerBanner,
  typedMinutes, urgencyScore, workingDay, type PlanTask,
} from "./logic";

const task = (over: Partial<PlanTask> = {}): PlanTask => ({ ...entry(), ...over });

describe("days", () => {
  it.each([
    [new Date(2025, 2, 14, 18), "2025-03-17", "Monday"], // Friday
    [new Date(2025, 2, 15, 9), "2025-03-17", "Monday"], // Saturday
    [new Date(2025, 2, 16, 9), "2025-03-17", "tomorrow"], // Sunday
    [new Date(2025, 2, 12, 9), "2025-03-13", "tomorrow"], // Wednesday
    [new Date(2025, 11, 31, 9), "2026-01-01", "tomorrow"],
  ])("next working day after %s", (now, date, spoken) => expect(nextWorkingDay(now)).toEqual({ date, spoken }));
});

describe("minutes of a task today", () => {
  const now = new Date(2025, 2, 12, 10);
  const start = dayStartUnix(now);
  it.each([
    ["today's minutes win", task({ todayBiteMinutes: 300, estimateMinutes: 10 }), 300],
    ["a long estimate is capped", task({ estimateMinutes: 300 }), 240],
    ["the remaining estimate", task({ estimateMinutes: 90, doneMinutes: 30 }), 60],
    ["an estimate all done", task({ estimateMinutes: 90, doneMinutes: 120 }), 90],
    ["no estimate", task(), 30],
    ["overnight span", task({ startUnix: start - 30 * 60, endUnix: start + 60 * 60 }), 60],
    ["an all-day span uses the estimate", task({ allDay: true, startUnix: start, endUnix: start + 86_400, estimateMinutes: 45 }), 45],
  ])("%s", (_n, t, want) => expect(biteMinutes(t, 30, start)).toBe(want));
  it("formats minutes", () => expect([0, 45, 60, 90, 120].map(formatMinutes)).toEqual(["0m", "45m", "1h", "1h 30m", "2h"]));
  it("accepts typed whole minutes from 0 to 1440 only", () => {
    expect(["0", " 90 ", "1440", "1500", "-5", "abc", "1.5", ""].map(typedMinutes)).toEqual([0, 90, 1440, null, null, null, null, null]);
  });
});

describe("urgency", () => {
  const now = new Date(2025, 2, 12, 10);
  const day = (off: number) => localDate(new Date(2025, 2, 12 + off));
  it("scores the worked case at 63.5, shown as 64", () => {
    const t = task({ priority: 2, firstPlannedDate: day(-3), plannedDate: day(1), deferCount: 2, dueUnix: Math.floor(now.getTime() / 1000) + 86_400 });
    expect(urgencyScore(t, now)).toBe(64);
  });
  it.each([
    ["low and fresh", task({ priority: 0 }), 0],
    ["normal", task(), 15],
    ["long slipped, capped", task({ priority: 2, firstPlannedDate: day(-100), plannedDate: day(-100), deferCount: 9, dueUnix: 1 }), 100],
    ["overdue", task({ priority: 0, dueUnix: Math.floor(now.getTime() / 1000) - 10 }), 25],
  ])("%s", (_n, t, want) => expect(urgencyScore(t, now)).toBe(want));
  it("sorts the backlog by urgency and shows in-flight tasks only once", () => {
    const lists = morningLists(
      { rolledOver: [task({ id: "f" }), task({ id: "r" })], dueToday: [], backlog: [task({ id: "a", priority: 0 }), task({ id: "b", priority: 2 }), task({ id: "c", priority: 2 }), task({ id: "f" })], inFlight: [task({ id: "f" })] },
      now,
    );
    expect(lists.rolledOver.map((t) => t.id)).toEqual(["r"]);
    expect(lists.backlog.map((t) => t.id)).toEqual(["b", "c", "a"]);
  });
});

describe("capacity", () => {
  it("counts a half-hour working day as the shortest day", () => {
    const day = workingDay({ workDays: [1, 2, 3], workStart: "08:00", workEnd: "08:30" }, 3);
    expect(day).toBe(60);
    expect(capacity(55, day!)).toMatchObject({ pct: 92, over: false, label: "Nearly full" });
  });
  it("reads non-working and unknown days", () => {
    expect(workingDay({ workDays: [1, 2], workStart: "09:00", workEnd: "17:00" }, 0)).toBeNull();
    expect(workingDay(null, 0)).toBe(360);
    expect(workingDay({ workDays: [0], workStart: "09:00", workEnd: "17:30" }, 0)).toBe(510);
  });
  it.each([
    [100, 360, "Room to spare", 28],
    [306, 360, "Room to spare", 85],
    [310, 360, "Nearly full", 86],
    [400, 360, "Over your working day", 100],
  ])("%d of %d minutes", (planned, day, label, pct) => expect(capacity(planned, day)).toMatchObject({ label, pct }));
});

describe("capture and banners", () => {
  it("keeps one task per non-blank line", () => expect(captureLines("Call Sam\n   \n  Book train \r\n")).toEqual(["Call Sam", "Book train"]));
  it("offers the wind-down from 17:00, else the plan, once a day", () => {
    const morning = new Date(2025, 2, 12, 9);
    const evening = new Date(2025, 2, 12, 17);
    expect(plannerBanner(morning, null, null)).toBe("plan");
    expect(plannerBanner(morning, "2025-03-12", null)).toBeNull();
    expect(plannerBanner(evening, "2025-03-12", null)).toBe("wind");
    expect(plannerBanner(evening, null, "2025-03-12")).toBe("plan");
    expect(plannerBanner(evening, "2025-03-12", "2025-03-12")).toBeNull();
  });
});

describe("invoices to chase", () => {
  const now = 1_750_000_000;
  const day = 86_400;
  // The record as `list_all_invoices` sends it: `wsId`, `provider`, `dueDate` in seconds.
  const raw = (id: string, over: Record<string, unknown>) => ({
    id, wsId: "w1", number: `INV-${id}`, status: "finalised", periodStart: null, periodEnd: null, issueDate: now - 40 * day, dueDate: now - day,
    currency: "GBP", subtotalMinor: 12000, taxLabel: null, taxRateBps: 0, taxAmountMinor: 0, totalMinor: 12000, notes: null,
    businessSnapshot: null, clientSnapshot: null, finalisedAt: "2025-06-01T00:00:00Z", paidAt: null, clientName: null, clientAddress: null,
    clientCompany: null, provider: null, providerInvoiceId: null, providerNumber: null, providerStatus: null, providerDeepLink: null,
    pushedAt: null, providerAttempt: null, numberedOnline: false, ...over,
  });

  it("lists what the invoices screens show as overdue, longest first, from the list's real JSON", () => {
    const list = JSON.parse(
      JSON.stringify([
        raw("a", { dueDate: now - 3 * day }),
        raw("b", { dueDate: now - 10 * day }),
        raw("sent", { dueDate: now - 30 * day, provider: "xero" }), // raised in a package: "Sent", never chased here
        raw("paid", { paidAt: now - day }),
        raw("draft", { status: "draft", number: null }),
        raw("future", { dueDate: now + 60 }),
        raw("nodue", { dueDate: null }),
        raw("justnow", { dueDate: now - 60, wsId: "gone" }),
      ]),
    );
    // The list the earlier reading of these keys threw on ("date.split is not a function").
    expect(() => chaseList(list, now)).not.toThrow();
    expect(chaseList(list, now).map((r) => [r.inv.id, r.days, r.inv.wsId])).toEqual([
      ["b", 10, "w1"],
      ["a", 3, "w1"],
      ["justnow", 1, "gone"],
    ]);
  });

  it.each([
    [1, "One invoice to chase tomorrow."],
    [6, "6 invoices to chase tomorrow."],
  ])("%d: %s", (n, title) => expect(chaseTitle(n)).toBe(title));
});
