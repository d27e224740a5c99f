import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { patience, screenshotDir, shootBothSchemes, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Times and dates typed into the program's fields a key at a time, as a person types them:
// the event editor, the Add time dialog and a deal's next-step date. Each field takes the
// same table of typed texts; what cannot be read keeps the last good value and says so.
const world = openWorld("one");
let page;
let ws;
let order; // the locale's order of day, month and year
let sep; // and what it writes between them

before(async () => {
  await world.ready;
  const made = await world.harness.invoke("create_workspace", { input: { name: "Typing", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
  ({ order, sep } = await page.evaluate(() => {
    const parts = new Intl.DateTimeFormat(undefined, { day: "2-digit", month: "2-digit", year: "numeric" }).formatToParts(new Date(2026, 10, 22));
    return { order: parts.filter((p) => p.type !== "literal").map((p) => p.type), sep: parts.find((p) => p.type === "literal")?.value ?? "/" };
  }));
});

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const pad = (n) => String(n).padStart(2, "0");
// A date written in the locale's order with the given joiner and year.
const written = (iso, joiner, year = (y) => y) => {
  const [y, m, d] = iso.split("-");
  const of = { year: year(y), month: m, day: d };
  return order.map((p) => of[p]).join(joiner);
};

// Clears the field and types the text a key at a time, then leaves the field as a person does.
async function typeInto(field, text) {
  await field.click();
  await field.press("Control+A");
  await field.press("Backspace");
  await page.keyboard.type(text, { delay: 35 });
  await field.press("Tab");
}

const TIMES = [
  ["0658", "06:58"],
  ["6:58", "06:58"],
  ["658", "06:58"],
  ["15", "15:00"],
  ["1500", "15:00"],
  ["3pm", "15:00"],
  ["9:05am", "09:05"],
];

// The note a field gives beside itself about what it kept.
const note = async (field) => page.locator(`[id="${await field.getAttribute("aria-describedby")}"]`).innerText();

async function timeTable(box, label) {
  const field = box.getByLabel(label, { exact: true });
  for (const [typed, want] of TIMES) {
    await typeInto(field, typed);
    assert.equal(await field.inputValue(), want, `${label}: "${typed}"`);
  }
  // Nonsense keeps the last good time, and the field says so beside it.
  await typeInto(field, "25:99");
  assert.equal(await field.inputValue(), TIMES.at(-1)[1], `${label} keeps its time`);
  assert.equal(await note(field), `Can't read "25:99" as a time; kept ${TIMES.at(-1)[1]}`);
  assert.equal(await field.getAttribute("aria-invalid"), "true");
}

async function dateTable(box, label) {
  const field = typeof label === "string" ? box.getByLabel(label, { exact: true }) : box.getByLabel(label);
  const cases = [
    [written("2027-02-03", sep), "2027-02-03"],
    [written("2027-11-22", ""), "2027-11-22"],
    [written("2027-04-05", "/", (y) => y.slice(2)), "2027-04-05"],
    ["2027-06-30", "2027-06-30"],
  ];
  for (const [typed, want] of cases) {
    await typeInto(field, typed);
    assert.equal(await field.inputValue(), written(want, sep), `${label}: "${typed}"`);
  }
  await typeInto(field, written("2027-02-31", sep));
  assert.equal(await field.inputValue(), written("2027-06-30", sep), `${label} keeps its date`);
  assert.equal(await note(field), `Can't read "${written("2027-02-31", sep)}" as a date; kept ${written("2027-06-30", sep)}`);
}

test("the event editor's date and times take what is typed", async () => {
  await page.goto(`${world.harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByTestId("calendar-screen").waitFor({ timeout: patience });
  await page.getByRole("button", { name: "New", exact: true }).click();
  const editor = page.getByTestId("entry-editor");
  await editor.getByRole("button", { name: "Event", exact: true }).click();
  await editor.getByLabel("Title", { exact: true }).fill("Typed in");
  await dateTable(editor, "From");
  await timeTable(editor, "Start");
  await timeTable(editor, "End");
  await shootBothSchemes(page, "typed-fields-editor");
  // What is saved is what the fields show.
  await typeInto(editor.getByLabel("From", { exact: true }), written("2027-02-03", sep));
  await typeInto(editor.getByLabel("Start", { exact: true }), "0658");
  await typeInto(editor.getByLabel("End", { exact: true }), "1030");
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
  const from = new Date(2027, 1, 3);
  const list = ok(await world.harness.invoke("list_entries", {
    startUnix: Math.floor(from / 1000), endUnix: Math.floor(new Date(2027, 1, 4) / 1000), startDate: "2027-02-03", endDate: "2027-02-03",
  }));
  const made = list.find((e) => e.title === "Typed in");
  assert.ok(made, "the saved event");
  assert.equal(made.startUnix, Math.floor(new Date(2027, 1, 3, 6, 58) / 1000));
  assert.equal(made.endUnix, Math.floor(new Date(2027, 1, 3, 10, 30) / 1000));
});

test("the Add time dialog's day, start and end take what is typed", async () => {
  const noon = new Date(2027, 2, 10, 12);
  await page.clock.setFixedTime(noon);
  await page.goto(`${world.harness.url}/index.html?view=timesheet&ws=${ws}`);
  await page.getByTestId("timesheet").waitFor({ timeout: patience });
  await page.getByTestId("ts-add").click();
  const dialog = page.getByTestId("entry-dialog");
  await dialog.waitFor();
  await dateTable(dialog, "Day");
  await timeTable(dialog, "Start");
  await timeTable(dialog, "End");
  await typeInto(dialog.getByLabel("Day", { exact: true }), written("2027-03-09", sep));
  await typeInto(dialog.getByLabel("Start", { exact: true }), "0900");
  await typeInto(dialog.getByLabel("End", { exact: true }), "1030");
  await page.screenshot({ path: join(screenshotDir, "typed-fields-add-time.png") });
  await dialog.getByTestId("entry-save").click();
  await dialog.getByTestId("entry-coverage").getByRole("button", { name: "Save anyway" }).click();
  await dialog.waitFor({ state: "detached" });
  const start = Math.floor(new Date(2027, 2, 9) / 1000);
  const entries = ok(await world.harness.invoke("list_time_entries", { workspaceId: ws, startUnix: start, endUnix: start + 86400 }));
  assert.deepEqual(
    entries.map((e) => [e.startedAtUnix, e.durationSeconds]),
    [[Math.floor(new Date(2027, 2, 9, 9) / 1000), 5400]],
  );
});

test("a deal's next-step date takes what is typed", async () => {
  ok(await world.harness.invoke("deal_save", { input: { id: "deal-typed", workspaceId: ws, title: "Typed deal", company: "Northwind", stage: "proposal", valueMinor: 1000, currency: "USD", valueCadence: "once", nextStep: "Call", nextStepDate: "2027-01-10" } }));
  await page.goto(`${world.harness.url}/index.html?view=pipeline&ws=${ws}`);
  await page.locator('[data-deal="deal-typed"]').click({ timeout: patience });
  const form = page.getByTestId("deal-form");
  await form.waitFor();
  await dateTable(form, /^By when/);
  await typeInto(form.getByLabel(/^By when/), written("2027-02-03", ""));
  await form.getByRole("button", { name: "Save", exact: true }).click();
  await form.waitFor({ state: "detached" });
  await until(async () => ok(await world.harness.invoke("deals_list", { workspaceId: ws })).find((d) => d.id === "deal-typed")?.nextStepDate === "2027-02-03", "the typed date saved");
});
