import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, signInAccount, settled, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// One workspace's contacts page as a new user meets it: empty, a contact added through the
// form (a bad address refused first), tag chips, the record panel with the e-mails the
// mail-in round filed (mail that reached the logging address before the contact existed
// files itself when the contact is saved), the e-mail menu, the hub's unfiled tray filed by
// hand, mail that arrives while the program runs reaching the trail and the tray with a
// later round, and won deals: a new client workspace with its retainer, and an existing
// client whose retainer stays.
const ME = "view@contacts.test";
const world = openWorld("server");
let server, harness, b, page, ws, accountId, logging;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const shoot = async (name) => {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await settled(page);
    await page.screenshot({ path: join(screenshotDir, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
};
const deliver = (to, subject, text, sentAt = "2026-03-02T09:30:00Z") =>
  server.control("POST", "/control/mailin/deliver", { address: logging, from: ME, to: [to], cc: [], subject, text, sentAt, attachments: null });

before(async () => {
  ({ server } = await world.ready);
  const made = await server.control("POST", "/control/accounts", { email: ME, password: "password1" });
  accountId = made.body.accountId;
  logging = (await server.control("GET", `/control/mailin/${accountId}`)).body.address;
  assert.ok(logging, "the stand-in gave no logging address");
  // Waiting before the program ever polls: its first round takes both.
  assert.ok((await deliver("ann@acme.test", "Invoice 42", "Please find the invoice attached.")).body.id);
  assert.ok((await deliver("stranger@else.test", "Hello from nowhere", "Who is this?")).body.id);
  harness = await world.startHarness({ server, args: ["--sync-wait-ms", "400"] });
  ok(await harness.invoke("sync_sign_in", { email: ME, password: "password1", remember: false }));
  await until(async () => ((await harness.invoke("mail_tray")).value ?? []).length === 2, "the mail round");
  ws = ok(await harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } })).id;
  b = await world.startBrowser(harness);
  page = b.page;
});

test("an empty contacts page says what it is for", async () => {
  await page.goto(`${harness.url}/index.html?view=contacts&ws=${ws}`);
  await page.getByRole("heading", { name: "Acme contacts" }).waitFor({ timeout: patience });
  await page.getByText("No contacts yet").waitFor({ timeout: patience });
  await page.getByText("0 people").waitFor();
  await shoot("contacts-view-empty");
});

test("the form refuses a bad address, then adds the contact, and mail waiting for her files itself", async () => {
  await page.getByRole("button", { name: "Add contact" }).click();
  const form = page.getByTestId("contact-form");
  await form.getByLabel("First name").fill("Ann");
  await form.getByLabel("Last name").fill("Lee");
  await form.getByLabel("Email", { exact: true }).fill("ann@acme");
  await form.getByText("That does not look like a valid email address").waitFor();
  assert.equal(await form.getByRole("button", { name: "Save" }).isDisabled(), true);
  await shoot("contacts-form-invalid");
  await form.getByLabel("Email", { exact: true }).fill("ann@acme.test");
  await form.getByRole("button", { name: "+ Billing" }).click();
  await form.getByRole("button", { name: "Save" }).click();
  await page.getByText("Key contacts").waitFor({ timeout: patience });
  ok(await harness.invoke("contact_save", { input: { workspaceId: ws, firstName: "<img src=x onerror=alert(1)>", email: "img@x.test" } }));
  await page.getByText("<img src=x onerror=alert(1)>", { exact: true }).waitFor({ timeout: patience });
  assert.equal(await page.locator("[data-testid=contacts-view] article img").count(), 0);
  await page.getByText("2 people · 1 key contact").waitFor();
  assert.deepEqual(await page.locator(".contacts-chips .chip").allTextContents(), ["All 2", "Billing 1", "No tag 1", "Recently emailed"]);
  const ann = (ok(await harness.invoke("contacts_list", { workspaceId: ws })) ?? []).find((c) => c.name === "Ann Lee");
  await until(async () => (ok(await harness.invoke("mail_timeline", { contactId: ann.id })) ?? []).length === 1, "the relinked e-mail");
  await page.getByText("Emailed", { exact: false }).first().waitFor({ timeout: patience });
  // A contact's tag is tinted, never outlined like a project tag, whichever screens loaded first.
  assert.equal(await page.locator("[data-testid=contacts-view] .tag-chip").first().evaluate((e) => getComputedStyle(e).borderTopWidth), "0px");
  await shoot("contacts-view-chips");
});

test("the record panel shows the e-mail trail, and the menu offers the three ways to write", async () => {
  await page.getByRole("button", { name: "Ann Lee", exact: true }).click();
  const panel = page.getByTestId("record-panel");
  await panel.getByText("Invoice 42").waitFor({ timeout: patience });
  await panel.getByText("1 message · last", { exact: false }).waitFor();
  await panel.getByText("MARCH 2026").waitFor();
  await shoot("contacts-record-panel");
  await panel.getByText("Invoice 42").click();
  await panel.getByRole("button", { name: "Reply" }).click();
  const menu = page.getByTestId("email-menu");
  await menu.getByText("Re: Invoice 42").waitFor();
  for (const entry of ["Gmail", "Outlook (web)", "Use system email app"]) await menu.getByText(entry, { exact: true }).waitFor();
  await menu.getByText(`BCC ${logging} is prefilled`, { exact: false }).waitFor();
  await shoot("contacts-email-menu");
  await page.keyboard.press("Escape");
});

test("the hub's tray files an e-mail that matched nobody to the contact chosen", async () => {
  await page.goto(`${harness.url}/#/contacts`);
  const tray = page.getByTestId("hub-tray");
  await tray.getByText("Unfiled emails (1)").waitFor({ timeout: patience });
  await tray.getByText("Hello from nowhere").waitFor();
  await shoot("contacts-hub-tray");
  await tray.getByRole("button", { name: "File to…" }).click();
  await tray.getByPlaceholder("Search contacts…").fill("ann");
  await tray.getByRole("button", { name: /Ann Lee/ }).click();
  await page.getByTestId("hub-tray").waitFor({ state: "detached", timeout: patience });
  const ann = (ok(await harness.invoke("contacts_list", { workspaceId: ws })) ?? []).find((c) => c.name === "Ann Lee");
  assert.equal(ok(await harness.invoke("mail_timeline", { contactId: ann.id })).length, 2);
});

test("mail reaching the logging address while the program runs arrives with a later round", async () => {
  // The first round took the mail waiting at start; the mailbox is fetched at most once a
  // minute, so the next one comes within the minute after it.
  await page.goto(`${harness.url}/index.html?view=contacts&ws=${ws}`);
  await page.getByRole("button", { name: "Ann Lee", exact: true }).click();
  const panel = page.getByTestId("record-panel");
  await panel.getByText("2 messages · last", { exact: false }).waitFor({ timeout: patience });
  assert.ok((await deliver("ann@acme.test", "Contract signed", "Countersigned copy attached.", "2026-04-14T16:05:00Z")).body.id);
  assert.ok((await deliver("newcomer@else.test", "Kickoff agenda", "Three points for Monday.", "2026-04-14T16:10:00Z")).body.id);
  await panel.getByText("Contract signed").waitFor({ timeout: patience });
  await panel.getByText("3 messages · last Apr 14, 2026").waitFor();
  await panel.getByText("APRIL 2026").waitFor();
  await shoot("contacts-record-panel-later-mail");
  await page.keyboard.press("Escape");

  await page.goto(`${harness.url}/#/contacts`);
  const tray = page.getByTestId("hub-tray");
  await tray.getByText("Unfiled emails (1)").waitFor({ timeout: patience });
  await tray.getByText("Kickoff agenda").waitFor();
  await tray.getByRole("button", { name: "File to…" }).click();
  await tray.getByPlaceholder("Search contacts…").fill("ann");
  await tray.getByRole("button", { name: /Ann Lee/ }).click();
  await page.getByTestId("hub-tray").waitFor({ state: "detached", timeout: patience });
  const ann = (ok(await harness.invoke("contacts_list", { workspaceId: ws })) ?? []).find((c) => c.name === "Ann Lee");
  const subjects = ok(await harness.invoke("mail_timeline", { contactId: ann.id })).map((m) => m.subject);
  assert.deepEqual([...subjects].sort(), ["Contract signed", "Hello from nowhere", "Invoice 42", "Kickoff agenda"]);
});

// The user's drag of a deal's card onto the Won column, past the drag threshold first.
async function dragToWon(dealId) {
  const card = page.locator(`[data-deal="${dealId}"]`);
  await card.waitFor({ timeout: patience });
  const from = await card.boundingBox();
  const to = await page.locator('[data-stage="won"]').boundingBox();
  await page.mouse.move(from.x + 20, from.y + 10);
  await page.mouse.down();
  await page.mouse.move(from.x + 40, from.y + 20, { steps: 4 });
  await page.mouse.move(to.x + 40, to.y + 60, { steps: 8 });
  await page.mouse.up();
}

test("a deal dropped on Won becomes a client workspace and shows the done panel", async () => {
  ok(await harness.invoke("deal_save", { input: { id: "deal-won", workspaceId: ws, title: "Website rebuild", company: "Northwind", stage: "proposal", valueMinor: 250000, currency: "USD", valueCadence: "monthly", nextStep: "Sign", nextStepDate: "2026-04-01" } }));
  await page.goto(`${harness.url}/index.html?view=pipeline&ws=${ws}`);
  await dragToWon("deal-won");
  const dialog = page.getByTestId("won-dialog");
  await dialog.getByText('Mark "Website rebuild" as won').waitFor({ timeout: patience });
  assert.equal(await dialog.getByLabel("Client Workspace name").inputValue(), "Northwind");
  const retainer = dialog.getByLabel("Monthly retainer (optional)");
  assert.equal(await retainer.inputValue(), "2500");
  await retainer.fill("3000");
  await page.getByTestId("celebration").waitFor({ state: "detached", timeout: patience });
  await shoot("pipeline-won-form");
  await dialog.getByRole("button", { name: "Create client Workspace" }).click();
  const done = page.getByTestId("won-done");
  await done.getByText('🎉 "Northwind" is ready').waitFor({ timeout: patience });
  await page.getByTestId("celebration").waitFor({ state: "detached", timeout: patience });
  await shoot("pipeline-won-done");
  const deal = ok(await harness.invoke("deals_list", { workspaceId: ws })).find((d) => d.id === "deal-won");
  assert.equal(deal.stage, "won");
  const made = ok(await harness.invoke("list_workspaces")).find((w) => w.name === "Northwind");
  assert.equal(deal.clientWorkspaceId, made.id);
  const billing = ok(await harness.invoke("get_billing_settings", { workspaceId: made.id }));
  assert.equal(billing.retainerMinor, 300000);
  assert.equal(billing.currency, "USD");
  await done.getByRole("button", { name: "Done" }).click();
  await page.locator('[data-stage="won"] [data-deal="deal-won"]').getByText("Open client Workspace").waitFor({ timeout: patience });
  assert.deepEqual(b.errors.filter((e) => !/favicon|net::ERR/.test(e)), []);
});

test("a won deal for an existing client attaches to it and leaves its retainer alone", async () => {
  const client = ok(await harness.invoke("list_workspaces")).find((w) => w.name === "Northwind");
  ok(await harness.invoke("deal_save", { input: { id: "deal-again", workspaceId: ws, title: "Phase two", company: "Northwind", stage: "proposal", valueMinor: 90000, currency: "USD", valueCadence: "monthly", nextStep: "Scope", nextStepDate: "2026-05-01", clientWorkspaceId: client.id } }));
  await page.goto(`${harness.url}/index.html?view=pipeline&ws=${ws}`);
  await dragToWon("deal-again");
  const dialog = page.getByTestId("won-dialog");
  await dialog.getByText('This deal is for an existing client - winning it attaches it to "Northwind". Everything below is optional.').waitFor({ timeout: patience });
  const retainer = dialog.getByLabel("Monthly retainer (fills an empty one only)");
  assert.equal(await retainer.inputValue(), "900");
  await retainer.fill("5000");
  await page.getByTestId("celebration").waitFor({ state: "detached", timeout: patience });
  await shoot("pipeline-won-existing-client");
  await dialog.getByRole("button", { name: "Mark as won", exact: true }).click();
  await page.getByTestId("won-done").getByText('🎉 Won - attached to "Northwind"').waitFor({ timeout: patience });
  assert.equal(ok(await harness.invoke("get_billing_settings", { workspaceId: client.id })).retainerMinor, 300000);
  assert.equal(ok(await harness.invoke("deals_list", { workspaceId: ws })).find((d) => d.id === "deal-again").stage, "won");
  await page.getByTestId("won-done").getByRole("button", { name: "Done" }).click();
  assert.deepEqual(b.errors.filter((e) => !/favicon|net::ERR/.test(e)), []);
});

test("a long address book draws the cards in view, and scrolling or searching reaches the last", async () => {
  const big = ok(await harness.invoke("create_workspace", { input: { name: "Big book" } })).id;
  for (let n = 0; n < 400; n++) {
    const key = n < 150;
    ok(await harness.invoke("contact_save", { input: { workspaceId: big, firstName: key ? "Key" : "Zed", lastName: String(n).padStart(3, "0"), email: `p${n}@big.test`, tags: key ? '["Billing"]' : null } }));
  }
  await page.goto(`${harness.url}/index.html?view=contacts&ws=${big}`);
  await page.getByText("400 people · 150 key contacts").waitFor({ timeout: patience });
  await page.getByRole("button", { name: "Key 000", exact: true }).waitFor();
  const drawn = await page.locator("[data-contact]").count();
  assert.ok(drawn > 0 && drawn < 400, `${drawn} cards drawn`);
  // The page's own scrolling box, whichever it is, to its end: the last card comes in and
  // the first ones leave.
  const toEnd = () =>
    page.evaluate(() => {
      for (const el of [document.scrollingElement, document.querySelector("[data-testid=contacts-view]")]) if (el) el.scrollTop = el.scrollHeight;
    });
  // Part way down, cards fill the view rather than the blank that stands for the rest.
  for (const part of [0.3, 0.6]) {
    await page.evaluate((f) => {
      for (const el of [document.scrollingElement, document.querySelector("[data-testid=contacts-view]")]) if (el) el.scrollTop = (el.scrollHeight - el.clientHeight) * f;
    }, part);
    await until(
      () =>
        page.evaluate(
          () =>
            [...document.querySelectorAll("[data-contact]")].filter((c) => {
              const r = c.getBoundingClientRect();
              return r.bottom > 0 && r.top < window.innerHeight;
            }).length >= 8,
        ),
      `cards in view ${part} of the way down`,
    );
  }
  await toEnd();
  await page.getByText("Zed 399", { exact: true }).waitFor({ timeout: patience });
  await toEnd();
  await page.getByText("Zed 399", { exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Key 000", exact: true }).count(), 0);
  await shoot("contacts-view-long-end");
  await page.getByPlaceholder("Search people").fill("key 149");
  await page.getByRole("button", { name: "Key 149", exact: true }).waitFor({ timeout: patience });
  assert.equal(await page.locator("[data-contact]").count(), 1);
  assert.deepEqual(b.errors.filter((e) => !/favicon|net::ERR/.test(e)), []);
});
