import { describe, expect, it } from "vitest";
import { deliverPendingConsents, keepPendingConsents, PENDING_CONSENTS_KEY } from "./consents";
import { fail, fakeBackend, memoryStorage } from "./testing";

const stored = (accountId: string) => JSON.stringify({ accountId, payload: { terms: true } });

describe("pending consents", () => {
  it("are kept with their account", () => {
    const s = memoryStorage();
    keepPendingConsents("acc-1", { terms: true }, s);
    expect(JSON.parse(s.map.get(PENDING_CONSENTS_KEY)!)).toEqual({ accountId: "acc-1", payload: { terms: true } });
  });

  it.each<[string, string | undefined, Record<string, () => unknown>, string[], boolean]>([
    ["nothing waits", undefined, { consents_set: () => null }, [], false],
    ["sent for its account and removed", stored("acc-1"), { consents_set: () => null }, ["consents_set"], false],
    ["kept when sending fails", stored("acc-1"), { consents_set: fail("offline") }, ["consents_set"], true],
    ["dropped unsent for another account", stored("acc-2"), { consents_set: () => null }, [], false],
    ["dropped when unreadable", "{not json", { consents_set: () => null }, [], false],
    ["dropped when of the old bare form", JSON.stringify({ terms: true }), { consents_set: () => null }, [], false],
    ["kept while the backend cannot send", stored("acc-1"), {}, [], true],
  ])("%s", async (_, raw, handlers, calls, remains) => {
    const s = memoryStorage(raw === undefined ? {} : { [PENDING_CONSENTS_KEY]: raw });
    const f = fakeBackend(handlers);
    await deliverPendingConsents(f.be, "acc-1", s);
    expect(f.names()).toEqual(calls);
    if (calls.length) expect(f.calls[0][1]).toEqual({ payload: { terms: true } });
    expect(s.map.has(PENDING_CONSENTS_KEY)).toBe(remains);
  });
});
