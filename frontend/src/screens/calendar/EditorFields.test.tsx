import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SET_NOW, runOnSetDate } from "../../testClock";
import { fakeBackend, type Handler } from "../account/testing";
import { ShellContext } from "../../model/session/shell";
import { forgetMembershipsStore } from "../../model/teams/memberships";
import { CalendarScreen } from "./CalendarScreen";
import { EntryEditor } from "./EntryEditor";
import { claimed, minutesText, sendBody, shareBody, trackedLine, withMyTime } from "./extras";
import { dayKey, draftFromEntry, draftToInput, newDraft, unixOf, windowTitle, type EntryDraft } from "../../model/calendar/logic";
import { SubRailBadge, useSubRailCounts } from "./dueBadges";
import { entry } from "../../model/calendar/testEntry";

// The screens read today from the clock.
const NOW = SET_NOW;
runOnSetDate(NOW);

afterEach(() => {
  cleanup();
  forgetMembershipsStore();
  localStorage.clear();
});

describe("the editor's helpers", () => {
  it.each([
    [0, "0m"],
    [45, "45m"],
    [60, "1h"],
    [65, "1h 5m"],
    [150, "2h 30m"],
  ])("writes %i minutes as %s", (m, text) => expect(minutesText(m)).toBe(text));

  it("writes the tracked line with and without an estimate", () => {
    expect(trackedLine(65, 120)).toBe("Tracked 1h 5m of 2h estimated");
    expect(trackedLine(20, null)).toBe("Tracked 20m");
  });

  it("puts the user on or off the attendee list, keeping the others", () => {
    expect(withMyTime(null, "me", true)).toEqual(["me"]);
    expect(withMyTime(["b"], "me", true)).toEqual(["b", "me"]);
    expect(withMyTime(["b", "me"], "me", true)).toEqual(["b", "me"]);
    expect(withMyTime(["b", "me"], "me", false)).toEqual(["b"]);
    expect(withMyTime(null, "me", false)).toEqual([]);
    expect(claimed({ id: null, attendees: null }, "me")).toEqual(["me"]);
    expect(claimed({ id: "x", attendees: null }, "me")).toEqual([]);
  });

  it("writes the chat lines of an all-day and a timed entry", () => {
    expect(shareBody({ title: " Plan ", date: "2024-03-06", allDay: true, startTime: "09:00" })).toBe("📌 Plan - 2024-03-06");
    expect(shareBody({ title: "Call", date: "2024-03-06", allDay: false, startTime: "14:30" })).toBe("📌 Call - 2024-03-06 14:30");
    expect(sendBody({ title: "Loose", startUnix: null, dueUnix: null, allDay: false })).toBe("📅 Loose");
    expect(sendBody({ title: "Call", startUnix: unixOf(new Date(2024, 2, 6, 14, 30)), dueUnix: null, allDay: false })).toMatch(/^📅 Call · .+ 14:30$/);
  });

  it("titles a week across two months and across two years with each day's month", () => {
    expect(windowTitle("week", new Date(2024, 0, 31))).toMatch(/^Jan 29 - Feb 4, 2024$/);
    expect(windowTitle("week", new Date(2025, 0, 1))).toMatch(/^Dec 30 - Jan 5, 2025$/);
  });
});

describe("the editor's team, filing and chat controls", () => {
  const base: Record<string, Handler> = { create_entry: () => ({}), update_entry: () => ({}) };
  const open = (draft: EntryDraft, handlers: Record<string, Handler>, onSave: (d: EntryDraft) => void = () => {}) => {
    const { be, calls } = fakeBackend({ ...base, ...handlers });
    render(
      <EntryEditor
        draft={draft}
        readOnly={false}
        be={be}
        me="me"
        names={new Map([["W", "Acme"]])}
        onClose={() => {}}
        onSave={onSave}
        onDelete={() => {}}
        onComplete={() => {}}
      />,
    );
    return { calls, editor: screen.getByTestId("entry-editor") };
  };
  const roster = () => ({
    activeMembers: [
      { accountId: "me", email: "me@x.io", name: "Mo", role: "owner" },
      { accountId: "b", email: "b@x.io", name: "Bea", role: "member" },
      { accountId: "c", email: "c@x.io", name: null, role: "member" },
    ],
  });

  it("hides every control whose commands are missing", () => {
    const { editor } = open({ ...draftFromEntry(entry({ id: "t", workspaceId: "W" })) }, {});
    for (const t of ["Whose time does this claim?", "Category", "Attach files", "Share to chat", "Tracked"]) expect(editor.textContent).not.toContain(t);
    expect(within(editor).getByLabelText("Availability")).toBeTruthy();
  });

  it("claims the user's time on a new team entry, filters people by job role and saves whom it claims", async () => {
    let saved: EntryDraft | null = null;
    const { editor } = open(
      { ...newDraft("2024-03-06", "W"), title: "Review" },
      { team_roster: roster, member_roles_list: () => [{ accountId: "b", role: "Designer" }, { accountId: "c", role: "Engineer" }] },
      (d) => (saved = d),
    );
    const people = await within(editor).findByRole("group", { name: "Whose time does this claim?" });
    await waitFor(() => expect(within(people).getByLabelText(/Mo \(you\)/)).toHaveProperty("checked", true));
    fireEvent.change(within(people).getByLabelText("Filter people"), { target: { value: "Designer" } });
    expect(within(people).queryByLabelText(/c@x.io/)).toBeNull();
    fireEvent.click(within(people).getByLabelText(/Bea/));
    fireEvent.change(within(editor).getByLabelText("Availability"), { target: { value: "free" } });
    fireEvent.click(within(editor).getByText("Save"));
    expect(saved!.attendees).toEqual(["b"]);
  });

  it("saves a new all-day event with the availability it shows, and reads it back so", async () => {
    // [the choice made, or none; what is saved for the user]; a personal and a team event.
    const cases: Array<[string | null, string[]]> = [
      [null, ["me"]],
      ["blocks", ["me"]],
      ["free", []],
    ];
    for (const ws of [null, "W"])
      for (const [choice, attendees] of cases) {
        let saved: EntryDraft | null = null;
        const { editor } = open({ ...newDraft("2024-03-06", ws), type: "event", allDay: true, title: "Offsite" }, ws ? { team_roster: roster } : {}, (d) => (saved = d));
        const availability = within(editor).getByLabelText("Availability") as HTMLSelectElement;
        expect(availability.value).toBe("blocks");
        if (choice) fireEvent.change(availability, { target: { value: choice } });
        fireEvent.click(within(editor).getByText("Save"));
        const label = `${ws ?? "personal"}, ${choice ?? "left as shown"}`;
        const input = draftToInput(saved!);
        expect(input.attendees, label).toEqual(attendees);
        cleanup();
        const back = open(draftFromEntry(entry({ id: "e", type: "event", allDay: true, workspaceId: ws, attendees: input.attendees as string[] })), ws ? { team_roster: roster } : {});
        expect((within(back.editor).getByLabelText("Availability") as HTMLSelectElement).value, label).toBe(choice ?? "blocks");
        cleanup();
      }
  });

  it("leaves who a saved all-day event names as it was on save: no one, personal or team", () => {
    for (const ws of [null, "W"]) {
      let saved: EntryDraft | null = null;
      const { editor } = open(draftFromEntry(entry({ id: "e", type: "event", allDay: true, workspaceId: ws, attendees: null })), ws ? { team_roster: roster } : {}, (d) => (saved = d));
      fireEvent.click(within(editor).getByText("Save"));
      expect(draftToInput(saved!).attendees, ws ?? "personal").toBeNull();
      cleanup();
    }
  });

  it("says a saved team entry with nobody on it blocks the whole team", async () => {
    const { editor } = open(draftFromEntry(entry({ id: "e", type: "event", workspaceId: "W", attendees: [] })), { team_roster: roster });
    expect(editor.textContent).toContain("Not assigned to anyone yet - it blocks the whole team until you pick who it's for.");
    expect(within(editor).getByLabelText("Availability")).toHaveProperty("value", "free");
  });

  it("files under a time category and adds a new one, global for a personal entry", async () => {
    let saved: EntryDraft | null = null;
    const { editor, calls } = open(
      { ...newDraft("2024-03-06", null), title: "Admin" },
      // As the category commands answer: every row with its owner and whether it is global.
      {
        list_categories: () => [{ id: "k1", workspaceId: null, name: "Design", chargeable: true, global: true }],
        create_category: (a) => ({ id: "k2", workspaceId: null, name: String(a.name).trim(), chargeable: a.chargeable, global: true }),
      },
      (d) => (saved = d),
    );
    const picker = within(editor).getByTestId("category-picker");
    await within(picker).findByText("Design");
    expect(calls.find(([n]) => n === "list_categories")?.[1]).toEqual({ workspaceId: "" });
    fireEvent.click(within(picker).getByText("+ Add Category"));
    fireEvent.change(within(picker).getByLabelText("New category name"), { target: { value: " Calls " } });
    expect(within(picker).getByLabelText("Available in all workspaces")).toHaveProperty("disabled", true);
    fireEvent.click(within(picker).getByText("Add category"));
    await waitFor(() => expect(within(picker).getByLabelText("Category")).toHaveProperty("value", "k2"));
    expect(calls.find(([n]) => n === "create_category")?.[1]).toEqual({ workspaceId: "", name: "Calls", chargeable: true, global: true });
    fireEvent.click(within(editor).getByText("Save"));
    expect(saved!.categoryId).toBe("k2");
  });

  it("attaches files the user picks through the file store and removes one", async () => {
    let saved: EntryDraft | null = null;
    const { editor, calls } = open(
      { ...draftFromEntry(entry({ id: "t", workspaceId: "W", attachments: JSON.stringify([{ fileId: "f0", name: "old.pdf" }]) })) },
      {
        cfm_ensure_root: () => ({ folder: { id: "root" } }),
        cfm_upload_dialog: () => [{ id: "f1", name: "brief.pdf", size: 10 }],
      },
      (d) => (saved = d),
    );
    const box = within(editor).getByTestId("attachments");
    fireEvent.click(within(box).getByText("Attach files"));
    await within(box).findByText("brief.pdf");
    expect(calls.find(([n]) => n === "cfm_ensure_root")?.[1]).toEqual({ workspaceId: "W", name: "Acme" });
    expect(calls.find(([n]) => n === "cfm_upload_dialog")?.[1]).toEqual({ workspaceId: "W", folderId: "root" });
    fireEvent.click(within(box).getByLabelText("Remove old.pdf"));
    fireEvent.click(within(editor).getByText("Save"));
    expect(saved!.attachments).toEqual([{ fileId: "f1", name: "brief.pdf" }]);
  });

  it("shows the tracked minutes of a saved task against its estimate", async () => {
    const { editor, calls } = open(draftFromEntry(entry({ id: "t", workspaceId: "W", estimateMinutes: 120 })), { task_actual_minutes: () => 65 });
    expect((await within(editor).findByTestId("tracked")).textContent).toBe("Tracked 1h 5m of 2h estimated");
    expect(calls.find(([n]) => n === "task_actual_minutes")?.[1]).toEqual({ entryId: "t" });
  });

  it("shares a saved entry to a chosen conversation with its card", async () => {
    const { editor, calls } = open(
      { ...draftFromEntry(entry({ id: "t", title: "Plan", workspaceId: "W", plannedDate: "2024-03-06" })) },
      {
        chat_conversations: () => ({ conversations: [{ id: "c1", kind: "team", workspaceId: "W", memberIds: [], unread: 0 }] }),
        chat_send: () => ({}),
      },
    );
    fireEvent.click(within(editor).getByText("Share to chat"));
    fireEvent.click(await within(editor).findByRole("menuitem", { name: "Acme" }));
    await within(editor).findByText("Shared ✓");
    expect(calls.find(([n]) => n === "chat_send")?.[1]).toEqual({ id: "c1", body: "📌 Plan - 2024-03-06", kind: "card:entry:t" });
  });

  it("says when there is no conversation to share to", async () => {
    const { editor } = open(draftFromEntry(entry({ id: "t" })), { chat_conversations: () => ({ conversations: [] }), chat_send: () => ({}) });
    fireEvent.click(within(editor).getByText("Share to chat"));
    await within(editor).findByText("No conversations yet.");
  });
});

describe("the screen's colour and category filters, day lists and chat menu", () => {
  const today = new Date(NOW);
  const day = dayKey(today);
  const many = [
    entry({ id: "r", title: "Red one", plannedDate: day, colour: "#E24B4A" }),
    ...["Two", "Three", "Four", "Five", "Six"].map((t) => entry({ id: t, title: t, plannedDate: day })),
  ];

  it("keeps only the chosen colours and sends the chosen category", async () => {
    const { be, calls } = fakeBackend({ list_entries: () => many, list_due_entries: () => [], list_categories: () => [{ id: "k1", name: "Design" }] });
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Red one");
    fireEvent.click(within(screen.getByRole("group", { name: "Colours" })).getByLabelText("#E24B4A"));
    await waitFor(() => expect(screen.queryByText("Two")).toBeNull());
    expect(screen.getByText("Red one")).toBeTruthy();
    const filter = await screen.findByLabelText("Category filter");
    await within(filter).findByText("Design");
    fireEvent.change(filter, { target: { value: "k1" } });
    await waitFor(() => expect(calls.filter(([n]) => n === "list_entries").pop()?.[1].categoryIds).toEqual(["k1"]));
  });

  it("names each entry's category on its chip", async () => {
    const { be } = fakeBackend({ list_entries: () => [entry({ id: "k", title: "Mockups", plannedDate: day, categoryId: "k1" })], list_due_entries: () => [], list_categories: () => [{ id: "k1", name: "Design" }] });
    localStorage.setItem("zorvane.calendar.view", "month");
    render(<CalendarScreen workspaceId={null} be={be} />);
    const chip = (await screen.findByText("Mockups")).closest("button")!;
    await waitFor(() => expect(chip.textContent).toContain("Design"));
  });

  it("opens a day's whole list from +N more, each item opening the editor", async () => {
    const { be } = fakeBackend({ list_entries: () => many, list_due_entries: () => [] });
    localStorage.setItem("zorvane.calendar.view", "month");
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("+2 more"));
    const list = await screen.findByTestId("day-list");
    expect(within(list).getAllByRole("button").map((b) => b.getAttribute("data-entry")).filter(Boolean)).toEqual(["Red one", "Two", "Three", "Four", "Five", "Six"]);
    fireEvent.click(within(list).getByText("Six"));
    expect(screen.queryByTestId("day-list")).toBeNull();
    expect((await screen.findByTestId("entry-editor")).querySelector("input[aria-label=Title]")).toHaveProperty("value", "Six");
  });

  it("sends an entry to a teammate as a direct message with its card", async () => {
    const at = unixOf(new Date(today.getFullYear(), today.getMonth(), today.getDate(), 10));
    const { be, calls } = fakeBackend({
      list_entries: () => [entry({ id: "s", type: "event", title: "Sync", startUnix: at, endUnix: at + 3600 })],
      list_due_entries: () => [],
      chat_contacts: () => ({ contacts: [{ accountId: "b", name: "Bea", email: "b@x.io" }, { accountId: "z", name: "Zed", email: "z@x.io", former: true }] }),
      chat_create: () => ({ id: "dm1" }),
      chat_send: () => ({}),
    });
    const shell = { account: { accountId: "A", email: "a@x.io" }, openSettings: () => {} };
    render(
      <ShellContext.Provider value={shell as never}>
        <CalendarScreen workspaceId={null} be={be} />
      </ShellContext.Provider>,
    );
    fireEvent.contextMenu(await screen.findByText("Sync"));
    const menu = await screen.findByRole("menu", { name: "Sync" });
    fireEvent.click(within(menu).getByText("Send to Chat"));
    expect(within(menu).queryByText("Zed")).toBeNull();
    fireEvent.click(await within(menu).findByText("Bea"));
    await waitFor(() => expect(calls.find(([n]) => n === "chat_send")?.[1]).toMatchObject({ id: "dm1", kind: "card:entry:s", body: expect.stringMatching(/^📅 Sync · .+ 10:00$/) }));
    expect(calls.find(([n]) => n === "chat_create")?.[1]).toEqual({ input: { kind: "dm", otherAccountId: "b" } });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("a workspace tab's calendar page", () => {
  it("learns who is signed in from the session, so the editor knows the user", async () => {
    const { be } = fakeBackend({
      list_entries: () => [],
      list_due_entries: () => [],
      sync_session: () => ({ accountId: "me" }),
      team_roster: () => ({ activeMembers: [{ accountId: "me", email: "me@x.io", name: "Mo" }, { accountId: "b", email: "b@x.io", name: "Bea" }] }),
    });
    render(<CalendarScreen workspaceId="W" be={be} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "New" })).toBeTruthy());
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    const editor = await screen.findByTestId("entry-editor");
    await waitFor(() => expect(within(editor).getByLabelText("Mo (you)")).toHaveProperty("checked", true));
    expect(within(editor).getByLabelText("Availability")).toHaveProperty("value", "blocks");
  });
});

describe("the sub-workspace rail", () => {
  it("adds each workspace's due count to its team chat's unread", async () => {
    const { be } = fakeBackend({
      calendar_due_counts: () => [{ workspaceId: "S", count: 2 }, { workspaceId: null, count: 7 }],
      chat_conversations: () => ({ conversations: [{ id: "t", kind: "team", workspaceId: "S", memberIds: [], unread: 3 }, { id: "d", kind: "dm", workspaceId: null, memberIds: [], unread: 4 }] }),
    });
    function Probe({ ws }: { ws: string }) {
      const counts = useSubRailCounts(be);
      return <SubRailBadge count={counts(ws)} />;
    }
    render(
      <>
        <Probe ws="S" />
        <Probe ws="Q" />
      </>,
    );
    await waitFor(() => expect(screen.getAllByTestId("sub-rail-badge").map((b) => b.textContent)).toEqual(["5"]));
  });
});

describe("an entry that lives in an outside calendar too", () => {
  it("names where it comes from and keeps its type", () => {
    const { be } = fakeBackend({});
    const imported = entry({ id: "g", type: "event", title: "Board", externalProvider: "google", externalOrigin: "provider" });
    render(<EntryEditor draft={draftFromEntry(imported)} readOnly={false} be={be} onClose={() => {}} onSave={() => {}} onDelete={() => {}} onComplete={() => {}} />);
    expect(screen.getByTestId("provider-line").textContent).toBe("From Google Calendar");
    expect(screen.queryByRole("group", { name: "Type" })).toBeNull();
    cleanup();
    const shared = entry({ id: "o", type: "event", title: "Call", externalProvider: "outlook", externalOrigin: "local", attendeeEmails: ["g@x.io"] });
    render(<EntryEditor draft={draftFromEntry(shared)} readOnly={false} be={be} onClose={() => {}} onSave={() => {}} onDelete={() => {}} onComplete={() => {}} />);
    expect(screen.getByTestId("provider-line").textContent).toBe("In Outlook with guests");
  });
});
