import { describe, expect, it } from "vitest";
import type { TimeEntry } from "./billing";
import { INVALID_TIME, PICK_CATEGORY, checkEntry, mergeRefusal, newEntryForm, personLabel, readEntries, readRoster, type EntryForm } from "./timesheet";

const t = (day: number, h: number) => Math.floor(new Date(2025, 2, day, h).getTime() / 1000);
const e = (over: Partial<TimeEntry>): TimeEntry => ({
  id: "a", account: null, categoryId: "c", categoryName: "Design", chargeable: true, startedAtUnix: t(10, 9), durationSeconds: 600,
  projectId: null, note: null, invoiceId: null, closed: true, ...over,
});

describe("merge reasons", () => {
  const b = e({ id: "b", startedAtUnix: t(10, 11) });
  it.each([
    ["one entry", [e({})], "pick two or more entries"],
    ["another workspace", [e({}), { ...b, workspaceId: "other" }], "different Workspaces"],
    ["another day", [e({}), { ...b, startedAtUnix: t(11, 9) }], "different days"],
    ["another category", [e({}), { ...b, categoryId: "d" }], "different categories"],
    ["another person", [e({}), { ...b, account: "acc-2" }], "different people"],
    ["another project", [e({}), { ...b, projectId: "p" }], "different projects"],
    ["an invoiced one", [e({}), { ...b, invoiceId: "inv" }], "one is already on an invoice"],
    ["a running one", [e({}), { ...b, closed: false }], "one is still running"],
    ["a good pair", [e({}), b], null],
    ["own account against none", [e({ account: "me" }), b], null],
  ])("%s", (_n, sel, reason) => {
    expect(mergeRefusal(sel as TimeEntry[], "me", "ws")).toBe(reason);
  });
});

describe("time-entry dialog", () => {
  const now = new Date(2025, 2, 10, 15, 0);
  const nowUnix = Math.floor(now.getTime() / 1000);
  const base = (over: Partial<EntryForm>): EntryForm => ({ ...newEntryForm(now, "c"), ...over });

  it("starts as the 30 minutes ending now", () => {
    const c = checkEntry(base({}), nowUnix);
    expect(c).toMatchObject({ ok: true, startedAtUnix: nowUnix - 1800, durationSeconds: 1800, note: null, projectId: null, future: false });
  });

  it.each([
    ["end before start", { start: "10:00", end: "09:00" }, INVALID_TIME],
    ["end equal to start", { start: "10:00", end: "10:00" }, INVALID_TIME],
    ["a bad clock", { start: "25:00" }, INVALID_TIME],
    ["zero duration", { mode: "duration" as const, hours: "0", minutes: "0" }, INVALID_TIME],
    ["text as duration", { mode: "dayOnly" as const, hours: "x", minutes: "5" }, INVALID_TIME],
    ["no category", { categoryId: "" }, PICK_CATEGORY],
  ])("refuses %s", (_n, over, error) => {
    expect(checkEntry(base(over), nowUnix)).toEqual({ ok: false, error });
  });

  it("reads the three ways and asks about the future", () => {
    const d = checkEntry(base({ mode: "dayOnly", day: "2025-03-09", hours: "1", minutes: "15", note: "  call " }), nowUnix);
    expect(d).toMatchObject({ ok: true, startedAtUnix: t(9, 12), durationSeconds: 4500, note: "call" });
    const s = checkEntry(base({ mode: "duration", start: "08:30", hours: "0", minutes: "45" }), nowUnix);
    expect(s).toMatchObject({ ok: true, durationSeconds: 2700 });
    expect(checkEntry(base({ day: "2025-03-11", start: "09:00", end: "10:00" }), nowUnix)).toMatchObject({ ok: true, future: true });
  });
});

it("labels people and reads rows leniently", () => {
  const roster = [{ accountId: "a1", name: "Ana", active: true }, { accountId: "a2", email: "bo@x.test" }, { accountId: "a3", name: "Gone", active: false }];
  expect(["me", null, "a1", "a2", "a3", "zz"].map((a) => personLabel(a, "me", roster))).toEqual(["You", "You", "Ana", "bo@x.test", "Teammate", "Teammate"]);
  // The team roster's own reply names a teammate's time; an entry of someone it does not
  // list stays "Teammate".
  const reply = {
    canManage: false,
    myRole: "member",
    activeMembers: [
      { accountId: "o1", role: "owner", name: "Ada Owner", email: "ada@x.test" },
      { accountId: "m2", role: "member", name: "", email: "bo@x.test" },
      { role: "member", email: "no-id@x.test" },
    ],
    pending: [],
    inactive: [{ accountId: "gone", email: "gone@x.test", kind: "removed" }],
  };
  const team = readRoster(reply);
  expect(team.map((m) => m.accountId)).toEqual(["o1", "m2"]);
  expect(["o1", "m2", "gone", "me"].map((a) => personLabel(a, "me", team))).toEqual(["Ada Owner", "bo@x.test", "Teammate", "You"]);
  expect(readRoster(null)).toEqual([]);
  expect(readRoster({ error: "roster http 403" })).toEqual([]);
  const rows = readEntries([{ id: "x", durationSeconds: -5, closed: false }, { nope: 1 }]);
  expect(rows).toHaveLength(1);
  expect(rows[0]).toMatchObject({ durationSeconds: 0, closed: false, categoryName: "Uncategorised" });
});
