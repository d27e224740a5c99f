import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { unzipSync, strFromU8 } from "fflate";
import { fileNoon, startBrowser, screenshotDir, until, settled, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The time screens through the real backend as a new user: the toolbar timer and its
// questions, the timesheet with an entry added by hand and a merge, billing settings, the
// workbook export, the categories window and a pomodoro on the manual clock. The clock starts
// at the file's noon and its pages read that noon, so the file's time falls on its one day
// however late it runs and whatever midnight it crosses.
const world = openWorld("one", { browser: false, manualClock: true, clockAt: fileNoon });
let server;
let harness;
let ws;
let label;
const scratch = mkdtempSync(join(tmpdir(), "zv-timesheet-"));

// Page errors, leaving out the 404s of tab favicons, which the program serves only once a
// tab has one.
async function browser(scheme = "light") {
  const b = await startBrowser(harness, { colorScheme: scheme });
  b.missing = [];
  b.context.on("response", (r) => r.status() === 404 && b.missing.push(r.url()));
  return b;
}
const errorsOf = (b) => b.errors.filter((e) => !/status of 404/.test(e)).concat(b.missing.filter((u) => !u.includes("/favicon/")));

const status = async () => (await harness.invoke("timer_status")).value;
const shot = (locator, name) => locator.screenshot({ path: join(screenshotDir, name) });
async function both(fn) {
  for (const scheme of ["light", "dark"]) {
    const b = await browser(scheme);
    try {
      await fn(b, scheme);
      assert.deepEqual(errorsOf(b), []);
    } finally {
      await b.close();
    }
  }
}
const toolbarUrl = () => `${harness.url}/index.html?view=toolbar&ws=${ws}`;

before(async () => {
  ({ server, harness } = await world.ready);
  const made = await harness.invoke("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  label = "ws_" + ws.replaceAll("-", "_");
  assert.equal((await harness.invoke("open_workspace", { id: ws })).ok, true);
  await until(async () => (await harness.engine(label, "window-focus", { focused: true })).ok, "the window to take the focus");
  await until(async () => (await status())?.tracking, "the timer to record");
});

after(async () => {
  rmSync(scratch, { recursive: true, force: true });
});

test("the toolbar timer records, switches Task from its picker and lists the tool button", async () => {
  await harness.clock({ advanceMs: 30 * 1000 });
  await both(async (b, scheme) => {
    // On a screen this wide every tool button shows; narrower ones keep the last in More.
    await b.page.setViewportSize({ width: 1920, height: 800 });
    await b.page.goto(toolbarUrl());
    const timer = b.page.getByTestId("toolbar-timer");
    await timer.waitFor();
    await until(async () => (await b.page.getByTestId("timer-state").innerText()) === "Recording", "the recording state");
    await b.page.locator('[data-tool="timesheet"]').waitFor();
    assert.ok(await b.page.locator('[data-tool="timesheet"]').isVisible());
    await b.page.setViewportSize({ width: 1280, height: 420 });
    await b.page.getByTestId("task-picker").click();
    const menu = b.page.getByRole("menu", { name: "Task" });
    await menu.getByRole("menuitemradio", { name: "Meeting" }).waitFor();
    assert.ok(await menu.getByRole("menuitem", { name: "Manage categories" }).isVisible());
    await b.page.setViewportSize({ width: 1280, height: 420 });
    await shot(b.page, `timesheet-toolbar-picker-${scheme}.png`);
    if (scheme === "light") {
      await menu.getByRole("menuitemradio", { name: "Meeting" }).click();
      await until(async () => (await status()).categoryId === "gcat-meeting", "the Task to switch");
      await until(async () => (await b.page.getByTestId("task-picker").innerText()).includes("Meeting"), "the picker to name it");
    }
  });
});

// A Task chosen while the timer is paused resumes recording in it, in the toolbar's own
// workspace: paused in this one, or paused in another workspace's window (where this
// toolbar, showing none of its own time, reads "Paused" too).
test("the Task picker while paused records in the Task chosen, in its own workspace", async () => {
  const made = await harness.invoke("create_workspace", { input: { name: "Atelier", colour: "#D85A30" } });
  assert.equal(made.ok, true, made.error);
  const elsewhere = made.value.id;
  const b = await browser();
  try {
    await b.page.goto(toolbarUrl());
    await b.page.getByTestId("toolbar-timer").waitFor();
    await until(async () => (await status())?.workspaceId === ws && (await status()).tracking, "recording here");
    for (const pausedIn of [ws, elsewhere]) {
      if (pausedIn !== ws) assert.equal((await harness.invoke("timer_enter_workspace", { workspaceId: pausedIn })).ok, true);
      assert.equal((await harness.invoke("timer_pause")).ok, true);
      await until(async () => (await b.page.getByTestId("timer-state").innerText()) === "Paused", "the paused state");
      const was = (await status()).workspaceId === ws ? (await status()).categoryId : null;
      const other = was === "gcat-meeting" ? "General Work" : "Meeting";
      await b.page.getByTestId("task-picker").click();
      await b.page.getByRole("menu", { name: "Task" }).getByRole("menuitemradio", { name: other }).click();
      await until(async () => {
        const s = await status();
        return !s.paused && s.tracking && s.workspaceId === ws && s.categoryId === (other === "Meeting" ? "gcat-meeting" : "gcat-general-work");
      }, `recording here in ${other}, paused in ${pausedIn === ws ? "this workspace" : "another"}`);
      await until(async () => (await b.page.getByTestId("timer-state").innerText()) === "Recording", "the recording state");
      await until(async () => (await b.page.getByTestId("task-picker").innerText()).includes(other), "the picker to name it");
    }
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});

test("time in a non-chargeable Task brings the reminder after three minutes", async () => {
  const b = await browser();
  try {
    await b.page.clock.install();
    await b.page.goto(toolbarUrl());
    await b.page.getByTestId("toolbar-timer").waitFor();
    await b.page.getByTestId("task-picker").click();
    await b.page.getByRole("menuitemradio", { name: "Admin (Non Chargeable)" }).click();
    await until(async () => (await status()).categoryId === "gcat-admin--non-chargeable-", "admin time");
    // The reminder is counted from the status the page took, not from the backend's answer.
    await until(async () => (await b.page.getByTestId("task-picker").innerText()).includes("Admin"), "the picker to name admin time");
    await b.page.clock.fastForward(179_000);
    assert.equal(await b.page.getByTestId("timer-reminder").count(), 0);
    await b.page.clock.fastForward(2_000);
    const reminder = b.page.getByTestId("timer-reminder");
    await reminder.waitFor();
    assert.equal(await reminder.locator("span").innerText(), "Still on Admin (Non Chargeable)? Switch if you've started billable work.");
    // The card is over the page, below the toolbar's rows: the address field stays in sight.
    const field = await b.page.getByRole("textbox", { name: "Search or enter address" }).boundingBox();
    const rows = await b.page.locator(".chrome").boundingBox();
    const card = await reminder.boundingBox();
    assert.ok(card.y >= rows.y + rows.height && card.y >= field.y + field.height, `the card at ${card.y} is below the rows ending at ${rows.y + rows.height}`);
    await b.page.setViewportSize({ width: 1280, height: 300 });
    await shot(b.page, "timesheet-reminder-light.png");
    await b.page.getByTestId("task-picker").click();
    await b.page.getByRole("menuitemradio", { name: "General Work" }).click();
    await reminder.waitFor({ state: "detached" });
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});

test("twelve minutes without input ask whether to keep them", async () => {
  assert.equal((await harness.input(720)).ok !== false, true);
  await harness.clock({ advanceMs: 16 * 1000 });
  await harness.input(0);
  await harness.clock({ advanceMs: 16 * 1000 });
  const pending = await until(async () => {
    const p = await harness.invoke("timer_integrity_pending", { workspaceId: ws });
    return p.ok && p.value.length > 0 ? p.value : null;
  }, "an unattended question");
  assert.equal(pending[0].kind, "unattended");
  await both(async (b, scheme) => {
    await b.page.goto(toolbarUrl());
    const card = b.page.getByTestId("unattended-card");
    await card.waitFor();
    const text = await card.innerText();
    assert.match(text, /There was no activity on your screen between \d\d:\d\d and \d\d:\d\d/);
    assert.match(text, /Keep those 12 minutes, or remove them\?/);
    assert.ok(await card.getByRole("combobox", { name: "The Task this time belongs under" }).isVisible());
    await b.page.setViewportSize({ width: 1280, height: 360 });
    await shot(b.page, `timesheet-unattended-${scheme}.png`);
    if (scheme === "dark") {
      await card.getByRole("button", { name: "Keep them" }).click();
      await card.waitFor({ state: "detached" });
    }
  });
  assert.deepEqual((await harness.invoke("timer_integrity_pending", { workspaceId: ws })).value, []);
});

test("two hours without input stop the clock and the card puts them back", async () => {
  await harness.input(7300);
  await harness.clock({ advanceMs: 16 * 1000 });
  await harness.input(0);
  await harness.clock({ advanceMs: 16 * 1000 });
  const pending = await until(async () => {
    const p = await harness.invoke("timer_integrity_pending", { workspaceId: ws });
    return p.ok && p.value.length > 0 ? p.value : null;
  }, "a question about the stopped clock");
  assert.equal(pending[0].kind, "unattended-stopped");
  const b = await browser();
  try {
    await b.page.goto(toolbarUrl());
    const card = b.page.getByTestId("unattended-card");
    await card.waitFor();
    assert.match(await card.innerText(), /, so the clock was stopped\./);
    assert.match(await card.innerText(), /Put those 2 hours( \d+ minutes?)? back into your timesheet\?/);
    // The card's Task list comes from its own fetch: the answer names the Task once it is there.
    const taskOf = card.getByRole("combobox", { name: "The Task this time belongs under" });
    await until(async () => (await taskOf.locator("option:checked").textContent()) === "General Work", "the card's Task");
    await card.getByRole("button", { name: "Put them back" }).click();
    const toast = b.page.getByTestId("timer-toast");
    await toast.waitFor();
    assert.match(await toast.innerText(), /^Put 2 hours.* back into your timesheet under General Work\.$/);
    await card.waitFor({ state: "detached" });
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
  await until(async () => (await status())?.tracking, "the timer to record again");
});

test("an offer of unrecorded time shows its card and declines", async () => {
  await both(async (b, scheme) => {
    await b.page.goto(toolbarUrl());
    await b.page.getByTestId("toolbar-timer").waitFor();
    const now = Math.floor(fileNoon / 1000);
    await b.page.evaluate(
      ([w, from]) => window.__ZV__.emit("timer-integrity", { offer: true, id: "offer-1", kind: "unrecorded", workspaceId: w, fromUnix: from, toUnix: from + 300, seconds: 300, categoryId: null }),
      [ws, now - 600],
    );
    const card = b.page.getByTestId("offer-card");
    await card.waitFor();
    assert.match(await card.innerText(), /hasn’t been recorded\. Shall we add those 5 minutes now\?/);
    assert.ok(await card.getByRole("button", { name: "Add 5 minutes" }).isVisible());
    await b.page.setViewportSize({ width: 1280, height: 360 });
    await shot(b.page, `timesheet-offer-${scheme}.png`);
    await card.getByRole("button", { name: "No thanks" }).click();
    await card.waitFor({ state: "detached" });
  });
});

async function openTimesheet(b) {
  await b.page.goto(`${harness.url}/index.html?view=timesheet&ws=${ws}`);
}

let manual;
test("the timesheet adds 30 minutes by hand and merges two entries", async () => {
  await both(async (b, scheme) => {
    await openTimesheet(b);
    await b.page.getByTestId("timesheet").waitFor();
    await b.page.getByTestId("ts-add").click();
    const dialog = b.page.getByTestId("entry-dialog");
    await dialog.waitFor();
    await dialog.getByRole("combobox", { name: "Task" }).selectOption({ label: "Research" });
    await dialog.getByRole("textbox", { name: "Note" }).fill("  Sketches  ");
    await settled(b.page);
    await shot(b.page, `timesheet-dialog-${scheme}.png`);
    if (scheme === "dark") return;
    await dialog.getByTestId("entry-save").click();
    // No rate is set in this workspace: the dialog says so first, and saves when told to.
    await dialog.getByTestId("entry-coverage").getByRole("button", { name: "Save anyway" }).click();
    await dialog.waitFor({ state: "detached" });
  });
  const now = (await harness.invoke("timer_status")).value;
  assert.ok(now);
  const list = async () => {
    const start = Math.floor(fileNoon / 1000) - 10 * 86400;
    return (await harness.invoke("list_time_entries", { workspaceId: ws, startUnix: start, endUnix: start + 20 * 86400 })).value;
  };
  manual = (await list()).find((e) => e.note === "Sketches");
  assert.ok(manual, "the hand-made entry");
  assert.equal(manual.durationSeconds, 1800);
  const second = await harness.invoke("add_time_entry", { workspaceId: ws, categoryId: manual.categoryId, startedAtUnix: manual.startedAtUnix + 60, durationSeconds: 600, note: "call" });
  assert.equal(second.ok, true, second.error);

  const b = await browser();
  try {
    await openTimesheet(b);
    const row = (id) => b.page.locator(`tr[data-entry="${id}"]`);
    await row(manual.id).waitFor();
    await row(manual.id).getByRole("checkbox").check();
    assert.equal(await b.page.getByTestId("ts-merge-reason").innerText(), "Can't merge: pick two or more entries");
    await row(second.value).getByRole("checkbox").check();
    await b.page.getByTestId("ts-merge").click();
    await row(second.value).waitFor({ state: "detached" });
    const merged = (await list()).find((e) => e.id === manual.id);
    assert.equal(merged.durationSeconds, 2400);
    assert.equal(merged.note, "Sketches · call");
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});

test("15-minute start-of-period billing is written whole and shows in the summary", async () => {
  await both(async (b, scheme) => {
    await openTimesheet(b);
    const card = b.page.getByTestId("ts-billing");
    await card.waitFor();
    if (scheme === "light") {
      await card.getByTestId("billing-increment").selectOption("15");
      await card.getByTestId("billing-mode").selectOption("start");
      await until(async () => (await harness.invoke("get_billing_settings", { workspaceId: ws })).value?.incrementMinutes === 15, "the increment to be stored");
    }
    const summary = b.page.getByTestId("ts-summary");
    await until(async () => (await summary.innerText()).includes("Research"), "the summary row");
    // 40 minutes of Research bill as 45, shown in the whole minutes they are priced at, beside
    // the worked time in the entries' own unit.
    assert.match(await summary.locator("tr", { hasText: "Research" }).innerText(), /40m\s+45m/);
    // Each column's total is what its rows add up to as shown.
    const cells = await summary.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent.trim())));
    const total = cells.pop();
    assert.equal(total[0], "Total");
    const minutes = (t) => {
      const m = /^(?:(\d+)h )?(\d+)m$/.exec(t);
      return m ? Number(m[1] ?? 0) * 60 + Number(m[2]) : 0;
    };
    assert.equal(cells.reduce((n, c) => n + minutes(c[1]), 0), minutes(total[1]));
    assert.equal(cells.reduce((n, c) => n + minutes(c[2]), 0), minutes(total[2]));
    await shot(b.page, `timesheet-page-${scheme}.png`);
  });
  const s = (await harness.invoke("get_billing_settings", { workspaceId: ws })).value;
  assert.equal(s.billingMode, "start");
  assert.equal(s.periodStart, "first-of-month");
});

test("the workbook is saved through the save dialog and reads back", async () => {
  const target = join(scratch, "studio.xlsx");
  assert.equal((await harness.engine("main", "dialog", { paths: [target] })).ok, true);
  const b = await browser();
  try {
    await openTimesheet(b);
    await b.page.getByTestId("ts-summary").locator("tr", { hasText: "Research" }).waitFor();
    await b.page.getByTestId("ts-export").click();
    await until(() => existsSync(target), "the workbook file");
    const files = unzipSync(new Uint8Array(readFileSync(target)));
    const names = [...strFromU8(files["xl/workbook.xml"]).matchAll(/<sheet name="([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual(names, ["Summary", "People", "Categories", "Detailed Activity", "KPIs"]);
    const cats = strFromU8(files["xl/worksheets/sheet3.xml"]);
    assert.match(cats, /Time is billed in 15-minute increments, each one charged in full as soon as it starts\./);
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});

test("a client PDF is drawn under the pages' policy and saved", async () => {
  const target = join(scratch, "studio_report.pdf");
  assert.equal((await harness.engine("main", "dialog", { paths: [target] })).ok, true);
  const b = await browser();
  try {
    await openTimesheet(b);
    await b.page.getByTestId("ts-summary").locator("tr", { hasText: "Research" }).waitFor();
    await b.page.getByTestId("ts-pdfs").click();
    await b.page.getByRole("menuitem", { name: /Chargeable time \+ value/ }).click();
    await until(() => existsSync(target), "the PDF file");
    const bytes = readFileSync(target);
    assert.equal(bytes.subarray(0, 5).toString("latin1"), "%PDF-");
    assert.match(bytes.toString("latin1"), /TIMESHEET/);
    await until(async () => (await b.page.getByTestId("ts-pdfs").innerText()).includes("Client PDFs"), "the button to be usable again");
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});

test("the main window's Timesheets section shows the workspace's time", async () => {
  const b = await browser();
  try {
    await b.page.goto(harness.url + "/");
    await b.page.locator('[data-rail="business"]').click();
    await b.page.getByTestId("business-workspaces").locator("tr", { hasText: "Studio" }).click();
    await b.page.getByTestId("timesheet").waitFor();
    // The workspaces' list comes after the section's first paint.
    await until(async () => (await b.page.getByRole("combobox", { name: "Workspace" }).inputValue()) === ws, "the workspace chosen");
    await b.page.locator("tr", { hasText: "Sketches · call" }).waitFor();
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});

test("the categories window asks before a global Task changes", async () => {
  await both(async (b, scheme) => {
    await b.page.setViewportSize({ width: 480, height: 640 });
    await b.page.goto(`${harness.url}/index.html?view=categories&ws=${ws}`);
    await b.page.getByRole("switch", { name: "Meeting: chargeable" }).click();
    const panel = b.page.getByTestId("cat-confirm");
    await panel.waitFor();
    assert.match(await panel.innerText(), /"Meeting" is a Global Task\./);
    await shot(b.page, `timesheet-categories-${scheme}.png`);
    await panel.getByRole("button", { name: "Cancel" }).click();
    await panel.waitFor({ state: "detached" });
  });
  const list = (await harness.invoke("list_categories", { workspaceId: ws })).value;
  assert.equal(list.find((c) => c.id === "gcat-meeting").chargeable, true);
});

test("a 5-minute pomodoro runs on the manual clock into its break and completes", async () => {
  await both(async (b, scheme) => {
    await b.page.goto(harness.url + "/");
    const start = b.page.getByTestId("pomodoro-start");
    await start.waitFor({ timeout: patience });
    if (scheme === "light") {
      await start.click();
      const panel = b.page.getByTestId("pomodoro-start-panel");
      await panel.waitFor();
      for (let i = 0; i < 3; i++) await panel.getByRole("button", { name: "Focus time down" }).click();
      await panel.getByRole("button", { name: "Stints down" }).click();
      assert.match(await panel.innerText(), /x 2/);
      assert.match(await panel.innerText(), /15m total/);
      await shot(b.page, "timesheet-pomodoro-start-light.png");
      await panel.getByRole("button", { name: "Start" }).click();
    }
    const pill = b.page.getByTestId("pomodoro-pill");
    await pill.waitFor();
    await pill.click();
    await b.page.getByTestId("pomodoro-controls").waitFor();
    assert.match(await b.page.getByTestId("pomodoro-controls").innerText(), /Session 1 of 2/);
    await shot(b.page.locator("header.titlebar"), `timesheet-pomodoro-pill-${scheme}.png`);
    await shot(b.page, `timesheet-pomodoro-panel-${scheme}.png`);
  });
  await harness.clock({ advanceMs: 5 * 60 * 1000 + 1000 });
  const phase = await until(async () => {
    const p = (await harness.invoke("pomodoro_get")).value;
    return p.phase === "break" ? p : null;
  }, "the break");
  assert.equal(phase.running, true);
  await until(async () => (await harness.alerts()).some((a) => /break/i.test(`${a.title} ${a.body}`)), "the break alert");
  await both(async (b, scheme) => {
    await b.page.goto(toolbarUrl());
    const pill = b.page.getByTestId("pomodoro-pill");
    await pill.waitFor();
    assert.equal(await pill.evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(95, 211, 150)");
    await b.page.setViewportSize({ width: 1280, height: 120 });
    await shot(b.page, `timesheet-pomodoro-toolbar-${scheme}.png`);
  });

  const b = await browser();
  try {
    await b.page.goto(harness.url + "/");
    await b.page.getByTestId("pomodoro-pill").waitFor({ timeout: patience });
    await harness.clock({ advanceMs: 5 * 60 * 1000 + 1000 });
    await until(async () => (await harness.invoke("pomodoro_get")).value.currentRep === 2, "the second focus block");
    await harness.clock({ advanceMs: 5 * 60 * 1000 + 1000 });
    const toast = b.page.getByTestId("pomodoro-toast");
    await toast.waitFor();
    assert.equal(await toast.innerText(), "All sessions done - nice work.");
    await shot(b.page, "timesheet-pomodoro-toast-light.png");
    await b.page.getByTestId("pomodoro-pill").waitFor({ state: "detached" });
    assert.deepEqual(errorsOf(b), []);
  } finally {
    await b.close();
  }
});
