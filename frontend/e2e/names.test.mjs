// Texts that people, teammates, servers, providers and pages give, laced with direction
// controls and marks, on every screen that lists or shows them: none acts. Each record is
// made through the real commands; each screen is opened as the program opens it, and its
// whole document (text, tooltips, labels, read-only fields, the title) is searched for a
// direction character that reached it raw. Where a screen shows the headline cases (a
// contact's company, a sign-in's site and user name) their letters are also read off the
// screen by position: they stand in the order they were written.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { patience, screenshotDir } from "./harness.mjs";
import { openWorld } from "./world.mjs";
import { actingControls, DIRECTION_CHARACTERS, spiked } from "../scripts/names.mjs";

const world = openWorld("one", {
  prepare: async (harness) => {
    const v = await harness.invoke("vault_setup", { masterPassword: "A long master password 9" });
    if (!v.ok) throw new Error(v.error);
  },
});
let page;
let ws;

// What a screen shows of a given text: each control as "_", each mark gone.
const shown = (text) => text.replace(/[\u202A-\u202E\u2066-\u2069]/g, "_").replace(/[\u200E\u200F\u061C]/g, "");

const COMPANY = "Acme \u202Egnp.exe x";
const SITE = "https://bank\u202Emoc.evil\u202C.example.com";
const USER = "admin\u202Enimda";
const WORKSPACE = spiked("Northwind Ltd");
const PERSON = spiked("Ada");
const DEAL = spiked("Retainer");
const EVENT = spiked("Board meeting");
const PROJECT = spiked("Website");
const TASK = spiked("Design");
const NOTE = spiked("kick-off call");
const DAY = new Date(2026, 2, 16, 12, 0);

const call = async (name, args = {}) => {
  const r = await world.harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
};

before(async () => {
  await world.ready;
  page = world.b.page;
  ws = (await call("create_workspace", { input: { name: WORKSPACE, colour: "#534AB7" } })).id;
  await call("contact_save", {
    input: { workspaceId: ws, firstName: PERSON, lastName: spiked("Byron"), company: COMPANY, role: spiked("CFO"), email: "ada@x.test", phone: spiked("+1 555 0100"), tags: JSON.stringify([spiked("vip")]), notes: spiked("notes") },
  });
  await call("deal_save", { input: { id: "deal-1", workspaceId: ws, title: DEAL, company: spiked("Globex"), stage: "lead", nextStep: spiked("Call"), nextStepDate: "2026-05-01" } });
  await call("save_credential", { scope: "personal", origin: SITE, username: USER, password: "Some-long-pass-1", notes: spiked("door code") });
  await call("save_credential", { scope: "workspace", workspaceId: ws, origin: "https://shop.example", username: spiked("ann"), password: "Some-long-pass-2", notes: "" });
  // The screens' days stand still on the day of the dated records, whenever the test runs.
  await page.clock.setFixedTime(DAY);
  const at = (h) => Math.floor(new Date(DAY.getFullYear(), DAY.getMonth(), DAY.getDate(), h) / 1000);
  await call("create_entry", { input: { type: "event", title: EVENT, workspaceId: ws, startUnix: at(10), endUnix: at(11), notes: spiked("agenda") } });
  await call("create_project", { input: { name: PROJECT, workspaceId: ws } });
  const category = await call("create_category", { workspaceId: ws, name: TASK, chargeable: true, global: false });
  await call("add_time_entry", { workspaceId: ws, categoryId: category.id, startedAtUnix: at(9), durationSeconds: 1800, note: NOTE });
  await call("toggle_bookmark", { workspaceId: ws, url: "https://docs.example/a", title: spiked("Docs") });
  await call("add_sticky", { workspaceId: ws, name: spiked("Wiki"), url: "https://wiki.example/", icon: null });
  await call("save_invoice", {
    invoice: { id: "inv-names", wsId: ws, currency: "GBP", taxLabel: spiked("VAT"), taxRateBps: 2000, lines: [{ kind: "manual", description: spiked("Design work"), amountMinor: 48000, taxable: true }] },
  });
});

// The direction characters anywhere the page shows text.
const acting = () => page.evaluate(`(${actingControls})(document, ${JSON.stringify(DIRECTION_CHARACTERS)})`);

// The letters of `locator`'s text in the order they stand on the screen, left to right and
// line by line, spaces left out: the order a reader reads them in.
const onScreen = (locator) =>
  locator.evaluate((el) => {
    const glyphs = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.data.length; i++) {
        if (/\s/.test(n.data[i])) continue;
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + 1);
        const box = r.getBoundingClientRect();
        if (box.width > 0) glyphs.push({ c: n.data[i], x: box.x, y: Math.round(box.y) });
      }
    }
    return glyphs.sort((a, b) => a.y - b.y || a.x - b.x).map((g) => g.c).join("");
  });
const letters = (text) => shown(text).replace(/\s/g, "");

// Waits for the screen to show `marker` (a text, or { selector }), then searches it.
async function check(name, marker) {
  const ready = typeof marker === "string" ? page.waitForFunction((m) => document.body.textContent.includes(m), marker, { timeout: patience }) : page.locator(marker.selector).first().waitFor({ timeout: patience });
  await ready.catch(async (e) => {
    await page.screenshot({ path: join(screenshotDir, `names-${name}-missing.png`) });
    throw new Error(`${name}: ${JSON.stringify(marker)} did not show (${e.message})`);
  });
  await page.screenshot({ path: join(screenshotDir, `names-${name}.png`) });
  assert.deepEqual(await acting(), [], name);
}

test("the main window's screens show every given text as written", async () => {
  await page.goto(world.harness.url + "/");
  await check("home", shown(WORKSPACE));

  await page.goto(world.harness.url + "/#/contacts");
  await check("contacts-hub", { selector: "tr[data-contact]" });
  const row = page.locator("tr[data-contact]").first();
  assert.equal(await onScreen(row.locator("td").nth(1)), letters(`${spiked("CFO")} · ${COMPANY}`));
  await row.click();
  await page.getByTestId("record-panel").waitFor();
  await check("contacts-hub-record", shown(spiked("Byron")));
  await page.keyboard.press("Escape");

  await page.goto(world.harness.url + "/#/passwords");
  await check("passwords", { selector: "[data-testid=pw-row]" });
  const bank = page.getByTestId("pw-row").first();
  assert.equal(await onScreen(bank.locator(".pw-host")), letters(SITE));
  assert.equal(await onScreen(bank.locator(".pw-user")), letters(USER));
  await bank.click();
  await check("passwords-detail", shown(spiked("door code")));

  for (const [route, marker] of [
    ["calendar", shown(EVENT)],
    ["projects", shown(PROJECT)],
    ["timesheets", shown(WORKSPACE)],
    ["invoices", shown(WORKSPACE)],
    ["rates", shown(WORKSPACE)],
    ["files", shown(WORKSPACE)],
  ]) {
    await page.goto(`${world.harness.url}/#/${route}`);
    await check(route, marker);
  }
});

test("a workspace's own screens show every given text as written", async () => {
  for (const [view, marker] of [
    ["contacts", shown(COMPANY)],
    ["pipeline", shown(DEAL)],
    ["calendar", shown(EVENT)],
    ["projects", shown(PROJECT)],
    ["timesheet", shown(NOTE)],
    ["invoices", shown(WORKSPACE)],
    ["rates", shown(TASK)],
    ["passwords", shown(spiked("ann"))],
    ["bookmarks", shown(spiked("Docs"))],
    ["newtab", shown(WORKSPACE)],
    ["categories", shown(TASK)],
  ]) {
    await page.goto(`${world.harness.url}/index.html?view=${view}&ws=${ws}`);
    await check(`ws-${view}`, marker);
  }
  // The company of the contact's card and of the deal, in order.
  await page.goto(`${world.harness.url}/index.html?view=contacts&ws=${ws}`);
  await check("ws-contacts-card", shown(COMPANY));
  const card = page.locator("[data-contact]").first();
  assert.ok((await onScreen(card)).includes(letters(COMPANY)));
  // The draft invoice opens with its lines.
  await page.goto(`${world.harness.url}/index.html?view=invoices&ws=${ws}`);
  await page.getByRole("button", { name: "Open", exact: true }).first().click();
  await page.getByTestId("inv-editor").waitFor();
  assert.deepEqual(await acting(), [], "ws-invoice-draft");
  // The calendar's event opens in its editor.
  await page.goto(`${world.harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByText(shown(EVENT)).first().click();
  // Its title and notes stand in fields being edited, which keep the text as stored.
  await check("ws-calendar-entry", "Mark done");
});
