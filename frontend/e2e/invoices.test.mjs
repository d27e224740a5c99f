import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fileNoon, startBrowser, screenshotDir, settled, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The invoice screens through the real backend and the stand-in, as a new user: a bill
// rate of 85.50, 1 h 30 min of time and a £40 re-billed expense become a draft for this
// month, which is previewed and finalised; the business details with a logo and the live
// preview; the timesheet's expenses card with EUR beside GBP. Each case needs its
// commands in the backend and in the front end's list, and says which are missing.
const world = openWorld("one", { browser: false, clockAt: fileNoon });
let server;
let harness;
let ws;

const availableList = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge", "available.ts"), "utf8");
async function commandExists(name) {
  const r = await harness.invoke(name, {});
  const inBackend = !(r.ok === false && r.error === `Command ${name} not found`);
  return inBackend && availableList.includes(`"${name}"`);
}
async function missing(names) {
  const out = [];
  for (const n of names) if (!(await commandExists(n))) out.push(n);
  return out;
}
async function value(name, args = {}) {
  const r = await harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}

const shot = (locator, name) => locator.screenshot({ path: join(screenshotDir, name) });
// The file's one midday, the program's and its pages', so the month's period and the labels
// do not move while the file runs, whatever midnight it crosses.
const noon = fileNoon;
const today = new Date(noon);
async function open(scheme, view) {
  const b = await startBrowser(harness, { colorScheme: scheme });
  await b.page.goto(`${harness.url}/index.html?view=${view}&ws=${ws}`);
  return b;
}
const pageErrors = (b) => b.errors.filter((e) => !/status of 404/.test(e));

before(async () => {
  ({ server, harness } = await world.ready);
  ws = (await value("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
});

test("a month's time and expense become an invoice that is previewed and finalised", async (t) => {
  const gone = await missing(["set_rate", "save_expense", "list_expenses", "save_invoice", "list_invoices", "get_invoice", "finalise_invoice", "set_invoice_paid"]);
  if (gone.length > 0) {
    t.skip(`not in the backend (or not yet listed as available): ${gone.join(", ")}; the invoice flow is not checked`);
    return;
  }
  const cats = await value("list_categories", { workspaceId: ws });
  const cat = cats.find((c) => c.chargeable) ?? cats[0];
  await value("set_rate", { workspaceId: ws, billRate: 85.5, costRate: null, effectiveFrom: "1970-01-01" });
  const start = Math.floor(noon / 1000) - 3600 * 3;
  await value("add_time_entry", { workspaceId: ws, categoryId: cat.id, startedAtUnix: start, durationSeconds: 5400, note: null });
  const midnight = Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime() / 1000);
  await value("save_expense", { expense: { workspaceId: ws, dateUnix: midnight, description: "Train to the client", amountMinor: 4000, billable: true, billAmountMinor: 4000, currency: "GBP" } });

  const b = await open("light", "invoices");
  try {
    await b.page.getByTestId("inv-empty").waitFor();
    await settled(b.page);
    await shot(b.page, "invoices-empty-light.png");
    await b.page.getByTestId("inv-new").click();
    const editor = b.page.getByTestId("inv-editor");
    await editor.waitFor();
    const amounts = await editor.getByLabel("Amount").evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(amounts, ["128.25", "40.00"]);
    await editor.getByLabel("Add tax").check();
    await until(async () => (await b.page.getByTestId("inv-total").innerText()) === "£201.90", "the total with 20 % tax");
    await settled(b.page);
    await shot(b.page, "invoices-editor-light.png");
    await b.page.getByRole("button", { name: "Preview" }).click();
    const preview = b.page.getByTestId("inv-preview");
    await preview.locator("iframe").waitFor();
    await shot(b.page, "invoices-preview-light.png");
    await preview.getByRole("button", { name: "Close" }).click();
    await b.page.getByTestId("inv-finalise").click();
    const dialog = b.page.getByTestId("finalise-dialog");
    await dialog.getByText("Finalise this invoice?").waitFor();
    await dialog.getByTestId("finalise-confirm").click();
    const view = b.page.getByTestId("inv-final");
    await view.waitFor();
    await view.getByText("INV-0001").first().waitFor();
    await until(async () => /Filed to Files|Couldn't file/.test(await b.page.getByTestId("inv-filing").innerText()), "the filing to end");
    assert.equal(await b.page.getByTestId("inv-filing").innerText(), "Filed to Files › Invoices.");
    assert.equal(await view.getByTestId("inv-final-total").innerText(), "£201.90");
    await b.page.getByTestId("inv-paid").click();
    await until(async () => (await b.page.getByTestId("inv-paid").innerText()) === "Mark as unpaid", "the invoice to be paid");
    await settled(b.page);
    await shot(b.page, "invoices-final-light.png");
    assert.deepEqual(pageErrors(b), []);
  } finally {
    await b.close();
  }

  const dark = await open("dark", "invoices");
  try {
    await dark.page.getByTestId("inv-list").getByText("INV-0001").waitFor();
    await settled(dark.page);
    await shot(dark.page, "invoices-list-dark.png");
    await dark.page.getByRole("button", { name: "Open" }).first().click();
    await dark.page.getByTestId("inv-final").waitFor();
    await settled(dark.page);
    await shot(dark.page, "invoices-final-dark.png");
    // A blank invoice of no period: a draft with no lines, in the editor.
    await dark.page.getByRole("button", { name: "‹ Invoices" }).click();
    await dark.page.getByTestId("inv-period").selectOption("none");
    await dark.page.getByTestId("inv-new").click();
    await dark.page.getByTestId("inv-editor").waitFor();
    await dark.page.getByRole("button", { name: "Add line" }).click();
    await dark.page.getByLabel("Description").fill("Workshop");
    await dark.page.getByLabel("Amount").fill("12.505");
    await dark.page.getByTestId("inv-editor").getByText("Enter an amount like 1234.50").waitFor();
    assert.equal(await dark.page.getByTestId("inv-save").isDisabled(), true);
    await settled(dark.page);
    await shot(dark.page, "invoices-editor-dark.png");
    assert.deepEqual(pageErrors(dark), []);
  } finally {
    await dark.close();
  }
});

test("the business details carry a logo and show a live preview", async (t) => {
  const gone = await missing(["get_invoice_settings", "set_invoice_settings"]);
  if (gone.length > 0) {
    t.skip(`not in the backend (or not yet listed as available): ${gone.join(", ")}`);
    return;
  }
  for (const scheme of ["light", "dark"]) {
    const b = await open(scheme, "invoices");
    try {
      const logo = await b.page.evaluate(() => {
        const c = document.createElement("canvas");
        c.width = 300;
        c.height = 80;
        const g = c.getContext("2d");
        g.fillStyle = "#1D9E75";
        g.fillRect(0, 0, 300, 80);
        g.fillStyle = "#fff";
        g.font = "bold 40px sans-serif";
        g.fillText("STUDIO", 70, 55);
        return c.toDataURL("image/png");
      });
      const current = await value("get_invoice_settings");
      await value("set_invoice_settings", { settings: { ...current, bizName: "Studio Ltd", bizLogo: logo, bizAddress: "1 High Street\nLeeds", taxApplyDefault: true, taxRateBps: 2000 } });
      await b.page.getByRole("button", { name: "Business details" }).click();
      const dialog = b.page.getByTestId("business-details");
      await dialog.locator(".inv-logo-box img").waitFor();
      await dialog.locator("iframe[title='Sample invoice preview']").waitFor();
      await settled(b.page);
      await shot(b.page, `invoices-business-details-${scheme}.png`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      assert.deepEqual(pageErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

test("the timesheet's expenses card shows EUR beside GBP with totals per currency", async (t) => {
  const gone = await missing(["save_expense", "list_expenses", "delete_expense"]);
  if (gone.length > 0) {
    t.skip(`not in the backend (or not yet listed as available): ${gone.join(", ")}; the expenses card is not checked`);
    return;
  }
  const midnight = Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime() / 1000);
  await value("save_expense", { expense: { workspaceId: ws, dateUnix: midnight, description: "Museum tickets", amountMinor: 5000, billable: false, billAmountMinor: null, currency: "EUR" } });
  for (const scheme of ["light", "dark"]) {
    const b = await open(scheme, "timesheet");
    try {
      const card = b.page.getByTestId("expenses-card");
      await card.getByRole("cell", { name: "€50.00", exact: true }).waitFor();
      assert.equal(await card.getByTestId("expenses-total-cost").innerText(), "£40.00 · €50.00");
      await settled(b.page);
      await shot(card, `invoices-expenses-card-${scheme}.png`);
      if (scheme === "light") {
        await b.page.getByTestId("ts-add-expense").click();
        const dialog = b.page.getByTestId("expense-dialog");
        await dialog.getByTestId("expense-description").fill("Parking");
        await dialog.getByPlaceholder("0.00").first().fill("1,23");
        await dialog.getByText("Enter an amount like 1234.50").waitFor();
        await shot(dialog, "invoices-expense-dialog-light.png");
        await dialog.getByRole("button", { name: "Cancel" }).click();
      }
      assert.deepEqual(pageErrors(b), []);
    } finally {
      await b.close();
    }
  }
});

// What a draft's lines counted is what its invoice marks: an hour and a half counted, then
// half an hour typed in for earlier the same day; the issued invoice marks the counted time
// alone, and the next draft of the month offers exactly the half hour.
test("an invoice marks the time its draft counted, and time typed in after waits for the next", async (t) => {
  const gone = await missing(["set_rate", "save_invoice", "finalise_invoice", "list_time_entries", "add_time_entry"]);
  if (gone.length > 0) {
    t.skip(`not in the backend (or not yet listed as available): ${gone.join(", ")}`);
    return;
  }
  const own = (await value("create_workspace", { input: { name: "Forgotten Ltd", colour: "#534AB7" } })).id;
  const cats = await value("list_categories", { workspaceId: own });
  const cat = cats.find((c) => c.chargeable) ?? cats[0];
  await value("set_rate", { workspaceId: own, billRate: 85.5, costRate: null, effectiveFrom: "1970-01-01" });
  const noonUnix = Math.floor(noon / 1000);
  const counted = await value("add_time_entry", { workspaceId: own, categoryId: cat.id, startedAtUnix: noonUnix - 3600 * 3, durationSeconds: 5400, note: null });
  const b = await startBrowser(harness, { colorScheme: "light" });
  try {
    await b.page.goto(`${harness.url}/index.html?view=invoices&ws=${own}`);
    await b.page.getByTestId("inv-empty").waitFor();
    await b.page.getByTestId("inv-new").click();
    const editor = b.page.getByTestId("inv-editor");
    await editor.waitFor();
    assert.deepEqual(await editor.getByLabel("Amount").evaluateAll((els) => els.map((e) => e.value)), ["128.25"]);
    // Forgotten, and typed in once the draft was made.
    const typed = await value("add_time_entry", { workspaceId: own, categoryId: cat.id, startedAtUnix: noonUnix - 3600 * 5, durationSeconds: 1800, note: null });
    await b.page.getByTestId("inv-finalise").click();
    const dialog = b.page.getByTestId("finalise-dialog");
    await dialog.getByTestId("finalise-confirm").click();
    await b.page.getByTestId("inv-final").waitFor();
    const invoice = (await value("list_invoices", { wsId: own })).find((i) => i.status === "finalised");
    const entries = await value("list_time_entries", { workspaceId: own, startUnix: noonUnix - 86400, endUnix: noonUnix + 86400 });
    const markOf = (id) => entries.find((e) => e.id === id)?.invoiceId ?? null;
    assert.equal(markOf(counted), invoice.id);
    assert.equal(markOf(typed), null);
    // The next draft of the month offers the half hour, and only it.
    await b.page.getByRole("button", { name: "‹ Invoices" }).click();
    await b.page.getByTestId("inv-new").click();
    await b.page.getByTestId("inv-editor").waitFor();
    assert.deepEqual(await b.page.getByTestId("inv-editor").getByLabel("Amount").evaluateAll((els) => els.map((e) => e.value)), ["42.75"]);
    assert.deepEqual(pageErrors(b), []);
  } finally {
    await b.close();
  }
});
