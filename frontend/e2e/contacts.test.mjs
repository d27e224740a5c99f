import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// A new user's contacts hub: the rail entry, contacts of a workspace shown as text (markup
// in a name too), the CSV export through the save dialog, and an import of a UTF-16 file
// without byte-order mark whose formula cells come back as they were exported.
const world = openWorld("one");
let page;
let ws;

before(async () => {
  await world.ready;
  const made = await world.harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  page = world.b.page;
  for (const input of [
    { workspaceId: ws, firstName: "<img src=x onerror=alert(1)>", email: "img@x.test" },
    { workspaceId: ws, firstName: "Bea", lastName: "Quiet", dnd: true, tags: '["vip"]' },
  ]) {
    const saved = await world.harness.invoke("contact_save", { input });
    assert.equal(saved.ok, true, saved.error);
  }
});

const shoot = (name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });

test("a new user opens the Contacts Hub from the home rail and sees names as text", async () => {
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Contacts Hub", exact: true }).click();
  await page.getByTestId("contacts-hub").waitFor({ timeout: patience });
  await page.getByText("<img src=x onerror=alert(1)>", { exact: true }).waitFor({ timeout: patience });
  assert.equal(await page.locator("[data-testid=contacts-hub] img").count(), 0);
  await page.getByText("1 do-not-email contact excluded from export").waitFor();
  await page.emulateMedia({ colorScheme: "light" });
  await shoot("contacts-hub-light");
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("contacts-hub-dark");
  await page.emulateMedia({ colorScheme: "light" });
});

test("the export writes the listed contacts where the user chose", async () => {
  const target = join(world.harness.dataDir, "exported.csv");
  await world.harness.engine("", "dialog", { paths: [target] });
  await page.getByRole("button", { name: "Export CSV (1)" }).click();
  await page.getByText("Exported 1 contact ✓").waitFor({ timeout: patience });
  const csv = readFileSync(target, "utf8").split("\r\n");
  assert.equal(csv[0], "First name,Last name,Role,Company,Email,Phone,Link,Tags,Do not email,Workspace,Notes");
  assert.equal(csv.length, 2);
  assert.match(csv[1], /^"<img src=x onerror=alert\(1\)>",/);
});

test("an import of a UTF-16 file without byte-order mark keeps formula cells as exported", async () => {
  const text = 'First name,Last name,Phone\r\n"Cal","Sum","\'+44 20 7946 0000"\r\n"Ann","Lee","\'=1+2"\r\n';
  const bytes = Buffer.alloc(text.length * 2);
  for (let i = 0; i < text.length; i++) bytes.writeUInt16LE(text.charCodeAt(i), 2 * i);
  await page.getByRole("button", { name: "Import CSV", exact: true }).click();
  await page.getByRole("dialog", { name: "Import contacts" }).getByRole("button", { name: "Acme" }).click();
  await page.getByTestId("contacts-import").locator('input[type="file"]').setInputFiles({ name: "outlook.csv", mimeType: "text/csv", buffer: bytes });
  await page.getByTestId("import-summary").getByText("2 contacts ready to import").waitFor({ timeout: patience });
  await shoot("contacts-import-light");
  await page.getByRole("button", { name: "Import 2 contacts" }).click();
  await page.getByTestId("import-done").getByText("Imported 2 contacts").waitFor({ timeout: patience });
  await page.getByRole("button", { name: "Done" }).click();
  let list = [];
  await until(async () => {
    list = (await world.harness.invoke("contacts_list", { workspaceId: ws })).value ?? [];
    return list.length === 4;
  }, "the imported contacts");
  const phones = Object.fromEntries(list.map((c) => [c.name, c.phone]));
  assert.equal(phones["Cal Sum"], "+44 20 7946 0000");
  assert.equal(phones["Ann Lee"], "=1+2");
  await page.getByText("Cal Sum", { exact: true }).waitFor({ timeout: patience });
});

test("the pipeline page shows USD and EUR deals with one total per currency and moves a dragged card", async () => {
  for (const input of [
    { id: "deal-usd", workspaceId: ws, title: "Website rebuild", stage: "lead", valueMinor: 1250000, currency: "USD", nextStep: "Call", nextStepDate: "2026-01-05" },
    { id: "deal-eur", workspaceId: ws, title: "Retainer", stage: "proposal", valueMinor: 300000, currency: "EUR", valueCadence: "monthly" },
  ]) {
    const saved = await world.harness.invoke("deal_save", { input });
    assert.equal(saved.ok, true, saved.error);
  }
  await page.goto(`${world.harness.url}/index.html?view=pipeline&ws=${ws}`);
  await page.getByTestId("pipeline").waitFor({ timeout: patience });
  await page.getByText("In play €3,000/mo · $12,500").waitFor({ timeout: patience });
  await page.getByText("Open 2 deals").waitFor();
  await page.emulateMedia({ colorScheme: "light" });
  await shoot("pipeline-light");
  await page.emulateMedia({ colorScheme: "dark" });
  await shoot("pipeline-dark");
  await page.emulateMedia({ colorScheme: "light" });
  const card = page.locator('[data-deal="deal-usd"]');
  const target = page.locator('[data-stage="contacted"]');
  const from = await card.boundingBox();
  const to = await target.boundingBox();
  await page.mouse.move(from.x + 20, from.y + 10);
  await page.mouse.down();
  await page.mouse.move(from.x + 40, from.y + 20, { steps: 4 });
  await page.mouse.move(to.x + 40, to.y + 60, { steps: 8 });
  await page.mouse.up();
  await until(async () => {
    const list = (await world.harness.invoke("deals_list", { workspaceId: ws })).value ?? [];
    return list.find((d) => d.id === "deal-usd")?.stage === "contacted";
  }, "the moved deal");
  await page.locator('[data-stage="contacted"] [data-deal="deal-usd"]').waitFor({ timeout: patience });
});
