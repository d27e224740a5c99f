import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { fileNoon, patience, shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Projects as a new user finds them: from the calendar's Projects a project "Website" in a
// new workspace with its three columns, three cards added inline, one dragged to In
// progress (started, in its activity) and one to Done (confetti), a column that will not
// go while it has cards, the tags dialog, the projects view from home with 1/3 done, Plan
// my day pulling a backlog task into today and Wind down rolling it on and capturing two
// thoughts; last, the board read-only for a member with read access. The program and its
// pages live on the file's one day, so a run across midnight stays on it.
const world = openWorld("one", { clockAt: fileNoon });
const today = new Date(fileNoon);
let page;
let ws;
let projectId;

before(async () => {
  await world.ready;
  const made = await world.harness.invoke("create_workspace", { input: { name: "Studio", colour: "#2563EB" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
});

const shoot = (name) => shootBothSchemes(page, name);
const value = async (name, args = {}) => {
  const r = await world.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
};
const pad = (n) => String(n).padStart(2, "0");
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const nextWorkingDay = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + (d.getDay() === 5 ? 3 : d.getDay() === 6 ? 2 : 1));

// A pointer drag in small steps, as a hand would make it.
async function drag(from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(a.x + a.width / 2 + ((b.x + b.width / 2 - a.x - a.width / 2) * i) / 8, a.y + a.height / 2 + ((b.y + 40 - a.y - a.height / 2) * i) / 8);
  await page.mouse.up();
}
const column = (name) => page.locator(`[data-column="${name}"]`);
const card = (title) => page.locator(`[data-card="${title}"]`);

test("from the calendar's Projects, create Website and see its three columns", async () => {
  await page.locator('[data-rail="calendar"]').click();
  await page.getByTestId("calendar-screen").waitFor({ timeout: patience });
  await page.getByTestId("calendar-screen").getByRole("button", { name: "Projects", exact: true }).click();
  const panel = page.getByTestId("projects-panel");
  await panel.getByText("No projects yet").waitFor();
  await shoot("projects-panel-empty");
  await panel.getByRole("button", { name: "New project" }).click();
  const form = page.getByTestId("project-form");
  const create = form.getByRole("button", { name: "Create project" });
  assert.equal(await create.isDisabled(), true);
  await form.getByPlaceholder("e.g. ACME website rebuild").fill("Website");
  await form.getByLabel("Calendar").selectOption({ label: "Studio" });
  await form.getByRole("button", { name: "Fixed fee" }).click();
  await form.getByPlaceholder("0").fill("2.5");
  await shoot("projects-form");
  await create.click();
  await form.waitFor({ state: "detached" });
  await page.getByTestId("board").waitFor();
  for (const name of ["To do", "In progress", "Done"]) await column(name).waitFor();
  const projects = await value("list_projects", { workspaceId: ws, includeArchived: true });
  assert.equal(projects.length, 1);
  projectId = projects[0].id;
  assert.equal(projects[0].feeAmount, 250);
  assert.equal(projects[0].billingType, "fixed_fee");
});

test("add three cards inline, drag one to In progress and one to Done", async () => {
  await column("To do").getByRole("button", { name: "Add task" }).click();
  const input = column("To do").getByPlaceholder("Task title, Enter to add…");
  for (const t of ["Wireframes", "Copy", "Launch"]) {
    await input.fill(t);
    await input.press("Enter");
    await card(t).waitFor();
  }
  await input.press("Escape");
  assert.equal(await column("To do").locator(".board-count").textContent(), "3");

  // Less than the threshold is a click: nothing moves.
  const box = await card("Wireframes").boundingBox();
  await page.mouse.move(box.x + 20, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 22, box.y + 11);
  await page.mouse.up();
  assert.equal(await column("To do").locator(".board-count").textContent(), "3");

  await drag(card("Wireframes"), column("In progress"));
  await column("In progress").locator('[data-card="Wireframes"]').waitFor();
  await drag(card("Copy"), column("Done"));
  await page.getByTestId("confetti").waitFor();
  await shoot("projects-board-confetti");
  await column("Done").locator('[data-card="Copy"]').waitFor();
  const board = await value("list_board", { projectId });
  const byTitle = Object.fromEntries(board.cards.map((c) => [c.title, c]));
  assert.ok(byTitle.Copy.completedAt != null, "Done completes the card");
  assert.ok(byTitle.Wireframes.startedAtUnix != null, "In progress starts the card");
  const log = await value("list_entry_log", { entryId: byTitle.Wireframes.id });
  assert.ok(log.some((l) => l.text === "Started"), JSON.stringify(log));
  assert.ok(log.some((l) => l.text === "Moved to In progress"), JSON.stringify(log));
});

test("a column with cards is not deleted, and columns reorder by drag", async () => {
  await column("Done").getByRole("button", { name: "Delete column" }).click();
  const notice = page.getByTestId("column-not-empty");
  await notice.getByText("Move or delete this column's cards first.").waitFor();
  await shoot("projects-column-not-empty");
  await notice.getByRole("button", { name: "OK" }).click();
  await notice.waitFor({ state: "detached" });
  await column("Done").waitFor();

  await drag(column("Done").locator(".board-col-head"), column("To do"));
  await until(async () => {
    const b = await value("list_board", { projectId });
    return [...b.statuses].sort((x, y) => x.sortOrder - y.sortOrder)[0].name === "Done";
  }, "Done moved first");
  await page.locator(".board-col").first().locator('[data-card="Copy"]').waitFor();
  await drag(column("Done").locator(".board-col-head"), column("In progress"));
  await until(async () => {
    const b = await value("list_board", { projectId });
    return [...b.statuses].sort((x, y) => x.sortOrder - y.sortOrder).map((s) => s.name).join() === "To do,In progress,Done";
  }, "Done back last");
  await shoot("projects-board");
});

test("back on the list the row shows the fee, and the tags dialog makes a tag", async () => {
  await page.getByTestId("board").getByRole("button", { name: "Projects", exact: true }).click();
  const panel = page.getByTestId("projects-panel");
  const row = panel.locator('[data-project="Website"]');
  await row.waitFor();
  assert.match(await row.locator(".proj-row-line").textContent(), /^Studio · Fixed fee · (£|C\$|\$|€|A\$|NZ\$|[A-Z]{3} )?2\.5$/);
  await shoot("projects-panel");
  await panel.getByRole("button", { name: "Close" }).click();
  await panel.waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Manage tags" }).click();
  const dialog = page.getByTestId("tags-dialog");
  await dialog.getByText("No tags yet - create one above to colour-code your work.").waitFor();
  await dialog.getByLabel("New tag name").fill("  Urgent  ");
  await dialog.getByRole("button", { name: "Add" }).click();
  await dialog.locator('[data-tag="Urgent"]').waitFor();
  await dialog.getByLabel("New tag name").fill("Later");
  await dialog.getByLabel("New tag name").press("Enter");
  await dialog.locator('[data-tag="Later"]').waitFor();
  await shoot("projects-tags-dialog");
  await dialog.locator('[data-tag="Later"]').getByRole("button", { name: "Delete" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
  await dialog.locator('[data-tag="Later"]').waitFor({ state: "detached" });
  assert.deepEqual((await value("list_tags")).map((t) => t.name), ["Urgent"]);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("Projects from home shows 1/3 done; a card opens on a click with its Activity and shows the tag it takes", async () => {
  await page.locator('[data-rail="projects"]').click();
  const view = page.getByTestId("projects-view");
  const row = view.locator('tr[data-project="Website"]');
  await row.waitFor({ timeout: patience });
  await until(async () => (await row.getByTestId("tasks-cell").textContent()).startsWith("1/3"), "1/3 done");
  await shoot("projects-view");
  await row.click();
  const project = page.getByTestId("project-page");
  await project.getByTestId("board").waitFor();
  // One click opens a card.
  await project.locator('[data-card="Wireframes"]').click();
  const editor = page.getByTestId("entry-editor");
  const activity = editor.getByTestId("activity");
  await activity.getByText(/^Started - you · /).waitFor();
  await activity.getByText(/^Moved to In progress - you · /).waitFor();
  await activity.getByLabel("Add a note to the history…").fill("  Sent to the client  ");
  await activity.getByRole("button", { name: "Add" }).click();
  await activity.locator(".activity-line").first().getByText(/^Sent to the client - you · /).waitFor();
  const urgent = editor.getByTestId("tag-chips").getByRole("button", { name: "Urgent" });
  assert.equal(await urgent.evaluate((e) => getComputedStyle(e).borderTopWidth), "1px");
  await urgent.click();
  await shoot("projects-editor-activity");
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
  const tag = (await value("list_tags"))[0];
  await until(async () => (await value("list_board", { projectId })).cards.find((c) => c.title === "Wireframes").tagIds.includes(tag.id), "the tag stored");
  await project.locator('[data-card="Wireframes"]').getByTestId("card-tags").getByText("Urgent").waitFor();
  await shoot("projects-board-card-tags");

  await project.getByRole("tab", { name: "overview" }).click();
  await project.getByTestId("project-overview").getByText("Estimate vs actual").waitFor();
  await shoot("projects-overview");
  await project.getByRole("button", { name: "All projects" }).click();
  await view.locator('tr[data-project="Website"]').waitFor();
});

test("Plan my day pulls a backlog task into today", async () => {
  await page.locator('[data-rail="workspaces"]').click();
  await page.getByRole("button", { name: "Plan my day" }).click();
  const plan = page.getByTestId("morning-plan");
  const backlog = plan.getByTestId("plan-backlog");
  await backlog.locator('[data-task="Launch"]').waitFor({ timeout: patience });
  await plan.getByText("Nothing on today yet - pull a few in from below.").waitFor();
  await shoot("planner-morning");
  await backlog.locator('[data-task="Launch"]').getByRole("button", { name: "+ Today" }).click();
  await plan.getByTestId("plan-today").locator('[data-task="Launch"]').waitFor();
  await backlog.locator('[data-task="Launch"]').waitFor({ state: "detached" });
  const launch = (await value("list_board", { projectId })).cards.find((c) => c.title === "Launch");
  assert.equal(launch.plannedDate, dayKey(today));
  // Typed minutes out of range change nothing; 45 is kept.
  const mins = plan.getByTestId("plan-today").getByLabel("Minutes today for Launch");
  await mins.fill("1500");
  await mins.press("Enter");
  await mins.fill("45");
  await mins.press("Enter");
  await until(async () => (await value("list_board", { projectId })).cards.find((c) => c.title === "Launch").todayBiteMinutes === 45, "45 minutes today");
  await plan.getByRole("button", { name: "Start my day" }).click();
  await plan.waitFor({ state: "detached" });
});

test("Wind down rolls the rest to the next working day and captures two thoughts", async () => {
  await page.getByRole("button", { name: "Wind down" }).click();
  const wind = page.getByTestId("wind-down");
  await wind.getByTestId("wind-step-0").waitFor({ timeout: patience });
  await wind.getByText(/You finished 1 task today/).waitFor();
  await shoot("planner-wind-0");
  await wind.getByRole("button", { name: "Next" }).click();
  const step1 = wind.getByTestId("wind-step-1");
  await step1.locator('[data-task="Launch"]').waitFor();
  await step1.getByText(/1 planned for today is still open/).waitFor();
  await shoot("planner-wind-1");
  await step1.getByRole("button", { name: "Roll all to tomorrow" }).click();
  await step1.locator('[data-task="Launch"]').waitFor({ state: "detached" });
  const next = dayKey(nextWorkingDay(today));
  assert.equal((await value("list_board", { projectId })).cards.find((c) => c.title === "Launch").plannedDate, next);
  await wind.getByRole("button", { name: "Next" }).click();
  await wind.getByTestId("wind-step-2").waitFor();
  await wind.getByLabel("Thoughts").fill("Call the printer\n   \n  Book the venue  ");
  await shoot("planner-wind-2");
  await wind.getByRole("button", { name: "Capture & continue" }).click();
  await wind.getByTestId("wind-step-3").getByText(/^2 thoughts added to (tomorrow|Monday)'s plan\.$/).waitFor();
  await shoot("planner-wind-3");
  await wind.getByRole("button", { name: "Goodnight" }).click();
  await wind.waitFor({ state: "detached" });

  const start = nextWorkingDay(today);
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1);
  const entries = await value("list_entries", { startUnix: Math.floor(start / 1000), endUnix: Math.floor(end / 1000), startDate: next, endDate: next });
  const captured = entries.filter((e) => e.title === "Call the printer" || e.title === "Book the venue");
  assert.equal(captured.length, 2, JSON.stringify(entries.map((e) => e.title)));
  assert.ok(captured.every((e) => e.priority === 0 && e.plannedDate === next && e.type === "task"));
  // They show on the calendar's list for that day.
  await page.locator('[data-rail="calendar"]').click();
  await page.getByRole("group", { name: "View" }).getByRole("button", { name: "list", exact: true }).click();
  if (start.getMonth() !== today.getMonth()) await page.getByRole("button", { name: "Next", exact: true }).click();
  await page.getByTestId("list-view").getByText("Call the printer").waitFor();
  await page.getByTestId("list-view").getByText("Book the venue").waitFor();
});

test("the calendar's once-a-day banner opens its screen and stays away after it is closed", async () => {
  // The banner turns on the hour of the day, so each half runs on a page whose clock is set:
  // the evening first, then the morning of the same day (the day the backend lives in).
  const at = (h) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), h, 0);
  for (const [hour, offer, button, screenId, key, after] of [
    [18, "Winding down?", "Wind down", "wind-down", "zorvane.calendar.lastWindDown", "Ready to plan your day?"],
    [10, "Ready to plan your day?", "Plan my day", "morning-plan", "zorvane.calendar.lastPlanned", null],
  ]) {
    const p = await world.b.context.newPage();
    try {
      await p.clock.setFixedTime(at(hour));
      await p.goto(world.harness.url + "/");
      await p.locator('[data-rail="calendar"]').click({ timeout: patience });
      const banner = p.getByTestId("planner-banner");
      await banner.getByText(offer).waitFor({ timeout: patience });
      await banner.getByRole("button", { name: button }).click();
      await p.getByTestId(screenId).getByRole("button", { name: "Close" }).click();
      await p.getByTestId(screenId).waitFor({ state: "detached" });
      assert.equal(await p.evaluate((k) => localStorage.getItem(k), key), dayKey(today), `${key} at ${hour}:00`);
      if (after) await banner.getByText(after).waitFor();
      else await banner.waitFor({ state: "detached" });
    } finally {
      await p.close();
    }
  }
});

test("the workspace toolbar offers Projects, which opens the workspace's projects page", async () => {
  // On a screen this wide every tool button shows; narrower ones keep the last in More.
  await page.setViewportSize({ width: 1920, height: 800 });
  await page.goto(`${world.harness.url}/index.html?view=toolbar&ws=${ws}`);
  const button = page.locator('[data-tool="projects"]');
  await button.waitFor({ timeout: patience });
  assert.equal(await button.textContent(), "Projects");
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${world.harness.url}/index.html?view=projects&ws=${ws}&new=1`);
  const form = page.getByTestId("view-project-form");
  await form.waitFor({ timeout: patience });
  await until(async () => (await form.getByRole("combobox").inputValue()) === ws, "the locked workspace preset");
  assert.equal(await form.getByRole("combobox").isDisabled(), true);
  await form.getByRole("button", { name: "Create" }).click();
  await form.getByText("Give the project a name.").waitFor();
  await form.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("heading", { name: "Projects · Studio" }).waitFor();
});

test("half an hour logged by hand on Website shows in its overview", async () => {
  await page.goto(`${world.harness.url}/index.html?view=timesheet&ws=${ws}`);
  await page.getByTestId("timesheet").waitFor({ timeout: patience });
  await page.getByTestId("ts-add").click();
  const dialog = page.getByTestId("entry-dialog");
  await dialog.waitFor();
  await dialog.getByRole("combobox", { name: "Task" }).selectOption({ index: 1 });
  await dialog.getByRole("combobox", { name: "Project" }).selectOption({ label: "Website" });
  await dialog.getByRole("textbox", { name: "Note" }).fill("Copy edits");
  await dialog.getByTestId("entry-save").click();
  // No rate covers the day in this workspace: the time is kept at no rate.
  await dialog.getByTestId("entry-coverage").getByRole("button", { name: "Save anyway" }).click();
  await dialog.waitFor({ state: "detached" });
  const from = Math.floor(fileNoon / 1000) - 2 * 86400;
  const logged = (await value("list_time_entries", { workspaceId: ws, startUnix: from, endUnix: from + 4 * 86400 })).find((e) => e.note === "Copy edits");
  assert.ok(logged, "the hand-made entry");
  assert.equal(logged.projectId, projectId);
  assert.equal(logged.durationSeconds, 1800);

  await page.goto(`${world.harness.url}/index.html?view=projects&ws=${ws}`);
  const view = page.getByTestId("projects-view");
  await view.locator('tr[data-project="Website"]').click({ timeout: patience });
  const project = page.getByTestId("project-page");
  await project.getByRole("tab", { name: "overview" }).click();
  const overview = project.getByTestId("project-overview");
  const line = overview.locator("tbody tr", { hasText: logged.categoryName });
  await line.waitFor();
  assert.equal(await line.locator("td").nth(1).textContent(), "0.5");
  assert.equal(await overview.locator(".pv-card", { hasText: "Logged" }).locator(".pv-card-value").textContent(), "30m");
  await shoot("projects-overview-logged");
});

test("the board is read-only for a member with read access to projects", async () => {
  const session = await value("sync_session");
  const set = await world.server.control("PUT", "/control/files/access", {
    workspaceId: ws, accountId: session.accountId, role: "member", permissions: { projects: "read" },
  });
  assert.ok(set.status < 300, JSON.stringify(set));
  await until(async () => {
    const ms = await value("team_memberships");
    return ms.some((m) => m.workspaceId === ws && m.permissions?.projects === "read");
  }, "the membership read");
  await page.goto(`${world.harness.url}/index.html?view=projects&ws=${ws}`);
  const view = page.getByTestId("projects-view");
  await view.locator('tr[data-project="Website"]').click({ timeout: patience });
  const board = page.getByTestId("board");
  await board.getByText("Read-only").waitFor();
  await board.locator('[data-card="Wireframes"]').waitFor();
  assert.equal(await board.getByRole("button", { name: "Add task" }).count(), 0);
  assert.equal(await board.getByRole("button", { name: "Delete column" }).count(), 0);
  assert.equal(await board.getByRole("button", { name: "Add column" }).count(), 0);
  const before = JSON.stringify((await value("list_board", { projectId })).cards.map((c) => [c.id, c.statusId]));
  await drag(board.locator('[data-card="Wireframes"]'), board.locator('[data-column="Done"]'));
  assert.equal(await page.locator(".board-float").count(), 0);
  assert.equal(JSON.stringify((await value("list_board", { projectId })).cards.map((c) => [c.id, c.statusId])), before);
  await shoot("projects-board-readonly");
  assert.deepEqual(world.b.errors, []);
});
