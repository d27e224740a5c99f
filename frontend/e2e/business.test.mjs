import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { unzipSync, strFromU8 } from "fflate";
import { fileNoon, startBrowser, screenshotDir, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The business overview through the real backend and the stand-in: two hours of chargeable
// time in one workspace, a retainer in another and one raised invoice, opened from the rail.
// The program and its pages live on the file's one day (its noon), so a run across midnight
// stays on it.
const world = openWorld("one", { browser: false, clockAt: fileNoon });
let server;
let harness;
let ws;
let other;
const scratch = mkdtempSync(join(tmpdir(), "zv-business-"));

async function value(name, args = {}) {
  const r = await harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
const pageErrors = (b) => b.errors.filter((e) => !/status of 404/.test(e));
const noon = fileNoon;
const today = new Date(noon);
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

before(async () => {
  ({ server, harness } = await world.ready);
  ws = (await value("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  other = (await value("create_workspace", { input: { name: "Retainer Co", colour: "#D85A30" } })).id;
  await value("set_rate", { workspaceId: ws, personId: null, billRate: 90, costRate: 30, effectiveFrom: "1970-01-01" });
  await value("set_rate", { workspaceId: null, personId: null, billRate: 85, costRate: null, effectiveFrom: "1970-01-01" });
  const cats = await value("list_categories", { workspaceId: ws });
  const billable = cats.find((c) => c.chargeable) ?? cats[0];
  await value("add_time_entry", { workspaceId: ws, categoryId: billable.id, startedAtUnix: Math.floor(noon / 1000) - 3 * 3600, durationSeconds: 7200, note: null });
  await value("set_billing_settings", { workspaceId: ws, settings: { retainerMinor: null, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month" } });
  await value("set_billing_settings", { workspaceId: other, settings: { retainerMinor: 70000, incrementMinutes: 1, billingMode: "start", currency: "GBP", periodStart: "first-of-month" } });
  const monthStart = Math.floor(new Date(today.getFullYear(), today.getMonth(), 1).getTime() / 1000);
  const monthEnd = Math.floor(new Date(today.getFullYear(), today.getMonth() + 1, 1).getTime() / 1000);
  const saved = await value("save_invoice", {
    invoice: {
      wsId: ws, periodStart: monthStart, periodEnd: monthEnd, dueDate: Math.floor(noon / 1000) + 86400 * 14, currency: "GBP", taxLabel: null, taxRateBps: 0, notes: null,
      clientName: null, clientAddress: null, clientCompany: null,
      lines: [{ kind: "manual", sourceRef: null, description: "Design", quantity: 1, unitPriceMinor: 18000, amountMinor: 18000, taxable: true, groupLabel: null }],
    },
  });
  await value("finalise_invoice", { id: saved.id ?? saved, stampSources: false });
});

after(async () => {
  rmSync(scratch, { recursive: true, force: true });
});

test("the business overview opens from the rail with the month's figures, and a row opens the timesheet", async () => {
  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      await b.page.goto(harness.url + "/");
      const rail = b.page.locator('[data-rail="business"]');
      assert.equal((await rail.innerText()).trim(), "Business Overview");
      assert.equal(await b.page.locator('[data-rail="timesheets"]').count(), 0);
      await rail.click();
      const table = b.page.getByTestId("business-workspaces");
      const studio = table.locator("tr", { hasText: "Studio" });
      await studio.waitFor();
      assert.equal(await rail.getAttribute("aria-current"), "page");
      const cells = async (row) => (await row.locator("td").allInnerTexts()).map((t) => t.trim());
      assert.deepEqual((await cells(studio)).slice(1, 6), ["2:00:00", "£60.00", "£180.00", "£120.00", "—"]);
      assert.deepEqual((await cells(table.locator("tr", { hasText: "Retainer Co" }))).slice(1, 6), ["0:00:00", "£0.00", "£0.00", "£0.00", "0%"]);
      assert.deepEqual((await cells(table.locator("tr", { hasText: "Whole business" }))).slice(1, 6), ["2:00:00", "£60.00", "£180.00", "£120.00", "0%"]);
      const card = (label) => b.page.locator(`[data-card="${label}"]`).innerText();
      assert.match(await card("Total time"), /2:00:00\s*across 2 workspaces/);
      assert.match(await card("Profit"), /£120\.00/);
      assert.match(await card("Blended margin"), /67%/);
      assert.match(await card("Effective rate"), /£90\/hr\s*vs £85 target/);
      assert.match(await card("Retainers"), /£700\.00\s*1 out of 2 Workspaces has a retainer/);
      assert.ok((await b.page.getByRole("button", { name: `${MONTHS[today.getMonth()]} ${today.getFullYear()}` }).count()) === 1);
      assert.ok(await b.page.getByRole("button", { name: "Next month" }).isDisabled());
      assert.equal(await b.page.getByTestId("projects").count(), 0);
      await b.page.screenshot({ path: join(screenshotDir, `business-overview-${scheme}.png`), fullPage: true });

      await studio.click();
      await b.page.getByTestId("timesheet").waitFor();
      await until(async () => (await b.page.getByRole("combobox", { name: "Workspace" }).inputValue()) === ws, "the row's workspace chosen");
      assert.equal(await rail.getAttribute("aria-current"), "page");
      assert.deepEqual(pageErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

test("the month's workbook of every workspace is saved through the save dialog and reads back", async () => {
  const target = join(scratch, "business.xlsx");
  assert.equal((await harness.engine("main", "dialog", { paths: [target] })).ok, true);
  const b = await startBrowser(harness);
  try {
    await b.page.goto(harness.url + "/");
    await b.page.locator('[data-rail="business"]').click();
    await b.page.getByTestId("business-workspaces").locator("tr", { hasText: "Studio" }).waitFor();
    const button = b.page.getByTestId("biz-export");
    assert.equal(await button.getAttribute("title"), "Export timesheet (.xlsx) — all workspaces, this period");
    await button.click();
    await until(() => existsSync(target), "the workbook file");
    await until(async () => !(await button.isDisabled()), "the button to be usable again");
    const files = unzipSync(new Uint8Array(readFileSync(target)));
    const names = [...strFromU8(files["xl/workbook.xml"]).matchAll(/<sheet name="([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual(names, ["Summary", "People", "Categories", "Detailed Activity", "KPIs"]);
    const cell = (text) => `<t xml:space="preserve">${text}</t>`;
    const summary = strFromU8(files["xl/worksheets/sheet1.xml"]);
    assert.ok(summary.includes(cell("Workspace")) && summary.includes(cell("Business Time Report")));
    const detail = strFromU8(files["xl/worksheets/sheet4.xml"]);
    assert.ok(detail.includes(cell("Studio")));
    const kpis = strFromU8(files["xl/worksheets/sheet5.xml"]);
    assert.ok(kpis.includes(cell(`${MONTHS[today.getMonth()]} ${today.getFullYear()}`)));
    assert.match(kpis, /Billable \(GBP\)<\/t><\/is><\/c><c r="B\d+"><v>180<\/v>/);
    assert.match(kpis, /P&amp;L \(GBP\)<\/t><\/is><\/c><c r="B\d+"><v>120<\/v>/);
    assert.deepEqual(pageErrors(b), []);
  } finally {
    await b.close();
  }
});
