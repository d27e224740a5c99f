import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const home = openWorld("one", {
  prepare: async (h) => {
    for (const name of ["Alpha", "Bravo"]) {
      const r = await h.invoke("create_workspace", { input: { name } });
      assert.equal(r.ok, true, r.error);
    }
  },
});
let harness;
let b;

before(async () => {
  await home.ready;
  // Home shows once an account is signed in.
  ({ harness, b } = home);
});

const card = (name) =>
  b.page.getByTestId("workspace-grid").getByTestId("workspace-card").filter({ has: b.page.getByRole("heading", { name, exact: true }) });
const closeAll = () => b.page.getByRole("button", { name: /^Close all/ });

test("opening workspaces counts them on Close all, which closes them", async () => {
  assert.equal(await closeAll().count(), 0);
  await card("Alpha").click();
  await closeAll().filter({ hasText: "Close all 1" }).waitFor({ timeout: patience });
  await card("Bravo").click();
  await closeAll().filter({ hasText: "Close all 2" }).waitFor({ timeout: patience });
  const open = await harness.invoke("list_open_workspaces");
  assert.equal(open.value.length, 2);
  await closeAll().click();
  await closeAll().waitFor({ state: "detached", timeout: patience });
  assert.deepEqual((await harness.invoke("list_open_workspaces")).value, []);
});

test("the popup's loading view names what opens", async () => {
  const page = await b.context.newPage();
  await page.goto(harness.url + "/index.html?view=billingload&note=Google%27s%20sign-in");
  await page.getByText("Opening Google's sign-in…").waitFor({ timeout: patience });
  await page.getByText("Sign in there to connect it to Zorvane. This takes a moment.").waitFor();
  await page.screenshot({ path: join(screenshotDir, "billingload.png") });
  await page.goto(harness.url + "/index.html?view=billingload&note=Booking%20page");
  await page.getByText("Opening Booking page…").waitFor({ timeout: patience });
  assert.equal(await page.getByText("Sign in there").count(), 0);
  await page.close();
});
