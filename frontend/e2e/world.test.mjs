// The world a browser test file opens is taken down even when an opening fails half-way:
// nothing is left running (the file's process ends) and no folder stays behind.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { patience } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fixture = join(here, "fixtures", "half-way-world.mjs");

function run(how) {
  return new Promise((resolve, reject) => {
    // Run as a file of its own, not as a part of this run: its report is then plain text.
    const { NODE_TEST_CONTEXT: _, ...env } = process.env;
    const child = spawn(process.execPath, [fixture], { env: { ...env, ZV_HALF_WAY: how }, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    // A stand-in or harness still running holds the file's process open.
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      child.stdout.destroy();
      reject(new Error(`the file did not end in ${patience / 1000} s: something it started is still running\n${out}`));
    }, patience);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, out });
    });
  });
}

for (const [how, what, count] of [
  ["build", "the world's own opening fails after the stand-in and the harness started", 2],
  ["file", "the file's opening fails after a team's two computers with pages and one more harness started", 4],
]) {
  test(`a world is taken down when ${what}`, async () => {
    const { code, out } = await run(how);
    assert.notEqual(code, 0, `the fixture's failing opening went unreported:\n${out}`);
    const folders = [...out.matchAll(/^folder (.+)$/gm)].map((m) => m[1]);
    assert.equal(folders.length, count, out);
    assert.deepEqual(folders.filter((f) => existsSync(f)), [], "folders left behind");
  });
}

// A file that starts a stand-in, the fakes or computers by itself has to stop them itself,
// and a failed opening leaves them running: every file opens through world.mjs instead.
test("every browser file opens its world through world.mjs", () => {
  const own = /\bawait (startServer|startProviderFakes|startSignedInHome|startComputers)\(/;
  const files = readdirSync(here).filter((f) => f.endsWith(".test.mjs") && f !== "world.test.mjs");
  const strays = files.filter((f) => {
    const text = readFileSync(join(here, f), "utf8");
    return !text.includes('from "./world.mjs"') || own.test(text);
  });
  assert.deepEqual(strays, []);
});
