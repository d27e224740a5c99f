import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { fakeBackend, fail, type Handler } from "../account/testing";
import { entry } from "../../model/calendar/testEntry";
import { Board, CARD_OPEN_DELAY_MS } from "./Board";
import { ProjectsPanel } from "./ProjectsPanel";
import { ProjectsView } from "./ProjectsView";
import { TagsDialog } from "./TagsDialog";
import type { BoardStatus, Project, ProjectBoard } from "../../model/projects/logic";
// The router draws the calendar's entry editor a card opens.
import { drawCalendarParts } from "../../app/router";

beforeAll(() => drawCalendarParts());

afterEach(cleanup);

const project = (over: Partial<Project> = {}): Project => ({
  id: "p", workspaceId: "W", name: "Site", description: null, colour: "#534AB7", leadUserId: "lead-1", startDate: "2025-01-02", dueDate: null,
  status: "active", priority: 2, billingType: "fixed_fee", feeAmount: 250, budgetAmount: null, currency: null, sortOrder: 0, archived: false, ...over,
});
const status = (id: string, name: string, sortOrder: number): BoardStatus => ({ id, projectId: "p", name, sortOrder, isDone: false });

describe("the board", () => {
  const board = (): ProjectBoard => ({
    project: project(),
    statuses: [status("a", "To do", 0), status("b", "Doing", 1)],
    cards: [entry({ id: "c1", title: "Logo", statusId: "a" }), entry({ id: "c2", title: "Orphan", statusId: "gone" })],
  });
  const handlers = (extra: Record<string, Handler> = {}): Record<string, Handler> => ({ list_board: board, delete_status: () => null, ...extra });

  it("files a card of a deleted column under the first, and will not delete a column that shows cards", async () => {
    const { be, names } = fakeBackend(handlers());
    render(<Board projectId="p" be={be} />);
    const first = await screen.findByText("To do");
    const col = first.closest("[data-column-id]") as HTMLElement;
    expect(within(col).getByText("Orphan")).toBeTruthy();
    expect(within(col).getByText("2")).toBeTruthy();
    fireEvent.click(within(col).getByRole("button", { name: "Delete column" }));
    await screen.findByText("Move or delete this column's cards first.");
    expect(names()).not.toContain("delete_status");
  });

  it("counts only the cards the search lets through, so a filtered-out column can go", async () => {
    const { be, calls } = fakeBackend(handlers());
    render(<Board projectId="p" be={be} />);
    await screen.findByText("To do");
    fireEvent.change(screen.getByLabelText("Search cards & notes"), { target: { value: "nothing like it" } });
    await screen.findByRole("button", { name: "Clear (2 hidden)" });
    const col = screen.getByText("To do").closest("[data-column-id]") as HTMLElement;
    fireEvent.click(within(col).getByRole("button", { name: "Delete column" }));
    await waitFor(() => expect(calls).toContainEqual(["delete_status", { id: "a", reassignTo: null }]));
  });

  it("is read-only for a member with read access: no adding, deleting or ticking", async () => {
    const { be, names } = fakeBackend(handlers({ team_memberships: () => [{ workspaceId: "W", role: "member", permissions: { projects: "read" } }], complete_entry: () => null }));
    render(<Board projectId="p" be={be} />);
    await screen.findByText("Read-only");
    expect(screen.queryByRole("button", { name: "Add task" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete column" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Column" })).toBeNull();
    expect(screen.queryAllByRole("button", { name: "Mark done" })).toHaveLength(0);
    fireEvent.doubleClick(screen.getByText("To do"));
    expect(screen.queryByText("Rename column")).toBeNull();
    expect(names()).not.toContain("complete_entry");
  });

  it("shows a card's tags and opens it on one click, never after a drag or from its own buttons", async () => {
    const opened: string[] = [];
    const { be } = fakeBackend(handlers({
      list_board: () => ({ ...board(), cards: [entry({ id: "c1", title: "Logo", statusId: "a", tagIds: ["t1", "gone", "t2"] })] }),
      list_tags: () => [{ id: "t1", name: "Urgent", colour: "#e2445c" }, { id: "t2", name: "Design", colour: "#579bfc" }],
      complete_entry: () => null,
    }));
    render(<Board projectId="p" be={be} onOpenCard={(c) => opened.push(c.id)} />);
    const card = (await screen.findByText("Logo")).closest("[data-card]") as HTMLElement;
    await waitFor(() => expect(Array.from(within(card).getByTestId("card-tags").children).map((t) => t.textContent)).toEqual(["Urgent", "Design"]));
    vi.useFakeTimers();
    try {
      const wait = () => act(() => void vi.advanceTimersByTime(CARD_OPEN_DELAY_MS));
      // A drag past the threshold, and the click its release makes.
      document.elementFromPoint = () => null;
      fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(card, { clientX: 30, clientY: 10 });
      fireEvent.pointerUp(card, { clientX: 30, clientY: 10 });
      fireEvent.click(card, { detail: 1 });
      wait();
      fireEvent.click(within(card).getByRole("button", { name: "Mark done" }), { detail: 1 });
      wait();
      expect(opened).toEqual([]);
      // A press that stays within the threshold is a click.
      fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(card, { clientX: 12, clientY: 11 });
      fireEvent.pointerUp(card, { clientX: 12, clientY: 11 });
      fireEvent.click(card, { detail: 1 });
      expect(opened).toEqual([]);
      wait();
      expect(opened).toEqual(["c1"]);
      // A double click opens it once, at its second click.
      fireEvent.click(card, { detail: 1 });
      fireEvent.click(card, { detail: 2 });
      fireEvent.doubleClick(card, { detail: 2 });
      expect(opened).toEqual(["c1", "c1"]);
      wait();
      expect(opened).toEqual(["c1", "c1"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the loading text, then no columns when the first read fails", async () => {
    const { be } = fakeBackend({ list_board: fail("Query returned no rows") });
    render(<Board projectId="p" be={be} />);
    await screen.findByText("No columns. Add one to start.");
  });
});

describe("the projects panel", () => {
  it("shows a 250 fee in GBP as £2.5 and saves it back unchanged with its lead and currency", async () => {
    const { be, calls } = fakeBackend({
      list_projects: () => [project()],
      get_billing_settings: () => ({ currency: "GBP" }),
      update_project: () => null,
    });
    render(<ProjectsPanel workspaceId="W" global={false} workspaces={[{ id: "W", name: "Acme" }]} onClose={() => {}} be={be} />);
    await screen.findByText("Fixed fee · £2.5");
    fireEvent.click(screen.getByRole("button", { name: "Edit project" }));
    const form = await screen.findByTestId("project-form");
    expect((within(form).getByPlaceholderText("0") as HTMLInputElement).value).toBe("2.5");
    fireEvent.click(within(form).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(calls.some(([n]) => n === "update_project")).toBe(true));
    const input = calls.find(([n]) => n === "update_project")![1].input as Record<string, unknown>;
    expect(input).toMatchObject({ feeAmount: 250, budgetAmount: null, leadUserId: "lead-1", currency: null, workspaceId: "W", startDate: "2025-01-02" });
    expect(input).not.toHaveProperty("priority");
  });

  it("keeps the form open with the error text, without its prefix", async () => {
    const { be } = fakeBackend({ list_projects: () => [], create_project: fail("Error: Project name is required") });
    render(<ProjectsPanel workspaceId={null} global workspaces={[]} onClose={() => {}} be={be} />);
    fireEvent.click(await screen.findByRole("button", { name: "Create your first project" }));
    const form = await screen.findByTestId("project-form");
    fireEvent.change(within(form).getByPlaceholderText("e.g. ACME website rebuild"), { target: { value: "X" } });
    fireEvent.click(within(form).getByRole("button", { name: "Create project" }));
    await within(form).findByText("Couldn't save the project: Project name is required");
  });

  it("keeps a new project's form with what was typed when the server refuses it; saving again edits the same project", async () => {
    const waiting: unknown[] = [];
    const refuse = (id: string) => waiting.splice(0, waiting.length, { collection: "calendar_projects", id, workspaceId: null, label: "X", reason: "no_access", words: "you no longer have access" });
    const onClose = vi.fn();
    const { be, calls } = fakeBackend({
      list_projects: () => [],
      create_project: () => (refuse("p9"), project({ id: "p9", name: "X" })),
      update_project: (a) => (refuse(a.id as string), null),
      sync_push: () => 1,
      sync_refused_list: () => waiting,
    });
    render(<ProjectsPanel workspaceId={null} global workspaces={[]} onClose={onClose} be={be} />);
    fireEvent.click(await screen.findByRole("button", { name: "Create your first project" }));
    const form = await screen.findByTestId("project-form");
    fireEvent.change(within(form).getByPlaceholderText("e.g. ACME website rebuild"), { target: { value: "X" } });
    fireEvent.click(within(form).getByRole("button", { name: "Create project" }));
    const told = "The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.";
    await within(form).findByText(told);
    expect(screen.getByTestId("project-form")).toBe(form);
    expect((within(form).getByPlaceholderText("e.g. ACME website rebuild") as HTMLInputElement).value).toBe("X");
    fireEvent.click(within(form).getByRole("button", { name: "Create project" }));
    await waitFor(() => expect(calls.filter(([n]) => n === "update_project")).toHaveLength(1));
    expect(calls.filter(([n]) => n === "create_project")).toHaveLength(1);
    expect(calls.find(([n]) => n === "update_project")![1]).toMatchObject({ id: "p9", input: expect.objectContaining({ name: "X" }) });
    await within(form).findByText(told);
  });

  it("closes on Escape, but an Escape that a form or line above it answers leaves it open", async () => {
    const { be } = fakeBackend({ list_projects: () => [] });
    const onClose = vi.fn();
    render(<ProjectsPanel workspaceId={null} global workspaces={[]} onClose={onClose} be={be} />);
    fireEvent.click(await screen.findByRole("button", { name: "Create your first project" }));
    const form = await screen.findByTestId("project-form");
    fireEvent.keyDown(within(form).getByPlaceholderText("e.g. ACME website rebuild"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("project-form")).toBeNull());
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers a member who may only read the workspace's projects no change to them", async () => {
    const { be } = fakeBackend({
      list_projects: () => [project(), project({ id: "q", name: "Old", archived: true })],
      team_memberships: () => [{ workspaceId: "W", role: "member", permissions: { projects: "read" } }],
    });
    render(<ProjectsPanel workspaceId="W" global={false} workspaces={[{ id: "W", name: "Acme" }]} onClose={() => {}} be={be} />);
    await screen.findByText("Site");
    await waitFor(() => expect(screen.queryByRole("button", { name: "Edit project" })).toBeNull());
    expect(screen.queryByRole("button", { name: "New project" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Archive (keeps the project, hides it from active)" })).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /archived/ }));
    await screen.findByText("Old");
    expect(screen.queryByRole("button", { name: "Restore to active" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete permanently" })).toBeNull();
    expect(screen.getByRole("button", { name: "Board" })).toBeTruthy();
  });
  it("lists archived projects with restore and delete, and a personal project's row begins with Personal", async () => {
    const { be } = fakeBackend({ list_projects: () => [project({ id: "q", workspaceId: null, archived: true, billingType: "retainer" })] });
    render(<ProjectsPanel workspaceId={null} global workspaces={[]} onClose={() => {}} be={be} />);
    await screen.findByText("No projects yet");
    fireEvent.click(screen.getByRole("tab", { name: /archived/ }));
    await screen.findByText("Personal · Retainer");
    expect(screen.getByRole("button", { name: "Restore to active" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Delete permanently" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Archive (keeps the project, hides it from active)" })).toBeNull();
  });
});

describe("the tags dialog", () => {
  it("keeps a new tag's name when the server refuses it, and adding again renames the same tag", async () => {
    const waiting: unknown[] = [];
    const refuse = (id: string) => waiting.splice(0, waiting.length, { collection: "tags", id, workspaceId: null, label: "Urgent", reason: "not_authorized", words: "you are not allowed to make it" });
    const { be, calls } = fakeBackend({
      list_tags: () => [],
      create_tag: () => (refuse("g1"), { id: "g1", name: "Urgent", colour: "#534AB7" }),
      update_tag: (a) => (refuse(a.id as string), null),
      sync_push: () => 1,
      sync_refused_list: () => waiting,
    });
    render(<TagsDialog open onClose={() => {}} be={be} />);
    const field = await screen.findByLabelText("New tag name");
    fireEvent.change(field, { target: { value: "Urgent" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The server refused it: you are not allowed to make it. It is saved on this computer and waits in Settings › Kept changes.");
    expect((field as HTMLInputElement).value).toBe("Urgent");
    fireEvent.change(field, { target: { value: "Urgent!" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(calls.filter(([n]) => n === "update_tag")).toHaveLength(1));
    expect(calls.filter(([n]) => n === "create_tag")).toHaveLength(1);
    expect(calls.find(([n]) => n === "update_tag")![1]).toMatchObject({ id: "g1", name: "Urgent!" });
  });

  it("keeps a renamed tag's row open with the typed name when the server refuses the rename", async () => {
    const waiting = [{ collection: "tags", id: "g2", workspaceId: null, label: "Draft", reason: "not_authorized", words: "you are not allowed to make it" }];
    const { be } = fakeBackend({
      list_tags: () => [{ id: "g2", name: "Draft", colour: "#534AB7" }],
      update_tag: () => null,
      sync_push: () => 1,
      sync_refused_list: () => waiting,
    });
    render(<TagsDialog open onClose={() => {}} be={be} />);
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByLabelText("Tag name"), { target: { value: "Final" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The server refused it: you are not allowed to make it. It is saved on this computer and waits in Settings › Kept changes.");
    expect((screen.getByLabelText("Tag name") as HTMLInputElement).value).toBe("Final");
  });
});

describe("where projects are reached", () => {
  it("adds Projects to the rail and to the toolbar unless the member has no projects access", async () => {
    const { railEntries } = await import("../../app/HomeRail");
    const { shownTools } = await import("../chrome/tools");
    const has = (n: string) => n === "list_projects" || n === "list_workspaces";
    expect(railEntries({ has, memberships: [] }).map((e) => e.key)).toEqual(["workspaces", "projects"]);
    const tools = (role: string | undefined, permissions: unknown, areas: Record<string, boolean> = {}) =>
      shownTools({ has, areas, role, permissions }).map((b) => b.key);
    expect(tools(undefined, null)).toEqual(["projects"]);
    expect(tools("member", { projects: "read" })).toEqual(["projects"]);
    expect(tools("member", { projects: "none" })).toEqual([]);
    expect(tools("admin", { projects: "none" })).toEqual(["projects"]);
    expect(tools(undefined, null, { projects: false })).toEqual([]);
  });
});

describe("the projects view", () => {
  const handlers = (extra: Record<string, Handler> = {}): Record<string, Handler> => ({
    list_workspaces: () => [{ id: "W", name: "Acme" }, { id: "K", name: "Kid", parentId: "W" }, { id: "O", name: "Other" }],
    list_projects: (a) => (a.workspaceId === "W" ? [project({ feeAmount: null })] : a.workspaceId === "K" ? [project({ id: "k", name: "Child", workspaceId: "K", billingType: "hourly" })] : [project({ id: "o", name: "Elsewhere", workspaceId: "O" })]),
    project_summaries: (a) => (a.workspaceId === "W" ? [{ projectId: "p", total: 3, done: 1, overdue: 1, estCostMinor: 0, estBillMinor: 0 }] : []),
    create_project: () => project(),
    ...extra,
  });

  it("locked to a workspace shows it and its children, rows with tasks, no budget and duplicates", async () => {
    const { be, calls } = fakeBackend(handlers());
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    const row = await screen.findByText("Site");
    expect(screen.getByText("Child")).toBeTruthy();
    expect(screen.queryByText("Elsewhere")).toBeNull();
    expect(screen.getAllByText("No budget")).toHaveLength(2);
    const tr = row.closest("tr") as HTMLElement;
    expect(within(tr).getByTestId("tasks-cell").textContent).toBe("1/3 · 1 late");
    expect(calls.some(([n, a]) => n === "list_time_entries" || (n === "project_summaries" && a.workspaceId === "O"))).toBe(false);
  });

  it("searches cards after a pause and opens the board with the query", async () => {
    const { be, calls } = fakeBackend(
      handlers({
        list_board: (a) => ({
          project: project(),
          statuses: [status("a", "To do", 0)],
          cards: a.projectId === "k" ? [entry({ id: "x", title: "Logo refresh", statusId: "a" })] : [entry({ id: "y", title: "Other", notes: "nothing", statusId: "a" })],
        }),
      }),
    );
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    await screen.findByText("Child");
    fireEvent.change(screen.getByLabelText("Search projects, cards & notes"), { target: { value: "  LOGO " } });
    await screen.findByText("1 matching card");
    await waitFor(() => expect(screen.queryByText("Site")).toBeNull());
    expect(calls.filter(([n]) => n === "list_board")).toHaveLength(2);
    fireEvent.click(screen.getByText("Child"));
    await waitFor(() => expect((screen.getByLabelText("Search cards & notes") as HTMLInputElement).value).toBe("logo"));
  });

  it("values time logged on a project with the timesheet's own rules, from the backend's real answers", async () => {
    // As `list_time_entries`, `get_billing_settings` and `resolve_rate` answer them.
    const row = (id: string, categoryId: string, categoryName: string, chargeable: boolean, durationSeconds: number, projectId: string | null) => ({
      id, categoryId, categoryName, chargeable, startedAtUnix: 1_750_000_000, durationSeconds, closed: true, note: null, account: null, invoiceId: null, projectId,
    });
    const { be, calls } = fakeBackend(
      handlers({
        list_time_entries: (a) =>
          a.workspaceId === "W" ? [row("e1", "dev", "Development", true, 5400, "p"), row("e2", "adm", "Admin", false, 1800, "p"), row("e3", "dev", "Development", true, 3600, null)] : [],
        get_billing_settings: () => ({ retainerMinor: null, incrementMinutes: 60, billingMode: "start", currency: "EUR", periodStart: "first-of-month", retainerBurnPct: null }),
        resolve_rate: (a) => (a.categoryId === "dev" ? { costRate: 40, billRate: 100 } : { costRate: 20, billRate: null }),
      }),
    );
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    fireEvent.click(await screen.findByText("Site"));
    fireEvent.click(await screen.findByRole("tab", { name: /overview/i }));
    const overview = await screen.findByTestId("project-overview");
    const dev = within(overview).getByText(/Development/).closest("tr") as HTMLElement;
    // 1.5 h at 40 costs 60; billed in whole hours, 2 h at 100 is 200.
    expect([...dev.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["Development ", "1.5", "€60", "€200", "€140"]);
    const admin = within(overview).getByText(/Admin/).closest("tr") as HTMLElement;
    expect([...admin.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["Admin (non-chg)", "0.5", "€10", "€0", "-€10"]);
    const asked = calls.find(([n, a]) => n === "list_time_entries" && a.workspaceId === "W")![1];
    expect(Object.keys(asked).sort()).toEqual(["endUnix", "startUnix", "workspaceId"]);
    expect(calls.map(([n]) => n)).not.toContain("rates_for_time_entries");
    expect(calls.map(([n]) => n)).not.toContain("time_summary_by_category");
  });

  it("offers a member who may only read the projects no change to them", async () => {
    const { be, names } = fakeBackend(
      handlers({
        team_memberships: () => [{ workspaceId: "W", role: "member", permissions: { projects: "read" } }],
        list_board: () => ({ project: project(), statuses: [status("a", "To do", 0)], cards: [entry({ id: "c1", title: "Logo", statusId: "a" })] }),
      }),
    );
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    const site = (await screen.findByText("Site")).closest("tr") as HTMLElement;
    await waitFor(() => expect(within(site).queryByRole("button", { name: "Project actions" })).toBeNull());
    expect(screen.queryByRole("button", { name: "New Project" })).toBeNull();
    // A workspace the member may change keeps its menu.
    const child = screen.getByText("Child").closest("tr") as HTMLElement;
    expect(within(child).getByRole("button", { name: "Project actions" })).toBeTruthy();
    fireEvent.click(within(site).getByText("Site"));
    await screen.findByTestId("project-page");
    for (const label of ["Mark completed", "Edit", "Duplicate", "Delete"]) expect(screen.queryByRole("button", { name: label })).toBeNull();
    fireEvent.doubleClick(await screen.findByText("Logo"));
    const editor = await screen.findByTestId("entry-editor");
    expect(editor.textContent).toContain("Read-only access");
    expect(names().filter((n) => /^(archive|create|delete|update)_project$|^complete_entry$/.test(n))).toEqual([]);
  });

  it("keeps a task's editor with what was typed when the server refuses it; saving again edits the same task", async () => {
    const waiting: unknown[] = [];
    const refuse = (id: string) => waiting.splice(0, waiting.length, { collection: "calendar_entries", id, workspaceId: "W", label: "Logo", reason: "no_access", words: "you no longer have access" });
    const { be, calls } = fakeBackend(
      handlers({
        list_board: () => ({ project: project(), statuses: [status("a", "To do", 0)], cards: [] }),
        create_entry: () => (refuse("t1"), { id: "t1" }),
        update_entry: (a) => (refuse(a.id as string), {}),
        sync_push: () => 1,
        sync_refused_list: () => waiting,
      }),
    );
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    fireEvent.click(await screen.findByText("Site"));
    fireEvent.click(await screen.findByText("Add task"));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Logo" } });
    fireEvent.click(within(editor).getByText("Save"));
    const told = "The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.";
    expect((await within(editor).findByRole("alert")).textContent).toBe(told);
    expect(screen.getByTestId("entry-editor")).toBe(editor);
    expect((within(editor).getByLabelText("Title") as HTMLInputElement).value).toBe("Logo");
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect(calls.filter(([n]) => n === "update_entry")).toHaveLength(1));
    expect(calls.filter(([n]) => n === "create_entry")).toHaveLength(1);
    expect(calls.find(([n]) => n === "update_entry")![1]).toMatchObject({ id: "t1", input: expect.objectContaining({ title: "Logo", projectId: "p" }) });
  });

  it("saves only what was changed in a task's editor over the task as it is now", async () => {
    // The board as this computer holds it; a pull changes the card under the open editor.
    let card = entry({ id: "c1", title: "Logo", notes: "old notes", statusId: "a", projectId: "p", workspaceId: "W", plannedDate: "2026-03-02" });
    const { be, calls } = fakeBackend(
      handlers({ list_board: () => ({ project: project(), statuses: [status("a", "To do", 0)], cards: [card] }), update_entry: () => ({}) }),
    );
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    fireEvent.click(await screen.findByText("Site"));
    fireEvent.doubleClick(await screen.findByText("Logo"));
    const editor = await screen.findByTestId("entry-editor");
    card = { ...card, notes: "the other computer's notes", priority: 3 };
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Logo, round 2" } });
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() =>
      expect(calls.find(([n]) => n === "update_entry")?.[1]).toMatchObject({ id: "c1", input: expect.objectContaining({ title: "Logo, round 2", notes: "the other computer's notes", priority: 3 }) }),
    );
  });

  it("says why Mark completed was refused and plays no fireworks", async () => {
    const { be } = fakeBackend(handlers({ archive_project: fail("Error: You have read-only access to this workspace's projects.") }));
    render(<ProjectsView lockedWorkspace="W" be={be} />);
    fireEvent.click(await screen.findByText("Site"));
    fireEvent.click(await screen.findByRole("button", { name: "Mark completed" }));
    await screen.findByText("You have read-only access to this workspace's projects.");
    expect(screen.queryByTestId("fireworks")).toBeNull();
  });
});
