import { describe, expect, it } from "vitest";
import { blockingReport, connectionBadge, dialogContent, previousOwnerQuestion, providerLabel, switchQuestion } from "./extcal";

describe("connection badges", () => {
  const now = 1_000_000;
  it.each([
    [{ status: "connected", syncedAt: null }, "Connected", "green"],
    [{ status: "connected", syncedAt: 0 }, "Connected", "green"],
    [{ status: "connected", syncedAt: now - 89 }, "synced just now", "green"],
    [{ status: "connected", syncedAt: now + 50 }, "synced just now", "green"],
    [{ status: "connected", syncedAt: now - 90 }, "synced 2 min ago", "green"],
    [{ status: "connected", syncedAt: now - 3599 }, "synced 60 min ago", "green"],
    [{ status: "connected", syncedAt: now - 3600 }, "synced 1h ago", "green"],
    [{ status: "connected", syncedAt: now - 86399 }, "synced 24h ago", "green"],
    [{ status: "connected", syncedAt: now - 86400 * 3 }, "synced 3d ago", "green"],
    [{ status: "needs_reauth", syncedAt: now }, "Needs reconnecting", "red"],
    [{ status: "connecting", syncedAt: null }, "Setup not finished", "amber"],
    [{ status: "choose_calendar", syncedAt: null }, "Setup not finished", "amber"],
  ])("%j reads %s", (c, text, tone) => {
    expect(connectionBadge(c, now)).toEqual({ text, tone });
  });

  // A failed pull outranks the last good one's time, and says why.
  it.each([
    [{ failedAt: now - 30, failedWhy: "graph delta HTTP 503: down", syncedAt: now - 20 }, "Last sync failed just now", "graph delta HTTP 503: down"],
    [{ failedAt: now - 600, failedWhy: "410", syncedAt: null }, "Last sync failed 10 min ago", "410"],
    [{ failedAt: now - 7200, failedWhy: null, syncedAt: now - 9000 }, "Last sync failed 2h ago", undefined],
  ])("a failure %j reads %s", (c, text, detail) => {
    const badge = connectionBadge({ status: "connected", ...c }, now);
    expect(badge).toEqual(detail === undefined ? { text, tone: "red" } : { text, tone: "red", detail });
  });
  it("a link that needs reconnecting says so whatever failed", () => {
    expect(connectionBadge({ status: "needs_reauth", syncedAt: null, failedAt: now, failedWhy: "401" }, now).text).toBe("Needs reconnecting");
  });
});

describe("blocking reports", () => {
  it.each([
    [true, 0, "Now for information only."],
    [true, 1, "Now for information only - 1 event no longer block your time."],
    [true, 3, "Now for information only - 3 events no longer block your time."],
    [false, 0, "Now blocks your time."],
    [false, 2, "Now blocks your time - 2 events updated."],
  ])("was blocking %s, %i rewritten", (was, n, text) => {
    expect(blockingReport(was, n)).toBe(text);
  });
});

describe("the connect dialog's content", () => {
  const cal = [{ id: "a", name: "A", primary: true, readOnly: false }];
  it.each([
    [{ calendars: cal, stage: "browser", starting: true }, "list"],
    [{ calendars: null, stage: "calendars", starting: true }, "loading"],
    [{ calendars: null, stage: "none", starting: true }, "waiting"],
    [{ calendars: null, stage: "browser", starting: false }, "waiting"],
    [{ calendars: null, stage: "syncing", starting: false }, "choose"],
    [{ calendars: null, stage: "none", starting: false }, "choose"],
  ] as const)("%j shows %s", (s, content) => {
    expect(dialogContent({ ...s, calendars: s.calendars ? [...s.calendars] : null })).toBe(content);
  });
});

it("names providers and words the questions", () => {
  expect([providerLabel("google"), providerLabel("ms"), providerLabel("other"), providerLabel(null)]).toEqual(["Google", "Outlook", "other", "-"]);
  expect(switchQuestion("B", null).text).toContain("It is connected to the calendar it uses now now.");
  expect(switchQuestion("B", "A").title).toBe("Switch this Workspace to B?");
  expect(previousOwnerQuestion("Cal", "Acme").text).toBe(
    "Connecting Cal here will bring in everything already on it - including the events that belong to Acme. That's right if you're moving the calendar across, and wrong if you just want a fresh one for this Workspace.",
  );
});
