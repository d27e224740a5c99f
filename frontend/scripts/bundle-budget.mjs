// The first page's weight: what every view of the program loads before it can draw its
// first screen. That is the entry script with every chunk it imports statically (the
// engine compiles them all before anything runs) and the style sheets the page links.
// Screens, dialogs and their sheets that load as chunks of their own are not counted:
// they come when asked for. A build whose first script or sheet grows past its budget
// (bundle-budget.json beside package.json) fails, naming what it loads.
//
//   node scripts/bundle-budget.mjs DIST
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, posix } from "node:path";
import { fileURLToPath } from "node:url";

const attr = (tag, name) => tag.match(new RegExp(`\\s${name}\\s*=\\s*"([^"]*)"`, "i"))?.[1] ?? null;

// The entry scripts and the linked sheets of a built page, as paths from the site's root.
export function firstFilesOf(html) {
  const scripts = [];
  const sheets = [];
  for (const [tag] of html.matchAll(/<script\b[^>]*>/gi)) {
    const src = attr(tag, "src");
    if (src && attr(tag, "type") === "module") scripts.push(src);
  }
  for (const [tag] of html.matchAll(/<link\b[^>]*>/gi)) {
    const rel = (attr(tag, "rel") ?? "").toLowerCase().split(/\s+/);
    const href = attr(tag, "href");
    if (href && rel.includes("stylesheet")) sheets.push(href);
  }
  return { scripts, sheets };
}

// The chunks a built script imports statically ("import ... from", "import '...'",
// "export ... from"); `import(...)` loads later and is left out.
export function staticImportsOf(code) {
  const found = [];
  const re = /(?:^|[;\n}])\s*(?:import|export)\s*(?:[\w$*{}\s,]*?\s*from\s*)?["']([^"']+)["']/g;
  for (const m of code.matchAll(re)) found.push(m[1]);
  return found;
}

// Every script the first page compiles: `entries` and their static imports, as site paths.
export function scriptClosure(entries, read) {
  const seen = new Set();
  const queue = [...entries];
  while (queue.length) {
    const path = queue.shift();
    if (seen.has(path)) continue;
    seen.add(path);
    for (const spec of staticImportsOf(read(path))) {
      if (!spec.startsWith(".") && !spec.startsWith("/")) continue;
      queue.push(spec.startsWith("/") ? spec : posix.join(posix.dirname(path), spec));
    }
  }
  return [...seen];
}

const kB = (n) => `${(n / 1000).toFixed(1)} kB`;

// The first script's and sheet's bytes in `dist`, and what each is made of.
export function measure(dist) {
  const file = (path) => join(dist, path.replace(/^\/+/, ""));
  const html = readFileSync(file("index.html"), "utf8");
  const { scripts, sheets } = firstFilesOf(html);
  if (scripts.length === 0) throw new Error(`no entry script in ${file("index.html")}`);
  const read = (path) => {
    const f = file(path);
    if (!existsSync(f)) throw new Error(`${path}, loaded by the first page, is not in ${dist}`);
    return readFileSync(f, "utf8");
  };
  const size = (path) => Buffer.byteLength(read(path));
  const parts = (paths) => paths.map((path) => ({ path, bytes: size(path) }));
  const script = parts(scriptClosure(scripts, read));
  const sheet = parts(sheets);
  const sum = (list) => list.reduce((n, p) => n + p.bytes, 0);
  return { script: { bytes: sum(script), files: script }, sheet: { bytes: sum(sheet), files: sheet } };
}

// The problems of a measure against a budget ({script, sheet} in bytes); none when within.
export function overBudget(measured, budget) {
  const problems = [];
  for (const [what, name] of [["script", "first script"], ["sheet", "first style sheet"]]) {
    const m = measured[what];
    const limit = budget[what];
    if (typeof limit !== "number") {
      problems.push(`the budget names no limit for the ${name}`);
      continue;
    }
    if (m.bytes > limit) {
      const files = m.files.map((f) => `${f.path} ${kB(f.bytes)}`).join(", ");
      problems.push(
        `the ${name} is ${kB(m.bytes)}, over its budget of ${kB(limit)} (${files}): ` +
          `what the first screen does not draw belongs in a chunk of its own, loaded when it is asked for`,
      );
    }
  }
  return problems;
}

function main() {
  const dist = process.argv[2];
  if (!dist) {
    console.error("usage: node scripts/bundle-budget.mjs DIST");
    process.exit(2);
  }
  const budgetFile = join(dirname(fileURLToPath(import.meta.url)), "..", "bundle-budget.json");
  let measured, budget;
  try {
    budget = JSON.parse(readFileSync(budgetFile, "utf8"));
    measured = measure(dist);
  } catch (e) {
    console.error(`bundle budget: ${e instanceof Error ? e.message : e}`);
    process.exit(2);
  }
  const problems = overBudget(measured, budget);
  for (const p of problems) console.error(`bundle budget: ${p}`);
  if (problems.length) process.exit(1);
  console.log(
    `bundle budget: first script ${kB(measured.script.bytes)} of ${kB(budget.script)} ` +
      `(${measured.script.files.length} file${measured.script.files.length === 1 ? "" : "s"}), ` +
      `first style sheet ${kB(measured.sheet.bytes)} of ${kB(budget.sheet)}`,
  );
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
