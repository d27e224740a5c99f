import { afterEach, describe, expect, it } from "vitest";

import {
  ageBadge,
  canSave,
  type Deal,
  type DealForm,
  dealInputFrom,
  displayCurrency,
  dueLabel,
  isDrag,
  isOverdue,
  isValidAddress,
  localToday,
  moneyText,
  nextAction,
  shouldNotifyOutside,
  totalsByCurrency,
  totalsText,
  valueMinorFromEntry,
} from "./pipeline";
import { shownTools } from "../chrome/tools";

const deal = (over: Partial<Deal> = {}): Deal => ({
  id: "d",
  workspaceId: "W",
  title: "T",
  contactId: null,
  company: null,
  valueMinor: null,
  currency: null,
  stage: "lead",
  stageChangedAt: 0,
  nextStep: null,
  nextStepDate: null,
  source: null,
  notes: null,
  lostReason: null,
  clientWorkspaceId: null,
  updatedAt: 0,
  assignee: null,
  valueCadence: null,
  ...over,
});

describe("money", () => {
  it("shows whole units with the currency's symbol and totals each currency on its own", () => {
    expect(moneyText(123456, "USD", "GBP", "en-GB")).toBe("$1,235");
    expect(moneyText(null, "USD")).toBe("");
    expect(moneyText(5000, null, "EUR", "en-GB")).toBe("€50");
    expect(valueMinorFromEntry("1234.56")).toBe(123456);
    expect(valueMinorFromEntry("12abc")).toBe(1200);
    expect(valueMinorFromEntry("abc")).toBeNull();
    const deals = [
      deal({ valueMinor: 100000, currency: "USD" }),
      deal({ valueMinor: 5000, currency: "USD", valueCadence: "monthly" }),
      deal({ valueMinor: 20000, currency: "EUR" }),
      deal({ valueMinor: 700, currency: null }),
    ];
    expect(totalsText(totalsByCurrency(deals.slice(0, 2), "GBP"), "en-GB")).toBe("$1,000 + $50/mo");
    expect(totalsText(totalsByCurrency(deals, "GBP"), "en-GB")).toBe("€200 · £7 · $1,000 + $50/mo");
    expect(totalsText(totalsByCurrency([deal()], "GBP"))).toBe("0");
    expect(displayCurrency(deals.slice(0, 2), "GBP")).toBe("USD");
    expect(displayCurrency(deals, "GBP")).toBe("GBP");
  });
});

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

describe("dates count from the local day", () => {
  const original = env.TZ;
  afterEach(() => {
    env.TZ = original;
  });

  // 02:30 UTC on 10 March: still the 9th in New York, already the 10th in London and Auckland.
  const instant = new Date(Date.UTC(2026, 2, 10, 2, 30));
  it.each([
    ["Europe/London", "2026-03-10"],
    ["America/New_York", "2026-03-09"],
    ["Pacific/Auckland", "2026-03-10"],
  ])("%s", (tz, today) => {
    env.TZ = tz;
    expect(localToday(instant)).toBe(today);
    const late = new Date(Date.UTC(2026, 2, 10, 10, 59)); // 23:59 in Auckland
    if (tz === "Pacific/Auckland") expect(localToday(late)).toBe("2026-03-10");
    expect(isOverdue(deal({ nextStepDate: "2026-03-09" }), localToday(instant))).toBe(today === "2026-03-10");
  });

  it.each([
    ["2026-03-08", "overdue by 2d"],
    ["2026-03-10", "due today"],
    ["2026-03-11", "due tomorrow"],
    ["2026-03-15", "due in 5d"],
    ["2026-03-29", "due in 19d"], // across the clocks going forward
    ["soon", ""],
  ])("%s is %s", (date, label) => {
    expect(dueLabel(date, "2026-03-10")).toBe(label);
  });

  it("closed deals are never overdue; the next action is the earliest dated open step", () => {
    expect(isOverdue(deal({ stage: "won", nextStepDate: "2000-01-01" }), "2026-01-01")).toBe(false);
    const a = deal({ id: "a", nextStep: "x", nextStepDate: "2026-05-01" });
    const b = deal({ id: "b", nextStep: "y", nextStepDate: "2026-04-01" });
    const c = deal({ id: "c", nextStep: "z", nextStepDate: "2026-04-01" });
    const closed = deal({ id: "w", stage: "won", nextStep: "z", nextStepDate: "2020-01-01" });
    const undated = deal({ id: "u", nextStep: "z" });
    expect(nextAction([a, b, c, closed, undated])?.id).toBe("b");
    expect(nextAction([closed, undated])).toBeNull();
  });
});

describe("cards and pointer", () => {
  it.each([
    [6, null],
    [7, { text: "7d", hot: false }],
    [14, { text: "14d", hot: true }],
  ])("%i days in the stage", (days, badge) => {
    const now = 1_800_000_000;
    const got = ageBadge(deal({ stageChangedAt: now - days * 86400 - 5 }), now, true);
    if (badge) expect(got).toMatchObject(badge);
    else expect(got).toBeNull();
  });

  it("shows no badge without a stage time, on closed deals or with the heat map off", () => {
    expect(ageBadge(deal({ stageChangedAt: 0 }), 1e9, true)).toBeNull();
    expect(ageBadge(deal({ stage: "lost", stageChangedAt: 1 }), 1e9, true)).toBeNull();
    expect(ageBadge(deal({ stageChangedAt: 1 }), 1e9, false)).toBeNull();
  });

  it.each([
    [5, 0, false],
    [0, -5, false],
    [6, 0, true],
    [4, 5, true],
  ])("moving %i,%i is a drag: %s", (dx, dy, drag) => {
    expect(isDrag(dx, dy)).toBe(drag);
  });

  it("a drop copies the deal and overrides only the stage", () => {
    const d = deal({ nextStep: null, assignee: "a@x.test", valueMinor: 5 });
    const input = dealInputFrom(d, { stage: "proposal" });
    expect(input).toMatchObject({ id: "d", stage: "proposal", nextStep: null, assignee: "a@x.test", valueMinor: 5 });
    expect(input).not.toHaveProperty("updatedAt");
    expect(input).not.toHaveProperty("stageChangedAt");
  });
});

describe("deal form", () => {
  const form = (over: Partial<DealForm> = {}): DealForm => ({
    title: "Site",
    stage: "lead",
    nextStep: "Call",
    nextStepDate: "2026-01-02",
    owner: "me",
    outsideEmail: "",
    busy: false,
    ...over,
  });

  it.each([
    [{}, true],
    [{ title: "  " }, false],
    [{ nextStep: " " }, false],
    [{ nextStepDate: "" }, false],
    [{ stage: "won", nextStep: "", nextStepDate: "" }, true],
    [{ owner: "outside", outsideEmail: "bad@" }, false],
    [{ owner: "outside", outsideEmail: " jo@example.co.uk " }, true],
    [{ busy: true }, false],
  ])("%j can save: %s", (over, ok) => {
    expect(canSave(form(over))).toBe(ok);
  });

  it.each([
    ["jo@example.test", true],
    ["o'neil+tag@mail.example.org", true],
    [".jo@example.test", false],
    ["jo.@example.test", false],
    ["jo..x@example.test", false],
    ["jo@x", false],
    ["jo@-x.test", false],
    ["a@b@c.test", false],
    ["jo@example.t", false],
  ])("%s is an address: %s", (address, ok) => {
    expect(isValidAddress(address)).toBe(ok);
  });

  it("tells the outside owner once per new step, date or address", () => {
    const outside = form({ owner: "outside", outsideEmail: "jo@example.test" });
    expect(shouldNotifyOutside(null, outside)).toBe(true);
    const saved = deal({ assignee: "jo@example.test", nextStep: "Call", nextStepDate: "2026-01-02" });
    expect(shouldNotifyOutside(saved, outside)).toBe(false);
    expect(shouldNotifyOutside(saved, { ...outside, nextStepDate: "2026-01-03" })).toBe(true);
    expect(shouldNotifyOutside(saved, { ...outside, stage: "won" })).toBe(false);
    expect(shouldNotifyOutside(null, form())).toBe(false);
  });
});

describe("the toolbar's Pipeline button", () => {
  const has = (n: string) => n === "deals_list" || n === "deal_save";
  it.each<[string, string | undefined, unknown, Record<string, boolean>, boolean]>([
    ["an unshared workspace", undefined, null, {}, true],
    ["an owner without grants", "owner", null, {}, true],
    ["an admin", "admin", { funnel: false }, {}, true],
    ["a member with the grant", "member", { funnel: true }, {}, true],
    ["a member without it", "member", { funnel: false, contacts: true }, {}, false],
    ["a member with no access stored", "member", null, {}, false],
    ["the area switched off", "owner", null, { pipeline: false }, false],
  ])("%s", (_, role, permissions, areas, shown) => {
    expect(shownTools({ has, areas, role, permissions }).some((b) => b.key === "pipeline")).toBe(shown);
  });
});
