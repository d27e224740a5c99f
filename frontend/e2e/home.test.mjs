import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startBrowser, screenshotDir, patience, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const home = openWorld("one");
let harness;
let b;

before(async () => {
  await home.ready;
  // Home shows once an account is signed in.
  ({ harness, b } = home);
});

const cards = () => b.page.getByTestId("workspace-grid").getByTestId("workspace-card");
const card = (name) => cards().filter({ has: b.page.getByRole("heading", { name, exact: true }) });

async function cardNames() {
  return cards().evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
}

// Waits for the grid to show these names in this order.
async function expectOrder(names) {
  const deadline = Date.now() + patience;
  let seen;
  while (Date.now() < deadline) {
    seen = await cardNames();
    if (JSON.stringify(seen) === JSON.stringify(names)) return;
    await b.page.waitForTimeout(50);
  }
  assert.deepEqual(seen, names);
}

async function pref(key) {
  const r = await harness.invoke("account_pref_get", { key });
  assert.equal(r.ok, true, r.error);
  return r.value;
}

async function idOf(name) {
  return card(name).getAttribute("data-workspace-id");
}

// Presses on one card, drags it over a point of another and holds it there until the
// screen has taken the hold (the card marked as the nest target, or the cards moved) before
// letting go: a busy machine runs the screen's delays late.
async function dragOnto(from, to, where) {
  const a = await card(from).boundingBox();
  const t = await card(to).boundingBox();
  const x = where === "centre" ? t.x + t.width / 2 : t.x + 6;
  const y = t.y + t.height / 2;
  const before = JSON.stringify(await cardNames());
  await b.page.mouse.move(a.x + a.width / 2, a.y + 40);
  await b.page.mouse.down();
  await b.page.mouse.move(a.x + a.width / 2 + 12, a.y + 40, { steps: 2 });
  // To the centre in one step: on a slow machine a pointer that lingers on the way over
  // the target's edge would reorder the cards before it reaches the centre.
  await b.page.mouse.move(x, y, { steps: where === "centre" ? 1 : 8 });
  if (where === "centre") await card(to).and(b.page.locator(".is-nest-target")).waitFor();
  else await until(async () => JSON.stringify(await cardNames()) !== before, "the cards to move");
  await b.page.mouse.up();
}

// The front end offers a command's controls only once its list names the command.
const availableList = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge", "available.ts"), "utf8");

async function commandExists(name) {
  const r = await harness.invoke(name, {});
  const inBackend = !(r.ok === false && r.error === `Command ${name} not found`);
  return inBackend && availableList.includes(`"${name}"`);
}

test("workspaces are created from the Add Workspace dialog", async () => {
  for (const name of ["Bravo", "Alpha", "Charlie"]) {
    await b.page.getByRole("button", { name: "Add Workspace" }).click();
    const dialog = b.page.getByRole("dialog", { name: "New workspace" });
    await dialog.getByLabel("Name").fill(name);
    await dialog.getByRole("button", { name: "Create workspace" }).click();
    await dialog.waitFor({ state: "detached" });
    await card(name).waitFor();
  }
  const listed = await harness.invoke("list_workspaces");
  assert.deepEqual(listed.value.map((w) => w.name).sort(), ["Alpha", "Bravo", "Charlie"]);
});

test("sorting by name orders the cards and is saved", async () => {
  await b.page.getByLabel("Sort").selectOption({ label: "A–Z" });
  await expectOrder(["Alpha", "Bravo", "Charlie"]);
  assert.equal(await pref("home_sort"), "name");
});

test("a starred workspace comes before the others", async () => {
  await card("Charlie").getByRole("button", { name: "Star Charlie" }).click();
  await expectOrder(["Charlie", "Alpha", "Bravo"]);
  assert.deepEqual(JSON.parse(await pref("home_starred")), [await idOf("Charlie")]);
});

test("dragging a card onto another's edge reorders and switches to the custom order", async () => {
  await dragOnto("Bravo", "Charlie", "edge");
  await expectOrder(["Bravo", "Charlie", "Alpha"]);
  assert.equal(await b.page.getByLabel("Sort").inputValue(), "custom");
  assert.equal(await pref("home_sort"), "custom");
  const ids = await Promise.all(["Bravo", "Charlie", "Alpha"].map(idOf));
  assert.deepEqual(JSON.parse(await pref("home_order")), ids);
});

test("the default workspace cannot be nested", async () => {
  const alpha = await idOf("Alpha");
  await harness.invoke("account_pref_set", { key: "org_workspace_id", value: alpha });
  await dragOnto("Alpha", "Charlie", "centre");
  const box = b.page.getByTestId("refusal");
  await box.getByText("Your Default Workspace stays top-level.").waitFor();
  await box.getByRole("button", { name: "OK" }).click();
  await box.waitFor({ state: "detached" });
  const w = (await harness.invoke("get_workspace", { id: alpha })).value;
  assert.equal(w.parentId, null);
});

test("nesting files a workspace under its parent", async (t) => {
  if (!(await commandExists("nest_workspace"))) {
    t.skip("nest_workspace is not in the backend (or not yet listed as available): nesting by drag is not checked");
    return;
  }
  await dragOnto("Bravo", "Charlie", "centre");
  const dialog = b.page.getByRole("alertdialog", { name: "Nest this workspace?" });
  await dialog.getByText("Make Bravo a sub-workspace of Charlie?").waitFor();
  await dialog.getByRole("button", { name: "Nest it" }).click();
  await card("Bravo").waitFor({ state: "detached" });
  await card("Charlie").getByTestId("sub-workspace").filter({ hasText: "Bravo" }).waitFor();
});

test("the home screen in light and dark", async () => {
  await b.page.mouse.move(1, 1);
  await b.page.screenshot({ path: join(screenshotDir, "home-light.png") });
  const dark = await startBrowser(harness, { colorScheme: "dark" });
  try {
    await dark.page.goto(harness.url + "/");
    await dark.page.getByTestId("workspace-card").first().waitFor({ timeout: patience });
    await dark.page.screenshot({ path: join(screenshotDir, "home-dark.png") });
    assert.deepEqual(dark.errors, []);
  } finally {
    await dark.close();
  }
});

test("delete forever needs the exact name typed", async () => {
  await card("Alpha").getByRole("button", { name: "Alpha menu" }).click();
  await b.page.getByRole("menuitem", { name: "Delete forever" }).click();
  const dialog = b.page.getByRole("alertdialog", { name: "Delete Alpha forever?" });
  const confirm = dialog.getByRole("button", { name: "Delete forever" });
  const field = dialog.getByPlaceholder("Alpha");
  assert.equal(await confirm.isDisabled(), true);
  await field.fill("alpha");
  assert.equal(await confirm.isDisabled(), true);
  await field.fill("  Alpha ");
  await confirm.click();
  await dialog.waitFor({ state: "detached" });
  await card("Alpha").waitFor({ state: "detached" });
  const listed = await harness.invoke("list_workspaces");
  assert.equal(listed.value.some((w) => w.name === "Alpha"), false);
  assert.deepEqual(b.errors, []);
});

test("with a workspace window open the bar keeps its buttons on one line, the card-size slider giving way", async () => {
  const made = await harness.invoke("create_workspace", { input: { name: "Bar fit", colour: "#534AB7" } });
  assert.ok(made.ok, JSON.stringify(made));
  const opened = await harness.invoke("open_workspace", { id: made.value.id });
  assert.ok(opened.ok, JSON.stringify(opened));
  try {
    await b.page.getByRole("button", { name: /Close all/ }).waitFor({ timeout: patience });
    const tops = await b.page.evaluate(() =>
      [...document.querySelectorAll(".home-bar > :not(.spacer)")].map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2)),
    );
    assert.equal(new Set(tops.map((t) => Math.round(t / 8))).size, 1, `the bar's items sit at ${tops}`);
    const slider = await b.page.getByRole("slider", { name: "Workspace card size" }).boundingBox();
    assert.ok(slider.width >= 40, `the slider is ${slider.width}px wide`);
  } finally {
    await harness.invoke("close_all_workspaces").catch(() => {});
  }
});
