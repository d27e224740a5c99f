import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SET_NOW, runOnSetDate } from "../../testClock";
import { railEntries } from "../../app/HomeRail";
import { fakeBackend, type Handler } from "../account/testing";
import { shownTools } from "../chrome/tools";
import { forgetMembershipsStore } from "../../model/teams/memberships";
import { ShellContext } from "../../model/session/shell";
import { CalendarScreen } from "./CalendarScreen";
import { HomeInvites } from "./dueBadges";
import { calendarReadOnly, dayKey, unixOf } from "../../model/calendar/logic";
import { entry } from "../../model/calendar/testEntry";

const fake = fakeBackend;

// The screens read today from the clock.
const NOW = SET_NOW;
runOnSetDate(NOW);

afterEach(() => {
  cleanup();
  forgetMembershipsStore();
  localStorage.clear();
});

describe("where the calendar is reached", () => {
  it("adds Calendar to the rail and the toolbar when its commands exist", () => {
    expect(railEntries({ has: (n) => n === "list_entries", memberships: [] }).map((e) => e.key)).toEqual(["workspaces", "calendar"]);
    expect(shownTools({ has: (n) => n === "list_entries", areas: {}, role: undefined, permissions: null }).map((b) => b.key)).toEqual(["calendar"]);
    expect(shownTools({ has: (n) => n === "list_entries", areas: { calendar: false }, role: undefined, permissions: null })).toEqual([]);
  });
  it("reads the calendar permission, owners and admins always writing", () => {
    expect(calendarReadOnly({ role: "member", permissions: { calendar: "read" } })).toBe(true);
    expect(calendarReadOnly({ role: "member", permissions: { calendar: "none" } })).toBe(true);
    expect(calendarReadOnly({ role: "member", permissions: { calendar: "rw" } })).toBe(false);
    expect(calendarReadOnly({ role: "admin", permissions: { calendar: "read" } })).toBe(false);
    expect(calendarReadOnly({ role: "member", permissions: null })).toBe(false);
    expect(calendarReadOnly(undefined)).toBe(false);
  });
});

describe("the screen", () => {
  const today = new Date(NOW);
  const at = (h: number) => unixOf(new Date(today.getFullYear(), today.getMonth(), today.getDate(), h));
  const handlers = (extra: Record<string, Handler> = {}): Record<string, Handler> => ({
    list_entries: () => [
      entry({ id: "a", title: "Plan", plannedDate: dayKey(today) }),
      entry({ id: "s", type: "event", title: "Sync", startUnix: at(10), endUnix: at(11), recurrenceRule: "FREQ=DAILY", masterId: "s", occurrenceUnix: at(10) }),
    ],
    list_due_entries: () => [entry({ id: "d", title: "Overdue", dueUnix: at(0) })],
    list_invites: () => [{ id: "i", title: "Kick-off", startUnix: null, allDay: false, away: true, workspaceId: "W", createdBy: "B" }],
    respond_invite: () => null,
    delete_entry: () => null,
    ...extra,
  });

  it("lists the month, the due items and the invitations, and answers one", async () => {
    const { be, calls } = fake(handlers());
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Plan");
    expect(calls[0]).toEqual(["list_entries", expect.objectContaining({ workspaceId: null, includeSubs: true })]);
    expect(calls[0][1].types).toBeUndefined();
    expect(screen.getByTestId("due-panel").textContent).toContain("1 item is due or overdue - review and clear");
    const banner = screen.getByTestId("invite-banner");
    expect(banner.textContent).toContain("Unscheduled - marks you out of office");
    fireEvent.click(within(banner).getByText("Decline"));
    await waitFor(() => expect(calls.some(([n, a]) => n === "respond_invite" && a.accept === false && a.id === "i")).toBe(true));
  });

  it("shows direction controls in titles from outside as marks, in the month, the due list and the invitations", async () => {
    const trick = "Meeting x\u202Eexe.png";
    const { be } = fake(
      handlers({
        list_entries: () => [entry({ id: "e", type: "event", title: trick, startUnix: at(9), endUnix: at(10) })],
        list_due_entries: () => [entry({ id: "d", title: `Due ${trick}`, dueUnix: at(0) })],
        list_invites: () => [{ id: "i", title: `Invite ${trick}`, startUnix: null, allDay: false, away: false, workspaceId: "W", createdBy: "B" }],
      }),
    );
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Meeting x_exe.png");
    expect(document.body.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
    expect(screen.getByTestId("invite-banner").textContent).toContain("Invite Meeting x_exe.png");
  });

  it("shows a reminder at its due time in the month view", async () => {
    const { be } = fake(handlers({ list_entries: () => [entry({ id: "r", type: "reminder", title: "Call the bank", dueUnix: at(14) })] }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    const chip = (await screen.findByText("Call the bank")).closest("[data-entry]") as HTMLElement;
    expect(chip.querySelector(".cal-time")?.textContent).toBe("14:00");
  });

  it("asks which events before deleting an occurrence, and turning off the last type shows all again", async () => {
    const { be, calls } = fake(handlers());
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("Sync"));
    fireEvent.click(within(await screen.findByTestId("entry-editor")).getByText("Delete"));
    const scope = await screen.findByTestId("scope-dialog");
    expect(scope.textContent).toContain("Delete which events?");
    fireEvent.click(within(scope).getByText("This event"));
    await waitFor(() => expect(calls.find(([n]) => n === "delete_entry")?.[1]).toEqual({ id: "s", editScope: "this", occurrenceUnix: at(10) }));

    for (const t of ["Task", "Event"]) fireEvent.click(screen.getByLabelText(t));
    await waitFor(() => expect(calls.filter(([n]) => n === "list_entries").pop()?.[1].types).toEqual(["reminder"]));
    fireEvent.click(screen.getByLabelText("Reminder"));
    await waitFor(() => expect(calls.filter(([n]) => n === "list_entries").pop()?.[1].types).toBeUndefined());
  });

  it("asks before an imported meeting's delete also goes to its calendar: Cancel keeps it, Yes queues it first", async () => {
    const meeting = entry({
      id: "m", type: "event", title: "Review", startUnix: at(14), endUnix: at(15), workspaceId: "W", createdBy: "me",
      externalProvider: "google", externalOrigin: "provider", attendeeEmails: ["bo@example.com"],
    });
    const { be, calls } = fake(handlers({
      list_entries: () => [meeting],
      sync_session: () => ({ accountId: "me", email: "me@x.io" }),
      extcal_status: () => ({ provider: "google", status: "connected", accountEmail: "ann@example.com", writeback: "ask" }),
      debug_note: () => null,
      extcal_writeback_queue: () => true,
      extcal_sync_now: () => 1,
    }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    const remove = async () => {
      fireEvent.contextMenu(await screen.findByText("Review"));
      fireEvent.click(within(await screen.findByRole("menu", { name: "Review" })).getByText("Delete"));
      return screen.findByRole("alertdialog");
    };
    let ask = await remove();
    expect(ask.textContent).toContain("Delete in Google Calendar for everyone?");
    fireEvent.click(within(ask).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(calls.some(([n]) => n === "delete_entry")).toBe(false);

    ask = await remove();
    fireEvent.click(within(ask).getByText("Yes"));
    await waitFor(() => expect(calls.some(([n]) => n === "extcal_sync_now")).toBe(true));
    const names = calls.map(([n]) => n);
    expect(names.indexOf("extcal_writeback_queue")).toBeLessThan(names.indexOf("delete_entry"));
    expect(calls.find(([n]) => n === "extcal_writeback_queue")?.[1]).toEqual({ entryId: "m", action: "delete", fields: [] });
  });

  it("recolours a whole series from the right-click menu", async () => {
    const { be, calls } = fake(handlers({ update_entry: () => ({}) }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.contextMenu(await screen.findByText("Sync"));
    const menu = await screen.findByRole("menu", { name: "Sync" });
    expect(within(menu).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Open", "Edit", "Default colour", "Delete"]);
    fireEvent.click(within(menu).getByLabelText("#1D9E75"));
    await waitFor(() => expect(calls.find(([n]) => n === "update_entry")?.[1]).toMatchObject({ id: "s", editScope: "all", input: expect.objectContaining({ colour: "#1D9E75", recurrenceRule: "FREQ=DAILY" }) }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("adds and removes tags from the right-click menu at once, and says when there are none", async () => {
    const tags = [
      { id: "t1", name: "Urgent", colour: "#D85A30" },
      { id: "t2", name: "Client", colour: "#1D9E75" },
    ];
    for (const [list, shown] of [
      [[], "No tags yet - add them from the calendar's Tags menu."],
      [tags, null],
    ] as const) {
      const { be, calls } = fake(handlers({ update_entry: () => ({}), list_tags: () => list, list_entries: () => [entry({ id: "s", type: "event", title: "Sync", startUnix: at(10), endUnix: at(11), tagIds: ["t2"], recurrenceRule: "FREQ=DAILY", masterId: "s", occurrenceUnix: at(10) })] }));
      const { unmount } = render(<CalendarScreen workspaceId={null} be={be} />);
      fireEvent.contextMenu(await screen.findByText("Sync"));
      const group = within(await screen.findByRole("menu", { name: "Sync" })).getByRole("group", { name: "Add / Remove Tag" });
      if (shown) {
        expect(group.textContent).toContain(shown);
        unmount();
        continue;
      }
      const box = (name: string) => within(group).getByRole("menuitemcheckbox", { name: new RegExp(name) });
      await waitFor(() => expect(box("Client").getAttribute("aria-checked")).toBe("true"));
      expect(box("Urgent").getAttribute("aria-checked")).toBe("false");
      fireEvent.click(box("Urgent"));
      await waitFor(() => expect(calls.filter(([n]) => n === "update_entry").length).toBe(1));
      expect(box("Urgent").getAttribute("aria-checked")).toBe("true");
      fireEvent.click(box("Client"));
      await waitFor(() => expect(calls.filter(([n]) => n === "update_entry").length).toBe(2));
      const updates = calls.filter(([n]) => n === "update_entry").map(([, a]) => a);
      expect(updates[0]).toMatchObject({ id: "s", editScope: "all", input: expect.objectContaining({ tagIds: ["t2", "t1"], recurrenceRule: "FREQ=DAILY" }) });
      expect(updates[1]).toMatchObject({ input: expect.objectContaining({ tagIds: ["t1"] }) });
      unmount();
    }
  });

  // Google and Outlook sync is there to link, never named as coming.
  it("names what comes with cloud and teams in the global view only", async () => {
    for (const [ws, shown] of [
      [null, true],
      ["W", false],
    ] as const) {
      const { be } = fake(handlers());
      const { unmount } = render(<CalendarScreen workspaceId={ws} be={be} />);
      await screen.findByText("Plan");
      const soon = screen.queryByRole("group", { name: "Coming with cloud / Teams" });
      expect(!!soon).toBe(shown);
      if (soon) expect([...soon.querySelectorAll(".cal-soon-item")].map((i) => i.textContent)).toEqual(["Team capacity planning Soon", "Gantt / timeline view Soon"]);
      unmount();
    }
  });

  it("files an entry under a project of its calendar, and marks it a milestone", async () => {
    const project = (id: string, name: string, workspaceId: string | null) => ({ id, name, workspaceId, colour: "#534AB7", archivedAt: null });
    const { be, calls } = fake(
      handlers({
        list_workspaces: () => [{ id: "W", name: "Acme" }],
        list_projects: () => [project("pw", "Website", "W"), project("pp", "Garden", null)],
        update_entry: () => ({}),
        list_entries: () => [entry({ id: "a", title: "Plan", plannedDate: dayKey(today), workspaceId: "W", projectId: "pw", statusId: "st" })],
      }),
    );
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("Plan"));
    const editor = await screen.findByTestId("entry-editor");
    const choice = within(editor).getByLabelText("Project") as HTMLSelectElement;
    await waitFor(() => expect([...choice.options].map((o) => o.textContent)).toEqual(["No project", "Website"]));
    expect(choice.value).toBe("pw");
    expect(within(editor).queryByTestId("project-elsewhere")).toBeNull();
    // Moved to the personal calendar, the project stays chosen but belongs elsewhere.
    fireEvent.change(within(editor).getByLabelText("Calendar"), { target: { value: "" } });
    expect(within(editor).getByTestId("project-elsewhere").textContent).toBe("Filed under another calendar - change the calendar above to keep it.");
    expect([...choice.options].map((o) => o.textContent)).toEqual(["No project", "Website", "Garden"]);
    fireEvent.change(within(editor).getByLabelText("Calendar"), { target: { value: "W" } });
    fireEvent.click(within(editor).getByLabelText("Mark as a project milestone"));
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect(calls.find(([n]) => n === "update_entry")?.[1].input).toMatchObject({ projectId: "pw", isMilestone: true, statusId: "st" }));

    // Another project clears the status; "No project" hides the milestone.
    fireEvent.click(await screen.findByText("Plan"));
    const again = await screen.findByTestId("entry-editor");
    fireEvent.change(within(again).getByLabelText("Calendar"), { target: { value: "" } });
    fireEvent.change(within(again).getByLabelText("Project"), { target: { value: "pp" } });
    fireEvent.click(within(again).getByText("Save"));
    await waitFor(() => expect(calls.filter(([n]) => n === "update_entry").pop()?.[1].input).toMatchObject({ projectId: "pp", statusId: null, workspaceId: null }));
    fireEvent.click(await screen.findByText("Plan"));
    const third = await screen.findByTestId("entry-editor");
    fireEvent.change(within(third).getByLabelText("Project"), { target: { value: "" } });
    expect(within(third).queryByLabelText("Mark as a project milestone")).toBeNull();
  });

  it("is read-only where the member may only read the workspace's calendar", async () => {
    const { be, calls } = fake(
      handlers({
        team_memberships: () => [{ workspaceId: "R", role: "member", permissions: { calendar: "read" }, memberCount: 2, pendingCount: 0 }],
      }),
    );
    const shell = { account: { accountId: "A", email: "a@x.io" }, openSettings: () => {} };
    render(
      <ShellContext.Provider value={shell as never}>
        <CalendarScreen workspaceId="R" be={be} />
      </ShellContext.Provider>,
    );
    await screen.findByText("Read-only");
    expect(screen.queryByRole("button", { name: "New" })).toBeNull();
    fireEvent.click(await screen.findByText("Plan"));
    const editor = await screen.findByTestId("entry-editor");
    expect(editor.textContent).toContain("Read-only access");
    expect(within(editor).queryByText("Save")).toBeNull();
    fireEvent.click(within(editor).getAllByText("Close").pop()!);
    fireEvent.contextMenu(screen.getByText("Sync"));
    expect(within(await screen.findByRole("menu")).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Open"]);
    fireEvent.click(document.querySelector(".cal-menu-backdrop")!);
    // The list's done circles show the state and offer no tick.
    fireEvent.click(screen.getByRole("button", { name: "list" }));
    await screen.findByTestId("list-view");
    expect(screen.queryAllByRole("button", { name: /^Mark (not )?done$/ })).toHaveLength(0);
    expect(calls.some(([n]) => n === "update_entry" || n === "delete_entry" || n === "complete_entry")).toBe(false);
  });

  it("shows each entry's tags in the list view, by their names, and none it doesn't carry", async () => {
    const { be } = fake(
      handlers({
        list_tags: () => [{ id: "t1", name: "Urgent", colour: "#E24B4A" }, { id: "t2", name: "Client \u202Ecod.exe", colour: "#378ADD" }, { id: "t3", name: "Unused", colour: "#1D9E75" }],
        list_entries: () => [
          entry({ id: "a", title: "Plan", plannedDate: dayKey(today), tagIds: ["t1", "t2"] }),
          entry({ id: "b", type: "event", title: "Sync", startUnix: at(10), endUnix: at(11) }),
          entry({ id: "c", title: "Gone", plannedDate: dayKey(today), tagIds: ["deleted-tag"] }),
        ],
      }),
    );
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Plan");
    fireEvent.click(screen.getByRole("button", { name: "list" }));
    const list = await screen.findByTestId("list-view");
    const row = (title: string) => within(list).getByText(title).closest(".cal-row") as HTMLElement;
    const tagsOf = (title: string) => [...row(title).querySelectorAll(".cal-list-tag")].map((t) => t.textContent);
    await waitFor(() => expect(tagsOf("Plan")).toEqual(["Urgent", "Client _cod.exe"]));
    expect(tagsOf("Sync")).toEqual([]);
    expect(tagsOf("Gone")).toEqual([]);
  });

  it("files a new entry under a calendar chosen in the editor, with its buffers", async () => {
    const { be, calls } = fake(handlers({ list_workspaces: () => [{ id: "W", name: "Acme" }], create_entry: () => ({}) }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Plan");
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Brief" } });
    fireEvent.change(within(editor).getByLabelText("Calendar"), { target: { value: "W" } });
    fireEvent.change(within(editor).getByLabelText("Buffer before"), { target: { value: "15" } });
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() =>
      expect(calls.find(([n]) => n === "create_entry")?.[1].input).toMatchObject({ title: "Brief", workspaceId: "W", bufferBeforeMinutes: 15 }),
    );
  });

  it("says inside the editor why a save failed, keeping what was typed, and a new editor starts clear", async () => {
    let refusal: string | null = "Error: This calendar is read-only for you.";
    const { be } = fake(
      handlers({
        create_entry: () => {
          if (refusal) throw refusal;
          return {};
        },
        update_entry: () => {
          throw "database is locked";
        },
      }),
    );
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Plan");
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Brief" } });
    fireEvent.click(within(editor).getByText("Save"));
    expect((await within(editor).findByRole("alert")).textContent).toBe("Couldn't save - This calendar is read-only for you.");
    expect(screen.getByTestId("entry-editor")).toBe(editor);
    expect((within(editor).getByLabelText("Title") as HTMLInputElement).value).toBe("Brief");
    refusal = null;
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect(screen.queryByTestId("entry-editor")).toBeNull());

    // An existing entry's failed save is told the same way; the next editor opens without it.
    fireEvent.click(await screen.findByText("Plan"));
    const edit = await screen.findByTestId("entry-editor");
    fireEvent.change(within(edit).getByLabelText("Title"), { target: { value: "Plan B" } });
    fireEvent.click(within(edit).getByText("Save"));
    expect((await within(edit).findByRole("alert")).textContent).toBe("Couldn't save - database is locked");
    expect((within(edit).getByLabelText("Title") as HTMLInputElement).value).toBe("Plan B");
    fireEvent.click(within(edit).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByTestId("entry-editor")).toBeNull());
    fireEvent.click(await screen.findByText("Plan"));
    expect(within(await screen.findByTestId("entry-editor")).queryByRole("alert")).toBeNull();
  });

  it("keeps the editor with what was typed when the server refuses the entry; saving again edits the same entry", async () => {
    const waiting: unknown[] = [];
    const refuse = (id: string) => waiting.splice(0, waiting.length, { collection: "calendar_entries", id, workspaceId: null, label: "Brief", reason: "no_access", words: "you no longer have access" });
    const { be, calls } = fake(
      handlers({
        create_entry: () => (refuse("n1"), { id: "n1" }),
        update_entry: (a) => (refuse(a.id as string), {}),
        sync_push: () => 1,
        sync_refused_list: () => waiting,
      }),
    );
    render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByText("Plan");
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Brief" } });
    fireEvent.click(within(editor).getByText("Save"));
    const told = "The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.";
    expect((await within(editor).findByRole("alert")).textContent).toBe(told);
    expect(screen.getByTestId("entry-editor")).toBe(editor);
    expect((within(editor).getByLabelText("Title") as HTMLInputElement).value).toBe("Brief");
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect(calls.filter(([n]) => n === "update_entry")).toHaveLength(1));
    expect(calls.filter(([n]) => n === "create_entry")).toHaveLength(1);
    expect(calls.find(([n]) => n === "update_entry")?.[1]).toMatchObject({ id: "n1", input: expect.objectContaining({ title: "Brief" }) });
    expect((await within(editor).findByRole("alert")).textContent).toBe(told);

    // The next editor opens without the old refusal; an existing entry's edit the server
    // refuses is told the same way.
    fireEvent.click(within(editor).getByText("Cancel"));
    fireEvent.click(await screen.findByText("Plan"));
    const edit = await screen.findByTestId("entry-editor");
    expect(within(edit).queryByRole("alert")).toBeNull();
    fireEvent.change(within(edit).getByLabelText("Title"), { target: { value: "Plan B" } });
    fireEvent.click(within(edit).getByText("Save"));
    expect((await within(edit).findByRole("alert")).textContent).toBe(told);
    expect((within(edit).getByLabelText("Title") as HTMLInputElement).value).toBe("Plan B");
  });

  it("keeps the editor of a whole series the server refuses", async () => {
    const waiting = [{ collection: "calendar_entries", id: "s", workspaceId: null, label: "Sync", reason: "no_access", words: "you no longer have access" }];
    const { be } = fake(handlers({ update_entry: () => ({}), sync_push: () => 1, sync_refused_list: () => waiting }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("Sync"));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Weekly sync" } });
    fireEvent.click(within(editor).getByText("Save"));
    fireEvent.click(within(await screen.findByTestId("scope-dialog")).getByText("All events"));
    expect((await within(editor).findByRole("alert")).textContent).toMatch(/^The server refused it: you no longer have access\./);
    expect((within(editor).getByLabelText("Title") as HTMLInputElement).value).toBe("Weekly sync");
  });

  // A pull brings the other computer's change of the entry while its editor is open here.
  it.each([
    ["an entry: notes changed there, title here", "Plan", null, { notes: "A's notes" }, "Title", "Plan B", { id: "a", input: expect.objectContaining({ title: "Plan B", notes: "A's notes" }) }],
    ["an entry: title changed there, notes here", "Plan", null, { title: "Their plan" }, "Notes", "My notes", { id: "a", input: expect.objectContaining({ title: "Their plan", notes: "My notes" }) }],
    ["all events of a series", "Sync", "All events", { notes: "A's agenda", colour: "#1D9E75" }, "Title", "Weekly sync",
      { id: "s", editScope: "all", input: expect.objectContaining({ title: "Weekly sync", notes: "A's agenda", colour: "#1D9E75", recurrenceRule: "FREQ=DAILY" }) }],
  ] as const)("saves only what was changed in the editor over %s as it is now", async (_, shown, scope, there, field, typed, sent) => {
    let held = handlers().list_entries!({}) as ReturnType<typeof entry>[];
    const { be, calls } = fake(handlers({ list_entries: () => held, update_entry: () => ({}) }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText(shown));
    const editor = await screen.findByTestId("entry-editor");
    held = held.map((e) => (e.title === shown ? { ...e, ...there } : e));
    fireEvent.change(within(editor).getByLabelText(field), { target: { value: typed } });
    fireEvent.click(within(editor).getByText("Save"));
    if (scope) fireEvent.click(within(await screen.findByTestId("scope-dialog")).getByText(scope));
    await waitFor(() => expect(calls.find(([n]) => n === "update_entry")?.[1]).toMatchObject(sent));
  });

  it("keeps a workspace's sub-workspaces in view unless turned off for it", async () => {
    const { be, calls } = fake(
      handlers({
        list_workspaces: () => [
          { id: "P", name: "Parent" },
          { id: "C", name: "Child", parentId: "P" },
          { id: "X", name: "Gone", parentId: "P", archivedAt: "2024-01-01" },
        ],
        account_pref_get: ({ key }) => (key === "cal_rollup_P" ? "0" : null),
        account_pref_set: () => null,
      }),
    );
    render(<CalendarScreen workspaceId="P" be={be} />);
    fireEvent.click(await screen.findByText("This Workspace only"));
    await screen.findByText("+ 1 sub");
    expect(calls.find(([n]) => n === "account_pref_set")?.[1]).toEqual({ key: "cal_rollup_P", value: "1" });
    expect(calls.filter(([n]) => n === "list_entries").pop()?.[1]).toMatchObject({ workspaceId: "P", includeSubs: true });
  });
});

describe("the home's invitation strip", () => {
  it("lists the invitations and answers one", async () => {
    const { be, calls } = fake({
      list_invites: () => [{ id: "i", title: "Offsite", startUnix: null, allDay: true, away: false, workspaceId: null, createdBy: "B" }],
      respond_invite: () => null,
    });
    render(<HomeInvites be={be} />);
    fireEvent.click(await screen.findByText("Accept"));
    await waitFor(() => expect(screen.queryByTestId("home-invites")).toBeNull());
    expect(calls.find(([n]) => n === "respond_invite")?.[1]).toEqual({ id: "i", accept: true });
  });
});

// The open calendar's "today" moves at local midnight, not at the next time something else
// draws it again. The clock is set a moment before midnight and runs on from there.
describe("today after local midnight", () => {
  const cases: Array<[string, Date, string]> = [
    ["mid-month", new Date(2026, 2, 11, 23, 59, 59, 200), "2026-03-12"],
    ["into the next month", new Date(2026, 2, 31, 23, 59, 59, 200), "2026-04-01"],
    ["into the next year", new Date(2026, 11, 31, 23, 59, 59, 200), "2027-01-01"],
  ];
  afterEach(() => vi.useRealTimers());
  it.each(cases)("%s", async (_, at, next) => {
    vi.useFakeTimers({ toFake: ["Date"], shouldAdvanceTime: true });
    vi.setSystemTime(at);
    const { be } = fakeBackend({ list_entries: () => [], list_due_entries: () => [], list_invites: () => [] });
    const { container } = render(<CalendarScreen workspaceId={null} be={be} />);
    await screen.findByTestId("month-view");
    expect(container.querySelector(".is-today")?.getAttribute("data-day")).toBe(dayKey(at));
    await waitFor(() => expect(container.querySelector(".is-today")?.getAttribute("data-day")).toBe(next), { timeout: 5000 });
  });
});

