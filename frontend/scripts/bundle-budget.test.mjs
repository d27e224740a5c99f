// The first page's budget check on small built pages: what counts as the first script and
// sheet, and the command failing when one grows past its budget.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { firstFilesOf, measure, overBudget, staticImportsOf } from "./bundle-budget.mjs";

const here = dirname(fileURLToPath(import.meta.url));

test("the static imports of a built script", async (t) => {
  const cases = [
    ["named, minified", `import{a as b,c}from"./react.js";b()`, ["./react.js"]],
    ["default and namespace", `import x from './x.js';\nimport * as y from "./y.js";`, ["./x.js", "./y.js"]],
    ["for its effect only", `import"./side.js";import "./other.js";`, ["./side.js", "./other.js"]],
    ["a re-export", `export{a}from"./a.js";export*from"./b.js"`, ["./a.js", "./b.js"]],
    ["after other code", `const q=1;import{z}from"./z.js"`, ["./z.js"]],
    ["a dynamic import is no static one", `const L=()=>import("./Lazy.js");import ("./Later.js")`, []],
    ["a text that only names a file", `const s="see ./x.js";`, []],
  ];
  for (const [name, code, want] of cases) await t.test(name, () => assert.deepEqual(staticImportsOf(code), want));
});

test("the entry scripts and sheets of a page", () => {
  const html = `<head><script type="module" crossorigin src="/assets/app.js"></script>
    <link rel="modulepreload" crossorigin href="/assets/react.js">
    <link rel="stylesheet" crossorigin href="/assets/index.css"><link rel="icon" href="/assets/logo.svg">
    <script src="/assets/first-screen.js"></script></head>`;
  assert.deepEqual(firstFilesOf(html), { scripts: ["/assets/app.js"], sheets: ["/assets/index.css"] });
});

function site(files) {
  const dist = mkdtempSync(join(tmpdir(), "zv-budget-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dist, path)), { recursive: true });
    writeFileSync(join(dist, path), text);
  }
  return dist;
}

const page = `<script type="module" src="/assets/app.js"></script><link rel="stylesheet" href="/assets/index.css">`;

test("the first script counts the chunks the entry imports, not those it loads later", () => {
  const app = `import{r}from"./react.js";const S=()=>import("./Screen.js");`;
  const react = `import"./shared.js";export const r=1;`;
  const first = app.length + react.length + 100;
  const dist = site({
    "index.html": page,
    "assets/app.js": app,
    "assets/react.js": react,
    "assets/shared.js": "x".repeat(100),
    "assets/Screen.js": "y".repeat(5000),
    "assets/index.css": "a{}",
    "assets/Screen.css": "b{}".repeat(1000),
  });
  try {
    const m = measure(dist);
    assert.deepEqual(m.script.files.map((f) => f.path), ["/assets/app.js", "/assets/react.js", "/assets/shared.js"]);
    assert.equal(m.script.bytes, first);
    assert.deepEqual(m.sheet, { bytes: 3, files: [{ path: "/assets/index.css", bytes: 3 }] });
    assert.deepEqual(overBudget(m, { script: first, sheet: 3 }), []);
    const over = overBudget(m, { script: first - 1, sheet: 2 });
    assert.equal(over.length, 2);
    assert.match(over[0], /first script is 0\.2 kB, over its budget of 0\.2 kB \(\/assets\/app\.js .*\/assets\/shared\.js 0\.1 kB\)/);
    assert.match(over[1], /first style sheet is 0\.0 kB/);
    assert.match(overBudget(m, { script: 1000 })[0], /no limit for the first style sheet/);
  } finally {
    rmSync(dist, { recursive: true, force: true });
  }
});

test("as a command: passes within the budget, fails past it or on a broken build", () => {
  const run = (dist) => spawnSync(process.execPath, [join(here, "bundle-budget.mjs"), dist], { encoding: "utf8" });
  const small = site({ "index.html": page, "assets/app.js": "let a=1;", "assets/index.css": "a{}" });
  const big = site({ "index.html": page, "assets/app.js": "x".repeat(3_000_000), "assets/index.css": "a{}" });
  const broken = site({ "index.html": page, "assets/index.css": "a{}" });
  try {
    const ok = run(small);
    assert.equal(ok.status, 0, ok.stderr);
    assert.match(ok.stdout, /first script 0\.0 kB of .* first style sheet 0\.0 kB of/);
    const over = run(big);
    assert.equal(over.status, 1);
    assert.match(over.stderr, /the first script is 3000\.0 kB, over its budget/);
    const missing = run(broken);
    assert.equal(missing.status, 2);
    assert.match(missing.stderr, /\/assets\/app\.js, loaded by the first page, is not in/);
  } finally {
    for (const d of [small, big, broken]) rmSync(d, { recursive: true, force: true });
  }
});
