import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileNoon, startBrowser, screenshotDir, settled, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Rates and the overviews of money through the real backend and the stand-in, as a new
// user: a default bill rate of 85.50 set on the rates screen, its history drawer and the
// rates of someone no longer on the team; time dated before the rate that the entry dialog
// offers to backdate; the invoices overview with an overdue invoice, its filters, the
// retainer still to raise and the accountant's CSV read back.
// The program and its pages live on the file's one day (its noon), so a run across midnight
// stays on it.
const world = openWorld("one", { browser: false, clockAt: fileNoon });
let server;
let harness;
let ws;
let other;
const scratch = mkdtempSync(join(tmpdir(), "zv-rates-"));

async function value(name, args = {}) {
  const r = await harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
const shot = (locator, name) => locator.screenshot({ path: join(screenshotDir, name) });
const pageErrors = (b) => b.errors.filter((e) => !/status of 404/.test(e));
const noon = fileNoon;
const today = new Date(noon);
const day = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

async function open(scheme, path) {
  const b = await startBrowser(harness, { colorScheme: scheme });
  await b.page.goto(`${harness.url}${path}`);
  return b;
}
async function each(fn, schemes = ["light", "dark"]) {
  for (const scheme of schemes) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      await fn(b, scheme);
      assert.deepEqual(pageErrors(b), []);
    } finally {
      await b.close();
    }
  }
}

before(async () => {
  ({ server, harness } = await world.ready);
  ws = (await value("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  other = (await value("create_workspace", { input: { name: "Retainer Co", colour: "#D85A30" } })).id;
});

after(async () => {
  rmSync(scratch, { recursive: true, force: true });
});

test("the rates screen sets a default bill rate, shows its history and the rates no longer in use", async () => {
  const b = await open("light", `/index.html?view=rates&ws=${ws}`);
  try {
    const card = b.page.getByTestId("rates-default");
    await card.waitFor();
    const bill = card.getByLabel("Bill / hr");
    await bill.fill("85.50");
    await bill.blur();
    await until(async () => (await value("list_rates", { workspaceId: ws })).some((r) => r.billRate === 85.5 && r.categoryId === null), "the default band to be stored");
    const bands = await value("list_rates", { workspaceId: ws });
    assert.equal(bands.find((r) => r.categoryId === null).effectiveFrom, "1970-01-01");
    await until(async () => (await b.page.getByTestId("rates-categories").innerText()).includes("£85.5"), "the categories to inherit it");
  } finally {
    await b.close();
  }
  // Bands of someone no longer on the team still price their old time.
  await value("set_rate", { workspaceId: ws, personId: "ex-member-0001", billRate: 60, costRate: null, effectiveFrom: "1970-01-01" });
  await each(async (page, scheme) => {
    await page.page.goto(`${harness.url}/index.html?view=rates&ws=${ws}`);
    const unused = page.page.getByTestId("rates-unused");
    await unused.getByText("Not on the roster (ex-membe)").waitFor();
    await page.page.getByTestId("rates-billing").waitFor();
    await settled(page.page);
    await shot(page.page, `rates-workspace-${scheme}.png`);
    await page.page.getByTestId("rates-categories").locator("tr", { hasText: "Meeting" }).getByRole("button", { name: "Set rate" }).click();
    const drawer = page.page.getByTestId("rates-drawer");
    await drawer.getByText("No rate set yet - this category inherits the default.").waitFor();
    await settled(page.page);
    await shot(page.page, `rates-drawer-${scheme}.png`);
  });
  await each(async (page, scheme) => {
    await page.page.goto(`${harness.url}/#/rates`);
    const screen = page.page.getByTestId("rates-screen");
    await screen.getByText("This Global sheet applies wherever a workspace hasn't set its own.", { exact: false }).waitFor();
    assert.equal(await page.page.getByTestId("rates-billing").count(), 0);
    await settled(page.page);
    await shot(page.page, `rates-global-${scheme}.png`);
  });
});

test("time dated before the rate is saved after the dialog backdates the band", async () => {
  // A rate from today only, in the other workspace; time logged yesterday.
  const cats = await value("list_categories", { workspaceId: other });
  await value("set_rate", { workspaceId: other, categoryId: null, billRate: 100, costRate: null, effectiveFrom: day(today) });
  await each(async (b, scheme) => {
    await b.page.goto(`${harness.url}/index.html?view=timesheet&ws=${other}`);
    await b.page.getByTestId("ts-add").click();
    const dialog = b.page.getByTestId("entry-dialog");
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    await dialog.getByLabel("Day").fill(day(yesterday));
    await dialog.getByLabel("Task").selectOption(cats[0].id);
    await dialog.getByTestId("entry-save").click();
    const notice = dialog.getByTestId("entry-coverage");
    await notice.getByText("so this time would be worth nothing", { exact: false }).waitFor();
    assert.equal(await dialog.getByTestId("entry-save").isDisabled(), true);
    await settled(b.page);
    await shot(b.page, `rates-coverage-${scheme}.png`);
    if (scheme === "light") {
      await notice.getByRole("button", { name: "Backdate the rate and save" }).click();
      await dialog.waitFor({ state: "detached" });
      const bands = await value("list_rates", { workspaceId: other });
      assert.equal(bands.find((r) => r.categoryId === null).effectiveFrom, day(yesterday));
    } else {
      await notice.getByRole("button", { name: "Go back" }).click();
      await notice.waitFor({ state: "detached" });
    }
    // Going back saves nothing; the light run that follows backdates.
  }, ["dark", "light"]);
});

test("the invoices overview lists an overdue invoice, the retainer to raise, and exports the year's CSV", async () => {
  const cats = await value("list_categories", { workspaceId: ws });
  const start = Math.floor(noon / 1000) - 3600 * 30;
  await value("add_time_entry", { workspaceId: ws, categoryId: cats[0].id, startedAtUnix: start, durationSeconds: 3600, note: null });
  const monthStart = Math.floor(new Date(today.getFullYear(), today.getMonth(), 1).getTime() / 1000);
  const monthEnd = Math.floor(new Date(today.getFullYear(), today.getMonth() + 1, 1).getTime() / 1000);
  const saved = await value("save_invoice", {
    invoice: {
      wsId: ws, periodStart: monthStart, periodEnd: monthEnd, dueDate: Math.floor(noon / 1000) - 86400, currency: "GBP", taxLabel: null, taxRateBps: 0, notes: null,
      clientName: null, clientAddress: null, clientCompany: null,
      lines: [{ kind: "manual", sourceRef: null, description: "Design", quantity: 1, unitPriceMinor: 8550, amountMinor: 8550, taxable: true, groupLabel: null }],
    },
  });
  await value("finalise_invoice", { id: saved.id ?? saved, stampSources: false });
  await value("set_billing_settings", { workspaceId: other, settings: { retainerMinor: 70000, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month" } });

  await each(async (b, scheme) => {
    await b.page.goto(`${harness.url}/#/invoices`);
    const overview = b.page.getByTestId("inv-overview");
    await overview.getByTestId("inv-raise").getByTitle("Open Retainer Co to raise its invoice").waitFor();
    await overview.getByRole("button", { name: "Overdue 1" }).waitFor();
    const rail = b.page.locator('[data-rail="invoices"]');
    await until(async () => (await rail.innerText()).includes("1"), "the rail's overdue count");
    await settled(b.page);
    await shot(b.page, `overview-all-${scheme}.png`);
    await overview.getByRole("button", { name: "Overdue 1" }).click();
    await settled(b.page);
    await shot(b.page, `overview-overdue-${scheme}.png`);
  });

  const target = join(scratch, "accounts.csv");
  assert.equal((await harness.engine("main", "dialog", { paths: [target] })).ok, true);
  const b = await open("light", "/#/invoices");
  try {
    const csv = b.page.getByTestId("inv-csv");
    await csv.getByLabel("Year to export").selectOption(String(today.getFullYear()));
    await csv.getByRole("button", { name: "Export CSV" }).click();
    await until(() => existsSync(target), "the CSV file");
    await csv.getByRole("button", { name: "Export CSV" }).waitFor();
    const text = readFileSync(target, "utf8");
    const lines = text.split("\r\n");
    assert.equal(lines[0], "Invoice Number,Date Issued,Client,Period Start,Period End,Services,Expenses,Tax,Total,Currency");
    assert.equal(lines.length, 2);
    assert.match(lines[1], /^INV-0001,\d{4}-\d{2}-\d{2},Studio,\d{4}-\d{2}-01,\d{4}-\d{2}-01,85\.50,0\.00,0\.00,85\.50,GBP$/);
    assert.ok(!text.endsWith("\r\n"));
    assert.deepEqual(pageErrors(b), []);
  } finally {
    await b.close();
  }
});

test("the settings' Rates page writes the global default rate", async () => {
  await each(async (b, scheme) => {
    await b.page.goto(`${harness.url}/`);
    await b.page.getByRole("button", { name: "Account" }).click();
    await b.page.getByRole("menuitem", { name: "Settings" }).click();
    const dialog = b.page.getByTestId("settings-dialog");
    await dialog.getByRole("navigation").getByRole("button", { name: "Rates" }).click();
    const section = dialog.getByTestId("settings-rates");
    await section.getByText("The global fallback rate for any workspace without its own.").waitFor();
    if (scheme === "light") {
      await section.getByLabel("Default bill /hr").fill("12.345");
      await dialog.getByRole("button", { name: "Save and Close" }).click();
      await section.getByText("Enter an amount like 1234.50").first().waitFor();
      await settled(b.page);
      await shot(b.page, "settings-rates-refused-light.png");
      await section.getByLabel("Default bill /hr").fill("90");
      await dialog.getByRole("button", { name: "Save and Close" }).click();
      await dialog.waitFor({ state: "detached" });
      const bands = await value("list_rates", {});
      assert.deepEqual(bands.map((r) => [r.categoryId, r.effectiveFrom, r.billRate]), [[null, "1970-01-01", 90]]);
    } else {
      await until(async () => (await section.getByLabel("Default bill /hr").inputValue()) === "90.00", "the stored rate");
      await settled(b.page);
      await shot(b.page, "settings-rates-dark.png");
    }
  });
});

test("the day planner's invoices to chase list the overdue invoice and Paid clears it", async () => {
  await each(async (b, scheme) => {
    await b.page.goto(`${harness.url}/`);
    await b.page.getByRole("button", { name: "Wind down" }).click();
    const wind = b.page.getByTestId("wind-down");
    await wind.getByRole("button", { name: "Next" }).click();
    await wind.getByText("One invoice to chase tomorrow.").waitFor();
    const row = wind.getByTestId("chase-row");
    assert.match(await row.innerText(), /INV-0001 · Studio · 1d/);
    await settled(b.page);
    await shot(b.page, `chase-evening-${scheme}.png`);
    await wind.getByRole("button", { name: "Close" }).first().click();
    await b.page.getByRole("button", { name: "Plan my day" }).click();
    const plan = b.page.getByTestId("morning-plan");
    await plan.getByText("Chase up").waitFor();
    assert.match(await plan.getByTestId("chase-row").innerText(), /INV-0001 · Studio\s*· 1d overdue/);
    await settled(b.page);
    await shot(b.page, `chase-morning-${scheme}.png`);
    if (scheme === "dark") {
      await plan.getByTestId("chase-row").getByRole("button", { name: "Paid" }).click();
      await plan.getByText("Chase up").waitFor({ state: "detached" });
      const list = await value("list_all_invoices");
      assert.ok(list[0].paidAt > 0);
    }
  });
});
