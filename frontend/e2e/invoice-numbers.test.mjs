import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openWorld } from "./world.mjs";
import { screenshotDir, settled, startBrowser, patience } from "./harness.mjs";

// Invoice numbers on two computers of one account: A finalises and is paid, B raises in the
// package through its fake, then A finalises again. Each takes the next number of the one
// counter, whatever number the package gives its own copy, and no invoice says another
// carries its number.
const tenant = "11111111-2222-4333-8444-555555555555";
const mapping = { time: { id: "200", label: "200 · Sales" }, retainer: { id: "200", label: "200 · Sales" }, expense: { id: "200", label: "200 · Sales" }, manual: { id: "200", label: "200 · Sales" }, taxTaxable: { id: "OUTPUT2", label: "20%" }, taxExempt: { id: "NONE", label: "None" } };
const DUPLICATE = "Another invoice has this number too - it was finalised on another device while offline.";

const world = openWorld("computers", { browser: false, args: ["--sync-wait-ms", "600000"] });
let a, b, ws;

const ok = (r, what = "") => {
  assert.equal(r.ok, true, `${what}: ${r.error}`);
  return r.value;
};
const draft = (h, id) =>
  h.invoke("save_invoice", { invoice: { id, wsId: ws, currency: "GBP", taxLabel: null, taxRateBps: 0, lines: [{ kind: "manual", description: `Work ${id}`, amountMinor: 48000, taxable: true }] } });
const round = async (from, to) => {
  ok(await from.harness.invoke("sync_push"), "push");
  ok(await to.harness.invoke("sync_pull"), "pull");
};

before(async () => {
  await world.ready;
  a = await world.computer();
  b = await world.computer();
  ws = ok(await a.harness.invoke("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await round(a, b);
  await world.server.control("PUT", `/control/accounts/${a.accountId}/connections/xero`, { status: "active", externalName: "Demo Company", externalId: tenant });
  await world.server.control("PUT", `/control/accounting/xero/tenants/${tenant}`, { contacts: [{ ContactID: "c-1", Name: "Client A", EmailAddress: "c@example.test" }] });
});

test("finalised here, raised on the other computer, finalised here again: three numbers", async () => {
  ok(await draft(a.harness, "here-1"), "draft");
  assert.equal(ok(await a.harness.invoke("finalise_invoice", { id: "here-1" })).number, "INV-0001");
  ok(await a.harness.invoke("set_invoice_paid", { id: "here-1", paid: true }));
  await round(a, b);

  ok(await b.harness.invoke("account_pref_set", { key: "accounting.mapping.xero", value: JSON.stringify(mapping) }));
  ok(await draft(b.harness, "raised-1"), "draft on B");
  const raised = ok(await b.harness.invoke("accounting_push_invoice", { id: "raised-1", provider: "xero", contactId: "c-1" }), "raise");
  assert.equal(raised.number, "INV-0002");
  // The package numbers its own copy from its own start.
  assert.equal(raised.providerNumber, "INV-0001");
  await round(b, a);

  ok(await draft(a.harness, "here-2"), "second draft");
  assert.equal(ok(await a.harness.invoke("finalise_invoice", { id: "here-2" })).number, "INV-0003");
  await round(a, b);
  for (const c of [a, b]) {
    const list = ok(await c.harness.invoke("list_all_invoices"));
    assert.deepEqual(list.map((i) => i.number).sort(), ["INV-0001", "INV-0002", "INV-0003"]);
  }

  // B's screen shows the raised invoice with its own number and no duplicate notice.
  const browser = await startBrowser(b.harness, { colorScheme: "light" });
  try {
    const page = browser.page;
    await page.goto(`${b.harness.url}/index.html?view=invoices&ws=${ws}`);
    const row = page.getByTestId("inv-list").getByRole("row").filter({ hasText: "INV-0002" });
    await row.getByRole("button", { name: "Open" }).click({ timeout: patience });
    const final = page.getByTestId("inv-final");
    await final.getByText("Raised and sent to Xero").waitFor({ timeout: patience });
    await final.getByText("INV-0002").first().waitFor();
    await final.getByTestId("inv-provider-number").filter({ hasText: "Xero's number INV-0001" }).waitFor();
    assert.equal(await page.getByText(DUPLICATE).count(), 0);
    await settled(page);
    await page.screenshot({ path: join(screenshotDir, "invoice-numbers-raised-light.png") });
    assert.deepEqual(browser.errors.filter((e) => !/status of 404/.test(e)), []);
  } finally {
    await browser.close();
  }
});

test("raised first, then finalised here: the next number", async () => {
  ok(await draft(b.harness, "raised-2"), "draft on B");
  const raised = ok(await b.harness.invoke("accounting_push_invoice", { id: "raised-2", provider: "xero", contactId: "c-1" }), "raise");
  assert.equal(raised.number, "INV-0004");
  await round(b, a);
  ok(await draft(a.harness, "here-3"), "draft");
  assert.equal(ok(await a.harness.invoke("finalise_invoice", { id: "here-3" })).number, "INV-0005");
});

test("finalised on both computers while one is offline: both are told of the one shared number, and no later number repeats", async () => {
  await round(a, b);
  // B is offline for a while (no rounds) and finalises twice; A finalises nothing then.
  ok(await draft(b.harness, "away-1"), "draft on B");
  ok(await draft(b.harness, "away-2"), "draft on B");
  assert.equal(ok(await b.harness.invoke("finalise_invoice", { id: "away-1" })).number, "INV-0006");
  assert.equal(ok(await b.harness.invoke("finalise_invoice", { id: "away-2" })).number, "INV-0007");
  // Back online: A goes on after B's numbers.
  await round(b, a);
  ok(await draft(a.harness, "back-1"), "draft on A");
  assert.equal(ok(await a.harness.invoke("finalise_invoice", { id: "back-1" })).number, "INV-0008");
  await round(a, b);

  // Offline again, and this time A finalises too: neither can know of the other's number.
  ok(await draft(b.harness, "away-3"), "draft on B");
  ok(await draft(a.harness, "here-4"), "draft on A");
  assert.equal(ok(await b.harness.invoke("finalise_invoice", { id: "away-3" })).number, "INV-0009");
  assert.equal(ok(await a.harness.invoke("finalise_invoice", { id: "here-4" })).number, "INV-0009");
  await round(a, b);
  await round(b, a);
  // From then on each computer takes a number neither has issued.
  ok(await draft(a.harness, "here-5"), "draft on A");
  assert.equal(ok(await a.harness.invoke("finalise_invoice", { id: "here-5" })).number, "INV-0010");
  await round(a, b);
  ok(await draft(b.harness, "away-4"), "draft on B");
  assert.equal(ok(await b.harness.invoke("finalise_invoice", { id: "away-4" })).number, "INV-0011");
  await round(b, a);

  const issued = [1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11].map((n) => `INV-${String(n).padStart(4, "0")}`);
  for (const c of [a, b]) {
    const list = ok(await c.harness.invoke("list_all_invoices"));
    assert.deepEqual(list.map((i) => i.number).sort(), issued);
  }

  // Each computer tells of the one number two invoices carry, on both rows and in the
  // invoice, and of no other.
  for (const c of [a, b]) {
    const browser = await startBrowser(c.harness, { colorScheme: "light" });
    try {
      const page = browser.page;
      await page.goto(`${c.harness.url}/index.html?view=invoices&ws=${ws}`);
      const rows = page.getByTestId("inv-list").getByRole("row");
      await rows.filter({ hasText: "INV-0011" }).waitFor({ timeout: patience });
      assert.equal(await rows.filter({ hasText: "INV-0009" }).count(), 2);
      assert.equal(await rows.filter({ has: page.locator(".inv-dupe") }).count(), 2);
      assert.equal(await rows.filter({ hasText: "INV-0009" }).filter({ has: page.locator(".inv-dupe") }).count(), 2);
      await rows.filter({ hasText: "INV-0009" }).first().getByRole("button", { name: "Open" }).click();
      await page.getByText(DUPLICATE).waitFor({ timeout: patience });
      await page.getByRole("button", { name: "‹ Invoices" }).click();
      await rows.filter({ hasText: "INV-0010" }).getByRole("button", { name: "Open" }).click();
      await page.getByTestId("inv-final").getByText("INV-0010").first().waitFor({ timeout: patience });
      assert.equal(await page.getByText(DUPLICATE).count(), 0);
      assert.deepEqual(browser.errors.filter((e) => !/status of 404/.test(e)), []);
    } finally {
      await browser.close();
    }
  }
});
