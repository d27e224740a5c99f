// The computer's zone is pinned so defaults that read it are the same on every machine.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/London";
import { describe, expect, it } from "vitest";
import {
  bookingTeam, candidateStarts, cellLabel, cellTint, clickedStart, dayStatuses, findSlots, gaugeColour, intersect, merge,
  offsetAt, scorePeople, subtract, utilisation, wallToUnix, weekCell, weekStarts, workingWindows, WEEK,
  type Availability, type FreeBusyPerson, type Interval,
} from "./availability";

const at = (iso: string) => Date.parse(iso) / 1000;
const iso = (t: number) => new Date(t * 1000).toISOString().replace(".000Z", "Z");
const person = (availability: Availability | null, busy: Interval[] = [], accountId = "p"): FreeBusyPerson => ({ accountId, busy, availability });
const weekdays = (tz: string, workStart = "09:00", workEnd = "17:30"): Availability => ({ tz, workStart, workEnd, workDays: [1, 2, 3, 4, 5] });

describe("interval rules", () => {
  it.each<[string, Interval[], Interval[]]>([
    ["drops empty and joins touching", [[5, 5], [3, 1], [10, 20], [0, 10], [25, 30]], [[0, 20], [25, 30]]],
    ["keeps the longer end", [[0, 50], [10, 20]], [[0, 50]]],
  ])("merge: %s", (_, input, out) => expect(merge(input)).toEqual(out));

  it.each<[string, Interval[], Interval[], Interval[]]>([
    ["cuts the middle", [[0, 100]], [[40, 60]], [[0, 40], [60, 100]]],
    ["busy over several frees", [[0, 10], [20, 30]], [[5, 25]], [[0, 5], [25, 30]]],
    ["busy covering all", [[0, 10]], [[0, 10]], []],
  ])("subtract: %s", (_, free, busy, out) => expect(subtract(free, busy)).toEqual(out));

  it("intersects two lists in step", () => {
    expect(intersect([[0, 10], [20, 30]], [[5, 25]])).toEqual([[5, 10], [20, 25]]);
  });
});

describe("zones", () => {
  it.each<[string, string, string]>([
    ["Europe/London", "2026-01-12T09:00:00", "2026-01-12T09:00:00Z"],
    ["Europe/London", "2026-07-13T09:00:00", "2026-07-13T08:00:00Z"],
    ["America/New_York", "2026-01-12T09:00:00", "2026-01-12T14:00:00Z"],
    // just before New Zealand's clocks go back: the first guess lands past the change
    ["Pacific/Auckland", "2026-04-05T01:00:00", "2026-04-04T12:00:00Z"],
    ["Pacific/Auckland", "2026-04-05T09:00:00", "2026-04-04T21:00:00Z"],
    ["Mars/Olympus_Mons", "2026-01-12T09:00:00", "2026-01-12T09:00:00Z"],
  ])("%s wall %s is %s", (zone, wall, out) => {
    const [d, t] = wall.split("T");
    const [year, month, day] = d.split("-").map(Number);
    const [hour, minute, second] = t.split(":").map(Number);
    expect(iso(wallToUnix({ year, month, day, hour, minute, second }, zone))).toBe(out);
  });

  it("an unknown zone counts as UTC and never throws", () => {
    expect(offsetAt(at("2026-07-01T00:00:00Z"), "Not/A_Zone")).toBe(0);
    const from = at("2026-01-12T00:00:00Z");
    expect(workingWindows(weekdays("Not/A_Zone"), from, from + WEEK)).toEqual(workingWindows(weekdays("UTC"), from, from + WEEK));
    expect(workingWindows({ tz: 42, workStart: null, workEnd: "x", workDays: "mon" }, from, from + WEEK)).toEqual([]);
  });
});

describe("working windows", () => {
  it("keeps local times on both sides of a change of clocks", () => {
    const ws = workingWindows(weekdays("Europe/London"), at("2026-03-27T00:00:00Z"), at("2026-03-31T00:00:00Z"));
    expect(ws.map(([s, e]) => [iso(s), iso(e)])).toEqual([
      ["2026-03-27T09:00:00Z", "2026-03-27T17:30:00Z"],
      ["2026-03-30T08:00:00Z", "2026-03-30T16:30:00Z"],
    ]);
  });

  it("finds an Auckland Saturday that is still Friday in UTC", () => {
    const sat = { tz: "Pacific/Auckland", workStart: "09:00", workEnd: "17:00", workDays: [6] };
    const ws = workingWindows(sat, at("2026-04-03T00:00:00Z"), at("2026-04-05T00:00:00Z"));
    expect(ws.map(([s, e]) => [iso(s), iso(e)])).toEqual([["2026-04-03T20:00:00Z", "2026-04-04T04:00:00Z"]]);
  });

  it("an end not after the start gives no windows and no slots", () => {
    const from = at("2026-01-12T00:00:00Z");
    const flat = weekdays("UTC", "17:00", "09:00");
    expect(workingWindows(flat, from, from + WEEK)).toEqual([]);
    expect(findSlots([person(flat)], from, from + WEEK, 1800, true, "UTC")).toEqual([]);
  });
});

describe("slots", () => {
  it("London and New York, 09:00 to 17:30 in winter, meet from 14:00 to 17:30 London time", () => {
    const from = at("2026-01-12T00:00:00Z");
    const to = at("2026-01-12T23:59:59Z");
    const people = [person(weekdays("Europe/London"), [], "l"), person(weekdays("America/New_York"), [], "n")];
    const slots = findSlots(people, from, to, 3.5 * 3600, true, "Europe/London");
    expect(slots.map(iso)).toEqual(["2026-01-12T14:00:00Z"]);
    expect(findSlots(people, from, to, 3.5 * 3600 + 900, true, "Europe/London")).toEqual([]);
  });

  it("10:07 to 11:00 with 30 minutes gives 10:15 and 10:30 as candidates and shows only 10:15", () => {
    const free: Interval[] = [[at("2026-01-12T10:07:00Z"), at("2026-01-12T11:00:00Z")]];
    expect(candidateStarts(free, 1800).map(iso)).toEqual(["2026-01-12T10:15:00Z", "2026-01-12T10:30:00Z"]);
    expect(findSlots([person(null)], free[0][0], free[0][1], 1800, false, "UTC").map(iso)).toEqual(["2026-01-12T10:15:00Z"]);
  });

  it("three free hours in a day give two slots at least 90 minutes apart; at most 12 in all", () => {
    const day = [person(null)];
    expect(findSlots(day, at("2026-01-12T09:00:00Z"), at("2026-01-12T12:00:00Z"), 1800, false, "UTC").map(iso)).toEqual([
      "2026-01-12T09:00:00Z",
      "2026-01-12T10:30:00Z",
    ]);
    const from = at("2026-01-12T00:00:00Z");
    expect(findSlots(day, from, from + 30 * 86400, 1800, false, "UTC")).toHaveLength(12);
  });

  it("day status colours a free, a tight and a busy day", () => {
    const from = at("2026-01-12T00:00:00Z");
    const p = person(weekdays("UTC", "09:00", "10:00"), [[at("2026-01-13T09:00:00Z"), at("2026-01-13T09:45:00Z")], [at("2026-01-14T08:00:00Z"), at("2026-01-14T11:00:00Z")]]);
    expect(dayStatuses(p, from, at("2026-01-14T23:59:59Z"), 1800, true, "UTC").map((d) => d.state)).toEqual(["free", "partial", "busy"]);
  });
});

describe("capacity", () => {
  it.each<[number, number, string, string]>([
    [9.5, 37.5, "amber", "9.5h"],
    [12, 37.5, "amber", "12h"],
    [25, 37.5, "green", "25h"],
    [0, 37.5, "red", "0.0h"],
    [0, 0, "off", "-"],
  ])("%s free of %s hours is %s, %s", (freeH, capacityH, tint, label) => {
    expect(cellTint({ freeH, capacityH })).toBe(tint);
    expect(cellLabel({ freeH, capacityH })).toBe(label);
  });

  it.each<[number, number, string]>([
    [0, 37.5, "#E24B4A"],
    [9.375, 37.5, "#EF9F27"],
    [37.5, 37.5, "#1D9E75"],
  ])("gauge with %s free of %s is %s", (freeH, capacityH, colour) => {
    expect(gaugeColour(utilisation({ freeH, capacityH }))).toBe(colour);
  });

  it("a week cell counts working hours and what busy leaves; no working days is grey at 0%", () => {
    const [w0] = weekStarts(at("2026-01-14T12:00:00Z"), "Europe/London");
    expect(iso(w0)).toBe("2026-01-12T00:00:00Z");
    const busy: Interval[] = [[at("2026-01-12T00:00:00Z"), at("2026-01-12T23:00:00Z")]];
    expect(weekCell(person(weekdays("Europe/London"), busy), w0)).toEqual({ capacityH: 42.5, freeH: 34 });
    const off = weekCell(person({ tz: "UTC", workStart: "09:00", workEnd: "17:00", workDays: [] }), w0);
    expect([cellLabel(off), utilisation(off)]).toEqual(["-", 0]);
  });

  it("a click near the bottom of a 45-minute block books its last 30 minutes; a 20-minute block books nothing", () => {
    const s = at("2026-01-12T10:00:00Z");
    expect(clickedStart([s, s + 2700], 0.95, 1800)).toBe(s + 900);
    expect(clickedStart([s, s + 2700], 0.1, 1800)).toBe(s);
    expect(clickedStart([s, s + 1200], 0.5, 1800)).toBeNull();
  });

  it("a booking goes to the team holding everyone, else the one holding most", () => {
    const teams = ["t1", "t2", "t3"];
    const member = new Map([["a", ["t2", "t3"]], ["b", ["t3"]], ["c", ["t1"]]]);
    expect(bookingTeam(["a", "b"], member, teams)).toEqual({ team: "t3", partial: false });
    expect(bookingTeam(["b", "c"], member, teams)).toEqual({ team: "t1", partial: true });
    expect(bookingTeam([], member, teams)).toEqual({ team: "t1", partial: false });
  });
});

describe("who's best placed", () => {
  // Every hour of the week is working time, so busy alone sets each week's free hours.
  const always: Availability = { tz: "UTC", workStart: "00:00", workEnd: "24:00", workDays: [0, 1, 2, 3, 4, 5, 6] };
  const horizon = [1, 2, 3, 4].map((i) => at("2026-01-12T00:00:00Z") + i * WEEK);
  const now = at("2026-01-12T12:00:00Z");
  const withFree = (hours: number[], id = "p") => person(always, horizon.map((w, i) => [w + hours[i] * 3600, w + WEEK] as Interval), id);

  it("a person with 10, 4, 12 and 9 free hours and 6 needed a week is consistently overbooked, 2 short", () => {
    const [s] = scorePeople([withFree([10, 4, 12, 9])], horizon, "week", 6, [], now, "UTC");
    expect([s.minFreeH, s.qualifies, s.headline, s.shortfall.toFixed(1)]).toEqual([4, false, "Consistently overbooked", "2.0"]);
  });

  it.each<[string, "week" | "month" | "oneoff", number, number[], string]>([
    ["comfortable week", "week", 6, [12, 14, 13, 20], "Comfortably free every week"],
    ["plenty most weeks", "week", 6, [9, 10, 11, 9], "Plenty of room most weeks"],
    ["one tight week", "week", 6, [7, 10, 11, 9], "Fits - but one tight week"],
    ["no room", "week", 6, [0, 10, 11, 9], "No room in their tightest week"],
    ["snug month", "month", 30, [8, 8, 8, 8], "Fits - but it's snug"],
  ])("%s", (_, mode, needed, hours, text) => {
    expect(scorePeople([withFree(hours)], horizon, mode, needed, [], now, "UTC")[0].headline).toBe(text);
  });

  it("hours needed 0 with no fixed slots: everyone qualifies, best measure first", () => {
    const s = scorePeople([withFree([1, 1, 1, 1], "low"), withFree([5, 5, 5, 5], "high")], horizon, "week", 0, [], now, "UTC");
    expect(s.map((x) => [x.accountId, x.qualifies])).toEqual([["high", true], ["low", true]]);
  });

  it("a fixed slot that fails in the fourth week needs a reshuffle", () => {
    const p = person(always, [[horizon[3] + 9 * 3600, horizon[3] + 10 * 3600]]);
    const [s] = scorePeople([p], horizon, "week", 6, [{ weekday: 1, time: "09:00", minutes: 30 }], now, "UTC");
    expect([s.qualifies, s.headline, s.slotFailures]).toEqual([false, "1 week needs a reshuffle", [horizon[3]]]);
  });

  it("the zone difference is rounded to half hours", () => {
    const p = person({ ...always, tz: "Asia/Kolkata" });
    expect(scorePeople([p], horizon, "oneoff", 0, [], now, "Europe/London")[0].tzDiffH).toBe(5.5);
  });
});
