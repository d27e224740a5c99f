import { describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import {
  changedFields,
  hasOtherGuests,
  promptNote,
  writebackAfterUpdate,
  writebackRemove,
  writebackWording,
  type AskedAnswer,
  type ConsentEntry,
  type WritebackQuestion,
} from "./writeback";

type Handler = (args: Record<string, unknown>) => unknown;
function fakeBackend(handlers: Record<string, Handler>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const be: Backend = {
    has: (name) => name in handlers,
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const h = handlers[name];
      if (!h) throw new Error(`no ${name}`);
      return (await h(args)) as T;
    },
  };
  return { be, calls, names: () => calls.map((c) => c.name) };
}

const imported: ConsentEntry = {
  id: "e1",
  workspaceId: "ws1",
  title: "Board meeting",
  startUnix: 1000,
  endUnix: 4600,
  allDay: false,
  createdBy: "me",
  attendeeEmails: ["bo@example.com"],
  externalOrigin: "provider",
  externalProvider: "google",
  isOrganizer: null,
  occurrenceUnix: null,
};

const connected = (writeback = "ask") => ({
  provider: "google",
  status: "connected",
  accountEmail: "ann@example.com",
  writeback,
});

function world(writeback = "ask", extra: Record<string, Handler> = {}) {
  return fakeBackend({
    sync_session: () => ({ accountId: "me", email: "me@zorvane.test" }),
    extcal_status: () => connected(writeback),
    extcal_set_writeback_pref: () => null,
    debug_note: () => null,
    extcal_writeback_queue: () => true,
    extcal_writeback_withdraw: () => true,
    extcal_writeback_cancel: () => true,
    extcal_sync_now: () => 1,
    ...extra,
  });
}

const answering = (answer: AskedAnswer["answer"], remember = false) => {
  const asked: WritebackQuestion[] = [];
  const ask = async (q: WritebackQuestion) => {
    asked.push(q);
    return { answer, remember };
  };
  return { ask, asked };
};

describe("what an edit changed", () => {
  it.each([
    ["notes only", { title: "Board meeting", startUnix: 1000, endUnix: 4600, allDay: false }, []],
    ["title with blanks only", { title: "  Board meeting ", startUnix: 1000, endUnix: 4600, allDay: false }, []],
    ["title", { title: "Board", startUnix: 1000, endUnix: 4600, allDay: false }, ["title"]],
    ["moved an hour", { title: "Board meeting", startUnix: 4600, endUnix: 8200, allDay: false }, ["start", "end", "all_day"]],
    ["made all-day", { title: "Board meeting", startUnix: 1000, endUnix: 4600, allDay: true }, ["start", "end", "all_day"]],
    ["no end any more", { title: "Board", startUnix: 1000, endUnix: null, allDay: false }, []],
  ])("%s", (_name, after, want) => {
    expect(changedFields(imported, after)).toEqual(want);
  });
});

describe("guests besides the user", () => {
  it.each([
    [null, "ann@example.com", false],
    [[], "ann@example.com", false],
    ["", "ann@example.com", false],
    ["not json", "ann@example.com", true],
    [{ a: 1 }, "ann@example.com", true],
    [[" ANN@example.com "], "ann@example.com", false],
    [["ann@example.com", "bo@example.com"], "ann@example.com", true],
    [["(series)"], "ann@example.com", true],
    [[""], "ann@example.com", true],
    [[5], "ann@example.com", true],
    [["ann@example.com"], null, true],
    [["ann@example.com"], "no-at-sign", true],
  ])("%j with me %s", (list, me, want) => {
    expect(hasOtherGuests(list, me)).toBe(want);
  });
});

describe("the question's words", () => {
  it.each([
    ["delete", "google", true, "Delete in Google Calendar for everyone?", "will be deleted in Google Calendar and all stakeholders will receive a cancellation email from Google Calendar. Click No (default) to remove it from Zorvane only.", true],
    ["update", "ms", true, "Update in Outlook for everyone?", "will be updated in Outlook and all stakeholders will receive an email from Outlook with the changes. Click No (default) to keep the change local.", false],
    ["delete", "ms", false, "Delete in Outlook too?", "will also be deleted in Outlook. No one else is invited, so no emails are sent. Click No (default) to remove it from Zorvane only.", true],
    ["update", "google", false, "Update in Google Calendar too?", "will also be updated in Google Calendar. No one else is invited, so no emails are sent. Click No (default) to keep the change local.", false],
  ] as const)("%s at %s, guests %s", (action, provider, guests, title, text, cancellable) => {
    const q = writebackWording(action, provider, guests);
    expect(q.title).toBe(title);
    expect(q.text).toBe(`If you say Yes, this entry ${text}`);
    expect(q.cancellable).toBe(cancellable);
  });
  it("notes the question without an address", () => {
    const line = promptNote(imported, true, "ann@example.com");
    expect(line).toBe("CAL-WB: prompt for e1 - google for everyone: list=1 guest(s) me=known");
    expect(line).not.toContain("@");
  });
});

describe("after an edit", () => {
  it("queues the agreed fields against the entry as it was, then syncs", async () => {
    const w = world();
    const a = answering("yes");
    await writebackAfterUpdate(w.be, imported, ["start", "end", "all_day"], a.ask);
    expect(a.asked.map((q) => q.title)).toEqual(["Update in Google Calendar for everyone?"]);
    const queued = w.calls.find((c) => c.name === "extcal_writeback_queue");
    expect(queued?.args).toEqual({
      entryId: "e1",
      action: "update",
      fields: ["start", "end", "all_day"],
      base: { title: "Board meeting", startUnix: 1000, endUnix: 4600, allDay: false },
    });
    expect(w.names()).toContain("extcal_sync_now");
    expect(w.calls.find((c) => c.name === "debug_note")?.args.line).toContain("list=1 guest(s)");
  });

  it("withdraws a waiting change of the same fields on No", async () => {
    const w = world();
    await writebackAfterUpdate(w.be, imported, ["title"], answering("no").ask);
    expect(w.calls.find((c) => c.name === "extcal_writeback_withdraw")?.args).toEqual({ entryId: "e1", fields: ["title"] });
    expect(w.names()).not.toContain("extcal_writeback_queue");
    expect(w.names()).not.toContain("extcal_sync_now");
  });

  it.each([
    ["always", ["extcal_writeback_queue", "extcal_sync_now"], 0],
    ["never", [], 0],
  ])("with the preference %s asks nothing", async (pref, want, questions) => {
    const w = world(pref);
    const a = answering("no");
    await writebackAfterUpdate(w.be, imported, ["title"], a.ask);
    expect(a.asked.length).toBe(questions);
    expect(w.names().filter((n) => n.startsWith("extcal_writeback") || n === "extcal_sync_now")).toEqual(want);
  });

  it.each([
    ["made here, no guests", { externalOrigin: "local", attendeeEmails: [] }],
    ["one date of a series", { occurrenceUnix: 5 }],
    ["not organised here", { isOrganizer: false }],
    ["someone else's", { createdBy: "other" }],
    ["another provider", { externalProvider: "ms" }],
    ["no workspace", { workspaceId: null }],
  ])("stays here: %s", async (_name, change) => {
    const w = world();
    const a = answering("yes");
    await writebackAfterUpdate(w.be, { ...imported, ...change } as ConsentEntry, ["title"], a.ask);
    expect(a.asked).toEqual([]);
    expect(w.names().filter((n) => n.startsWith("extcal_writeback"))).toEqual([]);
  });

  it("stays here when the link's status cannot be read", async () => {
    const w = world("ask", { extcal_status: () => Promise.reject(new Error("down")) });
    const a = answering("yes");
    await writebackAfterUpdate(w.be, imported, ["title"], a.ask);
    expect(a.asked).toEqual([]);
  });

  it("remembers the answer for the workspace", async () => {
    const w = world();
    await writebackAfterUpdate(w.be, imported, ["title"], answering("yes", true).ask);
    expect(w.calls.find((c) => c.name === "extcal_set_writeback_pref")?.args).toEqual({ workspaceId: "ws1", pref: "always" });
    const n = world();
    await writebackAfterUpdate(n.be, imported, ["title"], answering("no", true).ask);
    expect(n.calls.find((c) => c.name === "extcal_set_writeback_pref")?.args).toEqual({ workspaceId: "ws1", pref: "never" });
  });

  it("an own address alone reads as no guests", async () => {
    const w = world();
    const a = answering("no");
    await writebackAfterUpdate(w.be, { ...imported, attendeeEmails: [" Ann@Example.com"] }, ["title"], a.ask);
    expect(a.asked[0].title).toBe("Update in Google Calendar too?");
  });
});

describe("a delete", () => {
  it("Cancel keeps the entry", async () => {
    const w = world();
    let deleted = false;
    const gone = await writebackRemove(w.be, imported, async () => void (deleted = true), answering("cancel").ask);
    expect(gone).toBe(false);
    expect(deleted).toBe(false);
    expect(w.calls.find((c) => c.name === "extcal_set_writeback_pref")).toBeUndefined();
  });

  it("No deletes here only", async () => {
    const w = world();
    let deleted = false;
    expect(await writebackRemove(w.be, imported, async () => void (deleted = true), answering("no").ask)).toBe(true);
    expect(deleted).toBe(true);
    expect(w.names()).not.toContain("extcal_writeback_queue");
  });

  it("Yes queues the provider's delete before the local one and syncs after", async () => {
    const w = world();
    const order: string[] = [];
    const gone = await writebackRemove(w.be, imported, async () => void order.push("local"), answering("yes").ask);
    expect(gone).toBe(true);
    const q = w.calls.findIndex((c) => c.name === "extcal_writeback_queue");
    expect(w.calls[q].args).toEqual({ entryId: "e1", action: "delete", fields: [] });
    expect(order).toEqual(["local"]);
    expect(w.names().at(-1)).toBe("extcal_sync_now");
  });

  it("a failing local delete takes the queued one back and fails", async () => {
    const w = world();
    await expect(
      writebackRemove(w.be, imported, () => Promise.reject(new Error("locked")), answering("yes").ask),
    ).rejects.toThrow("locked");
    expect(w.calls.find((c) => c.name === "extcal_writeback_cancel")?.args).toEqual({ entryId: "e1" });
    expect(w.names()).not.toContain("extcal_sync_now");
  });

  it("an entry made here deletes without a question", async () => {
    const w = world();
    const a = answering("yes");
    expect(await writebackRemove(w.be, null, async () => undefined, a.ask)).toBe(true);
    expect(a.asked).toEqual([]);
    expect(w.calls).toEqual([]);
  });
});
