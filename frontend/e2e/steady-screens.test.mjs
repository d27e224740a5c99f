import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Notes, chips and transfer boxes that come and go leave the buttons around them where
// they were: on each screen the main buttons' boxes are compared before the transient
// thing shows, while it shows and after it went. Its timers run on the page's own clock.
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
    { workspaceId: ws, firstName: "Ada", lastName: "Byron", email: "ada@x.test" },
    { workspaceId: ws, firstName: "Bea", lastName: "Cole", email: "bea@x.test" },
  ]) {
    const saved = await world.harness.invoke("contact_save", { input });
    assert.equal(saved.ok, true, saved.error);
  }
});

const shoot = (name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });

// The boxes of `locators` by name, each rounded to whole pixels.
async function boxes(locators) {
  const out = {};
  for (const [name, l] of Object.entries(locators)) {
    const b = await l.boundingBox();
    assert.ok(b, `${name} is not on the screen`);
    out[name] = [b.x, b.y, b.width, b.height].map(Math.round);
  }
  return out;
}

// Light and dark pictures of the moment, back to light after.
async function shots(name) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await shoot(`${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

test("home: the sync chip comes and goes without moving the search box, the timer or the pomodoro button", async () => {
  await page.goto(world.harness.url + "/");
  await page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
  const chip = page.getByRole("status").filter({ hasText: "Syncing your workspaces…" });
  // The first round of the signed-in account shows the chip too: start from a quiet home.
  await page.evaluate(() => window.__ZV__.emit("sync-first-round", {}));
  await chip.waitFor({ state: "detached" });
  const main = {
    search: page.getByRole("searchbox").first(),
    pomodoro: page.getByTestId("pomodoro-start"),
    add: page.getByRole("button", { name: "Add Workspace" }),
  };
  const quiet = await boxes(main);
  await page.evaluate(() => window.__ZV__.emit("sync-pulling", {}));
  await chip.waitFor();
  assert.deepEqual(await boxes(main), quiet, "while the chip shows");
  // The chip lies inside the search box's own room.
  const [c, s] = [await chip.boundingBox(), await main.search.boundingBox()];
  assert.ok(c.x >= s.x && c.x + c.width <= s.x + s.width && c.y >= s.y && c.y + c.height <= s.y + s.height, JSON.stringify({ c, s }));
  await shots("steady-home-chip");
  await page.evaluate(() => window.__ZV__.emit("sync-applied", {}));
  await chip.waitFor({ state: "detached" });
  assert.deepEqual(await boxes(main), quiet, "after the chip went");
});

// First of the tests that run the page's clock: the files screen loads on time that moves.
test("files: a download's transfer box comes and goes below the selection, whose buttons stay put", async () => {
  const local = join(world.harness.dataDir, "local");
  mkdirSync(local, { recursive: true });
  const file = (name, bytes) => {
    const p = join(local, name);
    writeFileSync(p, bytes);
    return p;
  };
  await page.goto(`${world.harness.url}/index.html?view=files&ws=${ws}`);
  await page.getByTestId("files-screen").waitFor({ timeout: patience });
  await page.getByText("This folder is empty — drop files here, or use Upload.").waitFor({ timeout: patience });
  await page.clock.install();
  const upload = async (path) => {
    await world.harness.engine("", "dialog", { paths: [path] });
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByRole("menuitem", { name: "Files…", exact: true }).click();
  };
  const transfers = page.locator(".files-transfers");
  await upload(file("first.txt", "a".repeat(1000)));
  const first = page.locator("tr.files-row").filter({ hasText: "first.txt" });
  await first.waitFor({ timeout: patience });
  await page.clock.runFor(3000);
  await transfers.waitFor({ state: "detached" });
  await first.click();
  await page.getByTestId("files-selection").waitFor();
  const main = {
    upload: page.getByRole("button", { name: "Upload", exact: true }),
    newFolder: page.getByRole("button", { name: "New folder" }),
    open: page.getByTestId("files-selection").getByRole("button", { name: "Open" }),
    download: page.getByTestId("files-selection").getByRole("button", { name: "Download" }),
    delete: page.getByRole("button", { name: "Delete selected" }),
  };
  const quiet = await boxes(main);
  // The selected file's download: its transfer box shows until a while after it is done.
  await world.harness.engine("", "dialog", { paths: [join(local, "copy-of-first.txt")] });
  await main.download.click();
  await transfers.getByTestId("files-transfer").waitFor({ timeout: patience });
  assert.deepEqual(await boxes(main), quiet, "while the transfer shows");
  await shots("steady-files-transfer");
  await transfers.getByText("✓", { exact: true }).waitFor({ timeout: patience });
  assert.deepEqual(await boxes(main), quiet, "with the transfer done");
  await page.clock.runFor(3000);
  await transfers.waitFor({ state: "detached" });
  assert.deepEqual(await boxes(main), quiet, "after the box went");
});

test("contacts hub: the export note leaves Import CSV, Add contact and Export where they were", async () => {
  await page.goto(`${world.harness.url}/#/contacts`);
  await page.getByTestId("contacts-hub").waitFor({ timeout: patience });
  await page.getByText("Ada Byron", { exact: true }).waitFor({ timeout: patience });
  await page.clock.install();
  const main = {
    dnd: page.getByRole("checkbox", { name: "Include do-not-email" }),
    import: page.getByRole("button", { name: "Import CSV", exact: true }),
    add: page.getByRole("button", { name: "Add contact", exact: true }),
    export: page.getByRole("button", { name: "Export CSV (2)" }),
    search: page.getByRole("searchbox", { name: "Search everyone" }),
  };
  const quiet = await boxes(main);
  await world.harness.engine("", "dialog", { paths: [join(world.harness.dataDir, "exported.csv")] });
  await main.export.click();
  const note = page.getByText("Exported 2 contacts ✓");
  await note.waitFor({ timeout: patience });
  assert.deepEqual(await boxes(main), quiet, "while the note shows");
  await shots("steady-contacts-hub-note");
  await page.clock.runFor(3000);
  await note.waitFor({ state: "detached" });
  assert.deepEqual(await boxes(main), quiet, "after the note went");
});

test("a workspace's contacts: Save, then Saved ✓, then nothing, and Contracts stays put", async () => {
  await page.goto(`${world.harness.url}/index.html?view=contacts&ws=${ws}`);
  await page.getByText("Ada Byron", { exact: true }).first().waitFor({ timeout: patience });
  await page.clock.install();
  const main = { contracts: page.getByRole("button", { name: "Contracts" }) };
  const quiet = await boxes(main);
  await page.getByPlaceholder("Switchboard").fill("+44 20 7946 0000");
  const save = page.getByRole("button", { name: "Save", exact: true });
  await save.waitFor();
  assert.deepEqual(await boxes(main), quiet, "with Save shown");
  await save.click();
  const tick = page.getByText("Saved ✓");
  await tick.waitFor({ timeout: patience });
  assert.deepEqual(await boxes(main), quiet, "with the tick shown");
  await shots("steady-contacts-saved");
  await page.clock.runFor(2000);
  await tick.waitFor({ state: "hidden" });
  assert.equal(await save.count(), 0, "the hidden Save is out of reach");
  assert.deepEqual(await boxes(main), quiet, "after the tick went");
});
