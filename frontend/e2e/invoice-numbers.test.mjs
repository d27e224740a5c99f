import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openWorld } from "./world.mjs";
import { screenshotDir, settled, startBrowser, patience, until } from "./harness.mjs";

// Invoice numbers on two computers of one account. Finalising online brings in what the
// other computer sent and sends its own at once, so two computers finalising a moment apart
// give two numbers; when both pushes are slow, the server's order decides which one takes
// the next number; an invoice raised in the package carries the package's number; a number
// two invoices share is told as taken offline (or with a failed push), or while both
// computers were online; a number whose push failed is confirmed once a later push lands.
const tenant = "11111111-2222-4333-8444-555555555555";
const mapping = { time: { id: "200", label: "200 · Sales" }, retainer: { id: "200", label: "200 · Sales" }, expense: { id: "200", label: "200 · Sales" }, manual: { id: "200", label: "200 · Sales" }, taxTaxable: { id: "OUTPUT2", label: "20%" }, taxExempt: { id: "NONE", label: "None" } };
const OFFLINE = "Another invoice has this number too - one of them was finalised while its device was offline or could not send it to the server.";
const UNCONFIRMED = "This number is not confirmed yet: it counts once this invoice has reached the server and no invoice there already holds it, and its PDF is filed to Files › Invoices then. Stay signed in and online so the next sync sends it; one the server refused waits in Settings › Kept changes, to be sent again.";

// No background rounds: a computer knows what the other sent only from its own pulls.
const world = openWorld("two", { browser: false, args: ["--sync-wait-ms", "600000"] });
let a, b, ws;

const ok = (r, what = "") => {
  assert.equal(r.ok, true, `${what}: ${r.error}`);
  return r.value;
};
const draft = (c, id, amountMinor = 10000) =>
  c.harness.invoke("save_invoice", { invoice: { id, wsId: ws, currency: "GBP", taxLabel: null, taxRateBps: 0, lines: [{ kind: "manual", description: `Work ${id}`, amountMinor, taxable: true }] } });
const finalise = async (c, id, amountMinor) => {
  ok(await draft(c, id, amountMinor), `draft ${id}`);
  return ok(await c.harness.invoke("finalise_invoice", { id }), `finalise ${id}`);
};
const raise = async (c, id, xeroNumber) => {
  if (xeroNumber !== undefined) await world.server.control("PUT", `/control/accounting/xero/tenants/${tenant}`, { nextInvoiceNumber: xeroNumber });
  ok(await draft(c, id), `draft ${id}`);
  return ok(await c.harness.invoke("accounting_push_invoice", { id, provider: "xero", contactId: "c-1" }), `raise ${id}`);
};
const round = async (from, to) => {
  ok(await from.harness.invoke("sync_push"), "push");
  ok(await to.harness.invoke("sync_pull"), "pull");
};
const numbers = async (c) => ok(await c.harness.invoke("list_all_invoices")).map((i) => i.number).sort();

// The invoice of `number` opened on the computer's screen: what `read` finds on it.
async function openedInvoice(c, number, shot, read) {
  const browser = await startBrowser(c.harness, { colorScheme: "light" });
  try {
    const page = browser.page;
    await page.goto(`${c.harness.url}/index.html?view=invoices&ws=${ws}`);
    const rows = page.getByTestId("inv-list").getByRole("row").filter({ hasText: number });
    await rows.first().waitFor({ timeout: patience });
    await rows.first().getByRole("button", { name: "Open" }).click();
    const final = page.getByTestId("inv-final");
    await final.getByText(number).first().waitFor({ timeout: patience });
    await settled(page);
    if (shot) await page.screenshot({ path: join(screenshotDir, shot) });
    const told = await read(page, final);
    assert.deepEqual(browser.errors.filter((e) => !/status of 404/.test(e)), []);
    return told;
  } finally {
    await browser.close();
  }
}

// The notice the opened invoice shows of its number.
const noticeOf = (c, number, shot, about = "Another invoice has this number too") =>
  openedInvoice(c, number, shot, (page) => page.getByRole("status").filter({ hasText: about }).allInnerTexts());

// The package's number an invoice finalised here carries too, as the invoices screen and its
// numbering settings tell it.
async function packageClash(c, number, shot) {
  const browser = await startBrowser(c.harness, { colorScheme: "light" });
  try {
    const page = browser.page;
    await page.goto(`${c.harness.url}/index.html?view=invoices&ws=${ws}`);
    const told = `Xero gave this invoice ${number}, which ${number} of `;
    const row = page.getByTestId("inv-list").getByRole("row").filter({ has: page.locator(`.inv-dupe[title^="${told}"]`) });
    await row.waitFor({ timeout: patience });
    await row.getByRole("button", { name: "Open" }).click();
    const notice = (await page.getByTestId("inv-final").getByRole("status").filter({ hasText: told }).innerText());
    await settled(page);
    if (shot) await page.screenshot({ path: join(screenshotDir, shot) });
    await page.getByRole("button", { name: "‹ Invoices" }).click();
    await page.getByRole("button", { name: "Business details" }).first().click();
    const numbering = page.getByTestId("business-details").getByRole("group", { name: "Invoice numbering" });
    const settings = await numbering.getByRole("status").filter({ hasText: "Xero gave" }).innerText({ timeout: patience });
    assert.deepEqual(browser.errors.filter((e) => !/status of 404/.test(e)), []);
    return { notice, settings };
  } finally {
    await browser.close();
  }
}

before(async () => {
  await world.ready;
  a = world.one;
  b = world.two;
  ws = ok(await a.harness.invoke("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await round(a, b);
});

test("both computers online, finalising a moment apart with no round between: two numbers, and no notice", async () => {
  assert.equal((await finalise(a, "one-100", 10000)).number, "INV-0001");
  const second = await finalise(b, "two-200", 20000);
  assert.equal(second.number, "INV-0002");
  assert.equal(second.numberedOnline, true);
  // Each sent its invoice as it finalised: the other has it with its first pull.
  ok(await a.harness.invoke("sync_pull"));
  ok(await b.harness.invoke("sync_pull"));
  for (const c of [a, b]) assert.deepEqual(await numbers(c), ["INV-0001", "INV-0002"]);
  assert.deepEqual(await noticeOf(a, "INV-0001"), []);
  assert.deepEqual(await noticeOf(b, "INV-0002"), []);
});

test("raised in the package after two finalised here: the package's number, trimmed; without one, the next of ours", async () => {
  await world.server.control("PUT", `/control/accounts/${a.accountId}/connections/xero`, { status: "active", externalName: "Demo Company", externalId: tenant });
  await world.server.control("PUT", `/control/accounting/xero/tenants/${tenant}`, { contacts: [{ ContactID: "c-1", Name: "Client A", EmailAddress: "c@example.test" }] });
  ok(await b.harness.invoke("account_pref_set", { key: "accounting.mapping.xero", value: JSON.stringify(mapping) }));

  const padded = await raise(b, "raised-1042", " 1042 ");
  assert.equal(padded.number, "1042");
  assert.equal(padded.providerNumber.trim(), "1042");
  const blank = await raise(b, "raised-blank", "   ");
  assert.equal(blank.number, "INV-0003");
  assert.equal(blank.numberedOnline, true);
  // The package's own numbering runs apart from ours: its INV-0003 is its invoice's number.
  const own = await raise(b, "raised-own");
  assert.equal(own.number, "INV-0003");
  assert.equal(own.providerNumber, "INV-0003");
  await round(b, a);

  // The package's numbers moved no counter: finalised here next is the one after ours.
  assert.equal((await finalise(a, "one-after-raise")).number, "INV-0004");
  ok(await b.harness.invoke("sync_pull"));
  for (const c of [a, b]) assert.deepEqual(await numbers(c), ["1042", "INV-0001", "INV-0002", "INV-0003", "INV-0003", "INV-0004"]);
  // Ours and the package's INV-0003 are two sequences, not a number issued twice; but the
  // package's number is told where it meets ours, on both computers.
  assert.deepEqual(await noticeOf(b, "1042", "invoice-numbers-raised-light.png"), []);
  assert.deepEqual(await noticeOf(a, "INV-0003"), []);
  const ours = ok(await a.harness.invoke("get_invoice", { id: "raised-blank" }));
  const day = new Date(ours.issueDate * 1000).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" });
  for (const c of [a, b]) {
    const told = await packageClash(c, "INV-0003", c === b ? "invoice-numbers-package-clash-light.png" : undefined);
    assert.deepEqual(told, {
      notice: `Xero gave this invoice INV-0003, which INV-0003 of ${day} also has: set another prefix in Invoice numbering.`,
      settings: `Xero gave an invoice INV-0003, which INV-0003 of ${day} also has: set another prefix here.`,
    });
  }
});

test("a number shared with a computer that was offline keeps the offline notice; one whose push failed is renumbered when a later push lands", async () => {
  // The second computer away from any network finalises; the first, online, cannot know.
  await world.offline(b);
  const away = await finalise(b, "two-away");
  assert.equal(away.number, "INV-0005");
  assert.equal(away.numberedOnline, false);
  assert.equal((await finalise(a, "one-meanwhile")).number, "INV-0005");
  await world.restart(b);
  await round(b, a);
  await round(a, b);
  for (const c of [a, b]) assert.deepEqual(await noticeOf(c, "INV-0005"), [OFFLINE]);

  // Online, but the server fails the second computer's push: its number is not on the server
  // to be compared, and says it is not confirmed yet; the first computer, whose pull could
  // not see it, takes it too.
  await world.fault({ route: "POST /v1/sync/push", status: 503, times: 1 });
  const unsent = await finalise(b, "two-unsent");
  assert.equal(unsent.number, "INV-0006");
  assert.equal(unsent.numberUnconfirmed, true);
  assert.equal(unsent.numberedOnline, false);
  assert.deepEqual(await noticeOf(b, "INV-0006", "invoice-numbers-unconfirmed-light.png", "This number is not confirmed"), [UNCONFIRMED]);
  assert.equal((await finalise(a, "one-sent")).number, "INV-0006");
  // The second computer's next push lands after the first one's: its invoice takes the next
  // number, and no number is issued twice.
  await round(b, a);
  await round(a, b);
  for (const c of [a, b]) {
    const both = ok(await c.harness.invoke("list_all_invoices")).filter((i) => i.id === "two-unsent" || i.id === "one-sent");
    assert.deepEqual(both.map((i) => `${i.id} ${i.number} ${i.numberUnconfirmed}`).sort(), ["one-sent INV-0006 false", "two-unsent INV-0007 false"]);
    assert.deepEqual(await noticeOf(c, "INV-0006"), []);
  }
});

test("two finalisations with the push held 6 s get two numbers: the one whose record reached the server later takes the next", async () => {
  // The first computer's push reaches the stand-in and is held; the second then pulls (the
  // first one's invoice not there yet), numbers and pushes, held as long.
  await world.fault({ route: "POST /v1/sync/push", delayMs: 6000, times: 2 });
  const pushes = await world.requests("POST /v1/sync/push");
  const first = finalise(a, "one-held");
  await until(async () => (await world.requests("POST /v1/sync/push")) > pushes, "the first computer's push");
  const [one, two] = await Promise.all([first, finalise(b, "two-held")]);
  await world.clearFaults();
  assert.equal(one.number, "INV-0008");
  assert.equal(two.number, "INV-0009");
  await round(a, b);
  await round(b, a);
  for (const c of [a, b]) {
    const held = ok(await c.harness.invoke("list_all_invoices")).filter((i) => i.id.endsWith("-held"));
    assert.deepEqual(held.map((i) => `${i.id} ${i.number}`).sort(), ["one-held INV-0008", "two-held INV-0009"]);
  }
  assert.deepEqual(await noticeOf(b, "INV-0009"), []);

  // From then on each takes a number neither has issued.
  assert.equal((await finalise(a, "one-next")).number, "INV-0010");
  assert.equal((await finalise(b, "two-next")).number, "INV-0011");
});

// What the opened invoice warns of its figures.
const figuresOf = (c, number, shot) => openedInvoice(c, number, shot, (_page, final) => final.getByTestId("inv-figures-warn").allInnerTexts());

test("a draft edited here meets the copy the other computer issued: the issued lines only, the edit kept and told; a forged copy is warned", async () => {
  const line = (description, amountMinor) => ({ kind: "manual", description, amountMinor, taxable: true });
  const save = (c, id, lines) => c.harness.invoke("save_invoice", { invoice: { id, wsId: ws, currency: "GBP", taxLabel: null, taxRateBps: 0, lines } });
  ok(await save(a, "meet-1", [line("Work meet-1", 30000)]), "draft");
  await round(a, b);
  // A line typed here, not sent yet; meanwhile the other computer issues the draft as the server has it.
  ok(await save(a, "meet-1", [line("Work meet-1", 30000), line("Extra", 25000)]), "edit");
  const issued = ok(await b.harness.invoke("finalise_invoice", { id: "meet-1" }), "finalise elsewhere");
  assert.equal(issued.totalMinor, 30000);
  ok(await a.harness.invoke("sync_pull"));
  const here = ok(await a.harness.invoke("get_invoice", { id: "meet-1" }));
  assert.equal(here.status, "finalised");
  assert.equal(here.number, issued.number);
  assert.deepEqual(here.lines.map((l) => `${l.description} ${l.amountMinor}`), ["Work meet-1 30000"]);
  assert.equal(here.totalMinor, 30000);
  const told = `${issued.number} was issued on your other computer; the changes you made here are kept in Kept changes`;
  await until(async () => (await a.harness.alerts()).some((x) => x.body === told), "the notice");
  const kept = ok(await a.harness.invoke("sync_kept_files")).filter((f) => f.area === "issued");
  assert.equal(kept.length, 1);
  assert.equal(kept[0].changes, 2);
  assert.deepEqual(await figuresOf(a, issued.number), []);
  // Nothing of the draft reaches the issued invoice on the server.
  await round(a, b);
  assert.deepEqual(ok(await b.harness.invoke("get_invoice", { id: "meet-1" })).lines.map((l) => l.description), ["Work meet-1"]);

  // A copy whose total is not its lines' sum: £1 under a £250 line.
  const at = Date.now();
  const forged = await world.server.control("POST", "/control/sync/changes", {
    accountId: a.accountId,
    changes: [
      { collection: "invoices", id: "forged-1", workspaceId: null, updatedAt: at, deleted: false, payload: { id: "forged-1", ws_id: ws, status: "finalised", number: "FORGED-1", currency: "GBP", subtotal_minor: 100, tax_amount_minor: 0, total_minor: 100, issue_date: Math.floor(at / 1000) } },
      { collection: "invoice_lines", id: "forged-1-l", workspaceId: null, updatedAt: at, deleted: false, payload: { id: "forged-1-l", invoice_id: "forged-1", kind: "manual", description: "Design", amount_minor: 25000, taxable: 1, sort_order: 0 } },
    ],
  });
  assert.equal(forged.status, 200, JSON.stringify(forged.body));
  ok(await a.harness.invoke("sync_pull"));
  assert.deepEqual(await figuresOf(a, "FORGED-1", "invoice-figures-warn-light.png"), [
    "This invoice doesn't add up: its lines come to £250.00, but its total says £1.00. Check it with whoever issued it before sending it.",
  ]);
});

test("a number confirmed while no Invoices screen is open: the main window files its PDF in the round that confirms it", async () => {
  await world.fault({ route: "POST /v1/sync/push", status: 503, times: 1 });
  const unsent = await finalise(b, "two-pdf");
  assert.equal(unsent.numberUnconfirmed, true);
  const due = async () => ok(await b.harness.invoke("invoice_pdfs_due", { wsId: ws }), "due");
  const browser = await startBrowser(b.harness, { colorScheme: "light" });
  try {
    // The main window only, on its home.
    await browser.page.goto(`${b.harness.url}/index.html`);
    // What was confirmed before and never filed (no Invoices screen was open) it files at its start.
    await until(async () => (await due()).length === 0, "the earlier PDFs filed");
    // The round whose push lands confirms the number; its PDF is filed with no screen asked.
    ok(await b.harness.invoke("sync_push"), "push");
    await until(async () => {
      const inv = ok(await b.harness.invoke("get_invoice", { id: "two-pdf" }));
      return inv.numberUnconfirmed === false && (await due()).length === 0;
    }, "the PDF filed");
    const number = ok(await b.harness.invoke("get_invoice", { id: "two-pdf" })).number;
    const root = ok(await b.harness.invoke("cfm_ensure_root", { workspaceId: ws, name: "Studio" }));
    const rootId = root?.folder?.id ?? root?.id;
    const folders = ok(await b.harness.invoke("cfm_list", { workspaceId: ws, parentId: rootId })).folders ?? [];
    const invoices = folders.find((f) => f.name === "Invoices");
    assert.ok(invoices, JSON.stringify(folders));
    const files = ok(await b.harness.invoke("cfm_list", { workspaceId: ws, parentId: invoices.id })).files ?? [];
    assert.ok(files.some((f) => f.name === `${number}.pdf`), JSON.stringify(files.map((f) => f.name)));
    assert.deepEqual(browser.errors.filter((e) => !/status of 404/.test(e)), []);
  } finally {
    await browser.close();
  }
});
