import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { fileNoon, screenshotDir, startBrowser, patience } from "./harness.mjs";
import { openWorld, testWorld } from "./world.mjs";

// The calendar as a new user finds it: opened from the home rail, a task added in the day
// view, a weekly event made in the editor, one occurrence changed, the series ended from a
// later one, a task ticked in the list, the due panel; light and dark pictures. The program
// and its pages live on the file's one day, so a run across midnight stays on it.
const world = openWorld("one", { clockAt: fileNoon });
const today = new Date(fileNoon);
let page;
let ws;

before(async () => {
  await world.ready;
  const made = await world.harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
});

const shoot = (name, p = page) => p.screenshot({ path: join(screenshotDir, `${name}.png`) });
const pad = (n) => String(n).padStart(2, "0");
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const list = async (from, days) => {
  const start = new Date(from.getFullYear(), from.getMonth(), from.getDate());
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + days);
  const r = await world.harness.invoke("list_entries", {
    startUnix: Math.floor(start / 1000), endUnix: Math.floor(end / 1000),
    startDate: dayKey(start), endDate: dayKey(new Date(end - 86400000)),
  });
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const view = (name) => page.getByRole("group", { name: "View" }).getByRole("button", { name, exact: true });

test("open Calendar from home, add a task in the day view and see it in the month", async () => {
  await page.locator('[data-rail="calendar"]').click();
  await page.getByTestId("calendar-screen").waitFor({ timeout: patience });
  await page.getByText("All calendars").waitFor();
  await view("day").click();
  await page.getByTestId("day-view").waitFor();
  await page.getByText("Nothing planned. Add a task or drag one onto the grid to time-block it.").waitFor();
  await page.getByLabel("+ Add a task for this day").fill("Write the report");
  await page.getByLabel("+ Add a task for this day").press("Enter");
  await page.getByTestId("day-tasks").getByText("Write the report").waitFor();
  await shoot("calendar-day-light");
  await view("month").click();
  await page.getByTestId("month-view").locator(`[data-day="${dayKey(today)}"]`).getByText("Write the report").waitFor();
  // A reminder shows at its time.
  const made = await world.harness.invoke("create_entry", {
    input: { type: "reminder", title: "Call the bank", plannedDate: dayKey(today), dueUnix: Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate(), 14, 30) / 1000) },
  });
  assert.equal(made.ok, true, made.error);
  const reminder = page.getByTestId("month-view").locator('[data-entry="Call the bank"]');
  await reminder.waitFor({ timeout: patience });
  assert.equal(await reminder.locator(".cal-time").textContent(), "14:30");
  await shoot("calendar-month-reminder-light");
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("calendar-month-reminder-dark");
  await page.emulateMedia({ colorScheme: "light" });
  const removed = await world.harness.invoke("delete_entry", { id: made.value.id });
  assert.equal(removed.ok, true, removed.error);
  await reminder.waitFor({ state: "detached", timeout: patience });
  // The view is kept across a reload.
  await view("week").click();
  await page.reload();
  await page.getByTestId("week-view").waitFor({ timeout: patience });
});

test("make a weekly event, change one occurrence and end the series from a later one", async () => {
  await view("week").click();
  await page.getByRole("button", { name: "New", exact: true }).click();
  const editor = page.getByTestId("entry-editor");
  await editor.getByRole("button", { name: "Event", exact: true }).click();
  await editor.getByLabel("Title", { exact: true }).fill("Standup");
  await editor.getByLabel("Start", { exact: true }).fill("10:00");
  await editor.getByLabel("End", { exact: true }).fill("10:30");
  await editor.getByLabel("Repeats").selectOption("weekly");
  await editor.getByTestId("repeat-summary").waitFor();
  await shoot("calendar-editor-light");
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
  await page.getByTestId("week-view").getByText("Standup").first().waitFor();
  await shoot("calendar-week-light");

  let entries = (await list(today, 35)).filter((e) => e.title === "Standup");
  assert.equal(entries.length, 5);
  assert.ok(entries.every((e) => e.masterId === entries[0].id));
  assert.match(entries[0].recurrenceRule, /^FREQ=WEEKLY;BYDAY=[A-Z]{2}$/);

  // Next week's occurrence gets a title of its own: "This event".
  await page.getByRole("button", { name: "Next", exact: true }).click();
  await page.getByTestId("week-view").getByText("Standup").first().click();
  await editor.getByLabel("Title", { exact: true }).fill("Standup (moved)");
  await editor.getByRole("button", { name: "Save" }).click();
  const scope = page.getByTestId("scope-dialog");
  await scope.getByText("Save changes to which events?").waitFor();
  await shoot("calendar-scope-light");
  await scope.getByRole("button", { name: "This event" }).click();
  await page.getByTestId("week-view").getByText("Standup (moved)").waitFor();
  entries = (await list(today, 35)).filter((e) => e.title.startsWith("Standup"));
  assert.deepEqual(entries.map((e) => e.title), ["Standup", "Standup (moved)", "Standup", "Standup", "Standup"]);

  // Two weeks on: delete this and following.
  await page.getByRole("button", { name: "Next", exact: true }).click();
  await page.getByTestId("week-view").getByText("Standup").first().click();
  await editor.getByRole("button", { name: "Delete" }).click();
  await scope.getByText("Delete which events?").waitFor();
  await scope.getByRole("button", { name: "This and following events" }).click();
  await page.getByTestId("week-view").getByText("Standup").waitFor({ state: "detached" });
  entries = (await list(today, 35)).filter((e) => e.title.startsWith("Standup"));
  assert.deepEqual(entries.map((e) => e.title), ["Standup", "Standup (moved)"]);
});

test("dragging an occurrence to another time asks which events and moves only this one", async () => {
  await page.getByRole("button", { name: "Today", exact: true }).click();
  await view("week").click();
  const grid = page.getByTestId("week-view");
  const block = grid.locator(".cal-block", { hasText: "Standup" }).first();
  await block.waitFor();
  const column = grid.locator(`.cal-column[data-day="${dayKey(today)}"]`);
  // 14:00 in the grid: 44 pixels an hour.
  await block.dragTo(column, { targetPosition: { x: 20, y: 14 * 44 + 10 } });
  const scope = page.getByTestId("scope-dialog");
  await scope.getByText("Move which events?").waitFor();
  await shoot("calendar-move-scope-light");
  await scope.getByRole("button", { name: "This event" }).click();
  await grid.locator(".cal-block", { hasText: "14:00 Standup" }).waitFor();
  const moved = (await list(today, 1)).filter((e) => e.title === "Standup");
  assert.equal(moved.length, 1);
  assert.equal(new Date(moved[0].startUnix * 1000).getHours(), 14);
  assert.equal(new Date(moved[0].occurrenceUnix * 1000).getHours(), 10);
});

test("tick a task in the list, clear a due one and see both themes", async () => {
  const hourAgo = Math.floor(fileNoon / 1000) - 3600;
  const due = await world.harness.invoke("create_entry", { input: { type: "task", title: "Pay the invoice", workspaceId: ws, dueUnix: hourAgo } });
  assert.equal(due.ok, true, due.error);
  await page.getByRole("button", { name: "Today", exact: true }).click();
  await view("list").click();
  const listView = page.getByTestId("list-view");
  await listView.getByText("Write the report").waitFor();
  await listView.locator(".cal-row", { hasText: "Write the report" }).getByRole("button", { name: "Mark done" }).click();
  await listView.locator(".cal-row", { hasText: "Write the report" }).getByRole("button", { name: "Mark not done" }).waitFor();
  const panel = page.getByTestId("due-panel");
  await panel.getByText("1 item is due or overdue - review and clear").click();
  await panel.getByText("Pay the invoice").waitFor();
  await shoot("calendar-list-due-light");
  const counts = await world.harness.invoke("calendar_due_counts");
  assert.deepEqual(counts.value, [{ workspaceId: ws, count: 1 }]);
  await panel.getByRole("button", { name: "Done" }).click();
  await panel.waitFor({ state: "detached" });

  const dark = await startBrowser(world.harness, { colorScheme: "dark" });
  try {
    await dark.page.goto(`${world.harness.url}/#/calendar`);
    await dark.page.getByTestId("calendar-screen").waitFor({ timeout: patience });
    for (const v of ["month", "week", "day", "list"]) {
      await dark.page.getByRole("group", { name: "View" }).getByRole("button", { name: v, exact: true }).click();
      await shoot(`calendar-${v}-dark`, dark.page);
    }
    await dark.page.getByRole("button", { name: "New", exact: true }).click();
    await dark.page.getByTestId("entry-editor").waitFor();
    await shoot("calendar-editor-dark", dark.page);
    assert.deepEqual(dark.errors, []);
  } finally {
    await dark.close();
  }
  assert.deepEqual(world.b.errors, []);
});

test("tags from the right-click menu, a project and its milestone in the editor, and what comes with Teams", async () => {
  const call = async (name, args = {}) => {
    const r = await world.harness.invoke(name, args);
    assert.equal(r.ok, true, `${name}: ${r.error}`);
    return r.value;
  };
  const tag = await call("create_tag", { name: "Client", colour: "#D85A30" });
  await call("create_tag", { name: "Deep work", colour: "#1D9E75" });
  const project = await call("create_project", { input: { name: "Website", workspaceId: ws } });
  const task = await call("create_entry", { input: { type: "task", title: "Draft the brief", workspaceId: ws, plannedDate: dayKey(today) } });
  await page.getByRole("button", { name: "Today", exact: true }).click();
  await view("month").click();
  await page.getByRole("group", { name: "Coming with cloud / Teams" }).getByText("Gantt / timeline view").waitFor();

  const chip = page.getByTestId("month-view").locator('[data-entry="Draft the brief"]').first();
  await chip.click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Draft the brief" });
  const tags = menu.getByRole("group", { name: "Add / Remove Tag" });
  await tags.getByRole("menuitemcheckbox", { name: /Client/ }).click();
  await tags.getByRole("menuitemcheckbox", { name: /Client/, checked: true }).waitFor();
  await shoot("calendar-tag-menu-light");
  await page.locator(".cal-menu-backdrop").click({ position: { x: 5, y: 5 } });
  const tagged = async () => (await list(today, 1)).find((e) => e.id === task.id);
  assert.deepEqual((await tagged()).tagIds, [tag.id]);

  await chip.click();
  const editor = page.getByTestId("entry-editor");
  await editor.getByLabel("Project").selectOption({ label: "Website" });
  await editor.getByLabel("Mark as a project milestone").check();
  await shoot("calendar-editor-project-light");
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
  const saved = await tagged();
  assert.equal(saved.projectId, project.id);
  assert.equal(saved.isMilestone, true);
  assert.deepEqual(saved.tagIds, [tag.id], "the editor keeps the menu's tag");

  const dark = await startBrowser(world.harness, { colorScheme: "dark" });
  try {
    await dark.page.goto(`${world.harness.url}/#/calendar`);
    await dark.page.getByTestId("calendar-screen").waitFor({ timeout: patience });
    await dark.page.getByRole("group", { name: "View" }).getByRole("button", { name: "month", exact: true }).click();
    const darkChip = dark.page.getByTestId("month-view").locator('[data-entry="Draft the brief"]').first();
    await darkChip.click({ button: "right" });
    await dark.page.getByRole("menu", { name: "Draft the brief" }).getByRole("menuitemcheckbox", { name: /Client/, checked: true }).waitFor();
    await shoot("calendar-tag-menu-dark", dark.page);
    await dark.page.locator(".cal-menu-backdrop").click({ position: { x: 5, y: 5 } });
    await darkChip.click();
    await dark.page.getByTestId("entry-editor").getByLabel("Mark as a project milestone", { exact: true }).waitFor();
    await shoot("calendar-editor-project-dark", dark.page);
    assert.deepEqual(dark.errors, []);
  } finally {
    await dark.close();
  }
});

test("a started task shows the time logged to its category as tracked", async () => {
  const call = async (name, args = {}) => {
    const r = await world.harness.invoke(name, args);
    assert.equal(r.ok, true, `${name}: ${r.error}`);
    return r.value;
  };
  const category = (await call("list_categories", { workspaceId: ws }))[0];
  assert.ok(category, "a category in the workspace");
  // Due an hour after the file's noon: today, in this month's list.
  const dueUnix = Math.floor(fileNoon / 1000) + 3600;
  const task = await call("create_entry", { input: { type: "task", title: "Log the hours", workspaceId: ws, categoryId: category.id, estimateMinutes: 60, dueUnix } });
  await call("start_task", { entryId: task.id });
  const started = (await list(today, 2)).find((e) => e.id === task.id);
  assert.ok(started?.startedAtUnix, "the task's start stored");
  await call("add_time_entry", { workspaceId: ws, categoryId: category.id, startedAtUnix: started.startedAtUnix, durationSeconds: 1500, note: "by hand" });
  assert.equal(await call("task_actual_minutes", { entryId: task.id }), 25);

  await view("list").click();
  const listView = page.getByTestId("list-view");
  await listView.locator(".cal-row", { hasText: "Log the hours" }).locator(".cal-row-title").click();
  const editor = page.getByTestId("entry-editor");
  assert.equal(await editor.getByTestId("tracked").textContent(), "Tracked 25m of 1h estimated");
  await editor.getByRole("button", { name: "Cancel" }).click();
  await editor.waitFor({ state: "detached" });
});

test("an event due in two minutes with a one-minute reminder alerts, and home says so", async (t) => {
  // A harness of its own on the manual clock: the reminder comes on the next pass after the
  // clock reaches its time, and the main window shows the "Due now" notice.
  const { harness, b } = await testWorld(t, "one", { manualClock: true });
  const nowMs = (await harness.clock({ advanceMs: 0 })).value.nowMs;
  const start = Math.floor(nowMs / 1000) + 120;
  const made = await harness.invoke("create_entry", {
    input: { type: "event", title: "Client call", startUnix: start, endUnix: start + 1800, remindOffsetMinutes: 1 },
  });
  assert.equal(made.ok, true, made.error);
  assert.equal((await harness.clock({ advanceMs: 61_000 })).ok, true);
  let alerts = [];
  for (let i = 0; i < 450 && !alerts.some((a) => a.title === "Upcoming event"); i++) {
    await new Promise((r) => setTimeout(r, 100));
    alerts = await harness.alerts();
  }
  const alert = alerts.find((a) => a.title === "Upcoming event");
  assert.ok(alert, `no reminder among ${JSON.stringify(alerts)}`);
  assert.match(alert.body, /^Client call · \d\d:\d\d$/);
  await b.page.getByTestId("due-now").getByText("Due now: Client call").waitFor({ timeout: patience });
  await b.page.screenshot({ path: join(screenshotDir, "calendar-due-now-light.png") });
});

test("Escape closes the entry menu and the projects panel, and the first click after them counts", async () => {
  const made = await world.harness.invoke("create_entry", { input: { type: "task", title: "Tidy the inbox", workspaceId: ws, plannedDate: dayKey(today) } });
  assert.equal(made.ok, true, made.error);
  await page.goto(`${world.harness.url}/#/calendar`);
  await page.getByTestId("calendar-screen").waitFor({ timeout: patience });
  await view("month").click();
  // A press where the button is drawn, as a hand would give it: whatever lies on top takes it.
  const pressOn = async (button) => {
    const box = await button.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  };

  const chip = page.getByTestId("month-view").locator('[data-entry="Tidy the inbox"]').first();
  await chip.click({ button: "right", timeout: patience });
  const menu = page.getByRole("menu", { name: "Tidy the inbox" });
  await menu.waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  await pressOn(page.getByRole("button", { name: "Manage tags" }));
  const tags = page.getByTestId("tags-dialog");
  await tags.waitFor();
  await page.keyboard.press("Escape");
  await tags.waitFor({ state: "detached" });

  const projects = page.getByTestId("calendar-screen").getByRole("button", { name: "Projects", exact: true });
  await projects.click();
  const panel = page.getByTestId("projects-panel");
  await panel.waitFor();
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  await pressOn(projects);
  await panel.waitFor();
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  assert.equal((await world.harness.invoke("delete_entry", { id: made.value.id })).ok, true);
});
