import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("program", { browser: true });
let harness;
let b;

before(async () => {
  ({ harness, b } = await world.ready);
});

test("the built front end renders and reaches the backend through the bridge", async () => {
  await b.page.goto(harness.url + "/");
  await b.page.getByTestId("version").filter({ hasText: "2.1.4" }).waitFor({ timeout: patience });
  await b.page.screenshot({ path: join(screenshotDir, "shell.png") });
  assert.deepEqual(b.errors, []);
});

test("the harness refuses requests without its token and names unknown commands", async () => {
  const r = await fetch(harness.url + "/invoke", { method: "POST", body: "{}" });
  assert.equal(r.status, 403);
  assert.deepEqual(await harness.invoke("no_such_command"), {
    ok: false,
    error: "Command no_such_command not found",
  });
});
