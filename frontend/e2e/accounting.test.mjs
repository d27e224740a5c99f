import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowser, screenshotDir, settled, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The accounting package through the real backend, the stand-in's broker and its Xero fake:
// the settings section before and after connecting, the mapping chosen in it, then a draft
// raised in Xero for one of 13 contacts (filtered), shown raised with Xero's number, and
// unlinked again. Light and dark screenshots of each state.
const world = openWorld("one", { browser: false });
let server;
let harness;
let ws;
let account;
const tenant = "11111111-2222-4333-8444-555555555555";

const availableList = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge", "available.ts"), "utf8");
async function missing(names) {
  const out = [];
  for (const n of names) {
    const r = await harness.invoke(n, {});
    if ((r.ok === false && r.error === `Command ${n} not found`) || !availableList.includes(`"${n}"`)) out.push(n);
  }
  return out;
}
async function value(name, args = {}) {
  const r = await harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
const shot = (locator, name) => locator.screenshot({ path: join(screenshotDir, name) });
const needed = ["accounting_options", "accounting_contacts", "accounting_push_invoice", "accounting_raised_count", "accounting_unlink_invoice", "broker_connections"];

async function openSettings(b) {
  await b.page.goto(`${harness.url}/index.html`);
  await b.page.getByRole("button", { name: "Account" }).click({ timeout: patience });
  await b.page.getByRole("menuitem", { name: "Settings" }).click();
  const dialog = b.page.getByTestId("settings-dialog");
  await dialog.getByRole("navigation").getByRole("button", { name: "Accounting" }).click();
  return dialog.getByTestId("settings-accounting");
}

before(async () => {
  ({ server, harness } = await world.ready);
  account = world.account.accountId;
  ws = (await value("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
});

test("the accounting section connects, counts and maps Xero", async (t) => {
  const gone = await missing(needed);
  if (gone.length > 0) return t.skip(`not in the backend or not listed: ${gone.join(", ")}`);
  for (const scheme of ["light", "dark"]) {
    const b = await startBrowser(harness, { colorScheme: scheme });
    try {
      await harness.invoke("broker_disconnect", { provider: "xero" });
      const none = await openSettings(b);
      await none.getByTestId("accounting-intro").waitFor();
      await none.getByTestId("accounting-xero").getByRole("button", { name: "Connect" }).waitFor();
      await settled(b.page);
      await shot(b.page, `accounting-unconnected-${scheme}.png`);

      await server.control("PUT", `/control/accounts/${account}/connections/xero`, { status: "revoked", externalName: "Demo Company", lastError: "token revoked" });
      const stale = await openSettings(b);
      await stale.getByText("Needs reconnecting").waitFor();
      await settled(b.page);
      await shot(b.page, `accounting-needs-reconnecting-${scheme}.png`);

      await server.control("PUT", `/control/accounts/${account}/connections/xero`, { status: "active", externalName: "Demo Company", externalId: tenant });
      const section = await openSettings(b);
      await section.getByTestId("accounting-connected-as").filter({ hasText: "Connected as Demo Company · 0 invoices raised" }).waitFor();
      const panel = section.getByTestId("mapping-panel");
      await panel.getByTestId("mapping-time").waitFor();
      for (const entry of ["time", "retainer", "expense", "manual"]) await panel.getByTestId(`mapping-${entry}`).selectOption("200");
      await panel.getByTestId("mapping-taxTaxable").selectOption("OUTPUT2");
      await panel.getByTestId("mapping-taxExempt").selectOption("NONE");
      await panel.getByText("Mapping complete - invoices can be raised in Xero.").waitFor();
      await panel.getByTestId("mapping-status").scrollIntoViewIfNeeded();
      await settled(b.page);
      await shot(b.page, `accounting-mapped-${scheme}.png`);
      // The status follows the choices at once; each choice is stored by its own call, so
      // the last one may still be on its way.
      const stored = await until(async () => {
        const text = await value("account_pref_get", { key: "accounting.mapping.xero" });
        const mapping = text ? JSON.parse(text) : null;
        return mapping?.taxExempt ? mapping : null;
      }, "the last choice stored");
      assert.deepEqual(Object.keys(stored), ["time", "retainer", "expense", "manual", "taxTaxable", "taxExempt"]);
      assert.equal(stored.taxExempt.id, "NONE");
    } finally {
      await b.close();
    }
  }
});

test("a draft is raised in Xero for a chosen contact, shown raised, and unlinked again", async (t) => {
  const gone = await missing(needed);
  if (gone.length > 0) return t.skip(`not in the backend or not listed: ${gone.join(", ")}`);
  await server.control("PUT", `/control/accounts/${account}/connections/xero`, { status: "active", externalName: "Demo Company", externalId: tenant });
  const contacts = Array.from({ length: 13 }, (_, i) => ({ ContactID: `c-${i}`, Name: `Client ${String.fromCharCode(65 + i)}`, EmailAddress: `c${i}@example.test` }));
  await server.control("PUT", `/control/accounting/xero/tenants/${tenant}`, { contacts });
  const mapping = { time: { id: "200", label: "200 · Sales" }, retainer: { id: "200", label: "200 · Sales" }, expense: { id: "200", label: "200 · Sales" }, manual: { id: "200", label: "200 · Sales" }, taxTaxable: { id: "OUTPUT2", label: "20%" }, taxExempt: { id: "NONE", label: "None" } };
  await value("account_pref_set", { key: "accounting.mapping.xero", value: JSON.stringify(mapping) });
  await value("save_invoice", { invoice: { id: "raise-1", wsId: ws, currency: "GBP", taxLabel: "VAT", taxRateBps: 2000, lines: [{ kind: "manual", description: "Design work", amountMinor: 48000, taxable: true }] } });

  const b = await startBrowser(harness, { colorScheme: "light" });
  try {
    await b.page.goto(`${harness.url}/index.html?view=invoices&ws=${ws}`);
    await b.page.getByTestId("inv-list").getByRole("button", { name: "Open" }).first().click({ timeout: patience });
    await b.page.getByTestId("inv-finalise").filter({ hasText: "Raise in Xero" }).click();
    const dialog = b.page.getByTestId("finalise-dialog");
    await dialog.getByLabel("Filter contacts").fill("client m");
    await until(async () => (await dialog.getByLabel("Contact", { exact: true }).locator("option").count()) === 2, "the filtered contacts");
    await settled(b.page);
    await shot(b.page, "accounting-raise-dialog-light.png");
    await dialog.getByLabel("Contact", { exact: true }).selectOption("c-12");
    await dialog.getByTestId("finalise-confirm").click();
    const final = b.page.getByTestId("inv-final");
    await final.getByText("Raised and sent to Xero").waitFor({ timeout: patience });
    await final.getByText("INV-0001").first().waitFor();
    await final.getByRole("button", { name: "View in Xero" }).waitFor();
    await settled(b.page);
    await shot(b.page, "accounting-raised-light.png");
    const held = (await server.control("GET", `/control/accounting/xero/tenants/${tenant}/invoices`)).body.invoices;
    assert.equal(held.length, 1);
    assert.equal(held[0].Contact.ContactID, "c-12");
    assert.equal(held[0].LineItems[0].UnitAmount, 480);
    assert.equal(await value("accounting_raised_count", { provider: "xero" }), 1);

    await final.getByRole("button", { name: "Unlink" }).click();
    const ask = b.page.locator('[role="dialog"], [role="alertdialog"]').filter({ hasText: "Unlink from Xero?" });
    await ask.waitFor();
    await shot(b.page, "accounting-unlink-light.png");
    await ask.getByRole("button", { name: "Unlink" }).click();
    await b.page.getByTestId("inv-editor").waitFor({ timeout: patience });
    const inv = await value("get_invoice", { id: "raise-1" });
    assert.equal(inv.status, "draft");
    assert.equal(inv.provider, null);
    const errors = b.errors.filter((e) => !/status of 404/.test(e));
    assert.deepEqual(errors, []);
  } finally {
    await b.close();
  }
});
