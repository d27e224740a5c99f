import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACCOUNTING_WAIT_MS, CALENDAR_WAIT_MS, callbackBurst, connectedAsText, offeredPackages, probeText, shownAccounting, waitForProvider, type Connection } from "./broker";

const inactive: Connection[] = [{ provider: "xero", status: "pending" }];
const active: Connection[] = [{ provider: "xero", status: "active" }];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("waiting for a provider", () => {
  it.each([
    ["calendar", CALENDAR_WAIT_MS],
    ["accounting", ACCOUNTING_WAIT_MS],
  ])("a %s wait polls every 3 s and gives up at its limit", async (_, limit) => {
    const poll = vi.fn(async () => inactive);
    const onGiveUp = vi.fn();
    const onActive = vi.fn();
    waitForProvider({ poll, provider: "xero", onList: () => {}, onActive, onGiveUp, limitMs: limit });
    await vi.advanceTimersByTimeAsync(2999);
    expect(poll).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(limit);
    expect(poll).toHaveBeenCalledTimes(limit / 3000);
    expect(onGiveUp).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(limit / 3000);
    expect(onActive).not.toHaveBeenCalled();
  });

  it("ends when the provider reads active, ignoring failed polls on the way", async () => {
    const answers: Array<() => Promise<Connection[]>> = [async () => Promise.reject("offline"), async () => inactive, async () => active];
    const poll = vi.fn(() => answers.shift()!());
    const onActive = vi.fn();
    const lists: Connection[][] = [];
    waitForProvider({ poll, provider: "xero", onList: (l) => lists.push(l), onActive, onGiveUp: () => {}, limitMs: CALENDAR_WAIT_MS });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(poll).toHaveBeenCalledTimes(3);
    expect(onActive).toHaveBeenCalledOnce();
    expect(lists).toEqual([inactive, active]);
  });

  it("stops at once when asked", async () => {
    const poll = vi.fn(async () => inactive);
    const w = waitForProvider({ poll, provider: "xero", onList: () => {}, onActive: () => {}, onGiveUp: () => {}, limitMs: CALENDAR_WAIT_MS });
    await vi.advanceTimersByTimeAsync(6000);
    w.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(2);
  });
});

describe("the callback burst", () => {
  it("makes exactly 9 calls a second apart while the provider never turns active", async () => {
    const poll = vi.fn(async () => inactive);
    callbackBurst({ poll, provider: "xero", onList: () => {}, onActive: () => {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(poll).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(poll).toHaveBeenCalledTimes(9);
  });

  it("stops at the first active answer", async () => {
    let n = 0;
    const poll = vi.fn(async () => (++n === 3 ? active : inactive));
    const onActive = vi.fn();
    callbackBurst({ poll, provider: "xero", onList: () => {}, onActive });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(poll).toHaveBeenCalledTimes(3);
    expect(onActive).toHaveBeenCalledOnce();
  });
});

describe("accounting packages", () => {
  it.each<[unknown, string[]]>([
    [null, ["Xero", "QuickBooks", "FreeAgent", "Zoho Books"]],
    ["broken", ["Xero", "QuickBooks", "FreeAgent", "Zoho Books"]],
    [["zoho", "xero"], ["Xero", "Zoho Books"]],
    [[], []],
  ])("enabled %j offers %j", (enabled, want) => {
    expect(offeredPackages(enabled).map((p) => p.label)).toEqual(want);
  });

  it.each<[Connection[], string | null]>([
    [[], null],
    [[{ provider: "google", status: "active" }], null],
    [[{ provider: "xero", status: "expired" }, { provider: "zoho", status: "active" }], "zoho"],
    [[{ provider: "xero", status: "expired" }, { provider: "zoho", status: "expired" }], "xero"],
  ])("shows the first active, else the first", (list, want) => {
    expect(shownAccounting(list)?.provider ?? null).toBe(want);
  });

  it.each<[Connection, string]>([
    [{ provider: "xero", status: "active", externalName: "Acme Ltd", providerEmail: "a@x.co" }, "Connected as Acme Ltd"],
    [{ provider: "xero", status: "active", providerEmail: "a@x.co" }, "Connected as a@x.co"],
    [{ provider: "xero", status: "expired", lastError: "token revoked" }, "Connected as your account - token revoked"],
    [{ provider: "xero", status: "active", lastError: "old" }, "Connected as your account"],
  ])("%j", (c, want) => {
    expect(connectedAsText(c)).toBe(want);
  });

  it.each<[number, string]>([
    [0, "Google answered: 0 busy slots in the next 24h."],
    [1, "Google answered: 1 busy slot in the next 24h."],
    [2, "Google answered: 2 busy slots in the next 24h."],
  ])("probe %i", (n, want) => {
    expect(probeText("Google", n)).toBe(want);
  });
});
