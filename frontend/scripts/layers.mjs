// The front end's floors, lowest first. A file may import from its own floor and the
// floors below it; a screen folder never imports another screen folder's files. The shell
// (the router, the title bar, the rail, the main window's root) sits on top: it knows every
// screen and no screen knows it. The entry files at the top of src/ sit above everything.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, dirname, normalize, sep } from "node:path";

export const FLOORS = ["bridge", "ui", "model", "screens", "app"];
const TOP = new Set(["main.tsx", "App.tsx", "testSetup.ts"]);

// Every module a file names: static imports and re-exports (one line or many), side-effect
// imports and dynamic imports.
export function importsOf(text) {
  const out = [];
  const patterns = [
    /(?:^|[\s;}])(?:import|export)\s+(?:type\s+)?[^'";]*?\sfrom\s*["']([^"']+)["']/g,
    /(?:^|[\s;])import\s*["']([^"']+)["']/g,
    /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g,
  ];
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
  for (const re of patterns) {
    for (const m of code.matchAll(re)) out.push({ spec: m[1], line: code.slice(0, m.index).split("\n").length + (m[0].startsWith("\n") ? 1 : 0) });
  }
  return out;
}

// Where a path under src/ sits: its floor and, for screens, the feature folder.
export function placeOf(path) {
  const parts = path.split("/");
  if (parts.length === 1) return { floor: TOP.has(parts[0]) ? "top" : "top", feature: null };
  const floor = parts[0];
  const feature = floor === "screens" ? parts[1] : null;
  return { floor, feature };
}

const rank = (floor) => (floor === "top" ? FLOORS.length : FLOORS.indexOf(floor));

export function isTestFile(path) {
  return /\.test\.(ts|tsx|mjs|js)$/.test(path) || path === "testSetup.ts";
}

// files: [{ path (relative to src/, with "/"), text }]. Returns the imports that break a
// rule, each with the file, its line, what it imports and why.
export function checkLayers(files) {
  const problems = [];
  for (const { path, text } of files) {
    if (isTestFile(path)) continue;
    const from = placeOf(path);
    if (from.floor !== "top" && rank(from.floor) < 0) {
      problems.push({ file: path, line: 1, spec: "", why: `"${from.floor}/" is not a floor (${FLOORS.join(" < ")})` });
      continue;
    }
    for (const { spec, line } of importsOf(text)) {
      if (!spec.startsWith(".")) continue;
      const target = normalize(join(dirname(path), spec)).split(sep).join("/");
      if (target.startsWith("..")) {
        problems.push({ file: path, line, spec, why: "reaches outside src/" });
        continue;
      }
      const to = placeOf(target);
      if (to.floor === "top" && from.floor !== "top") {
        problems.push({ file: path, line, spec, why: "imports an entry file at the top of src/" });
        continue;
      }
      if (rank(to.floor) > rank(from.floor)) {
        problems.push({ file: path, line, spec, why: `${from.floor}/ imports the higher floor ${to.floor}/` });
      } else if (from.feature && to.feature && from.feature !== to.feature) {
        problems.push({ file: path, line, spec, why: `screen ${from.feature}/ imports screen ${to.feature}/` });
      }
    }
  }
  return problems;
}

// Import cycles between files, each as the list of files around it.
export function cyclesOf(files) {
  const edges = new Map();
  const known = new Set(files.map((f) => f.path));
  const resolve = (path, spec) => {
    const base = normalize(join(dirname(path), spec)).split(sep).join("/");
    for (const c of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) if (known.has(c)) return c;
    return null;
  };
  for (const { path, text } of files) {
    if (isTestFile(path)) continue;
    edges.set(path, importsOf(text).filter((i) => i.spec.startsWith(".")).map((i) => resolve(path, i.spec)).filter(Boolean));
  }
  // Tarjan's strongly connected components; a component of more than one file is a circle.
  let index = 0;
  const idx = new Map(), low = new Map(), stack = [], on = new Set(), out = [];
  const visit = (v) => {
    idx.set(v, index); low.set(v, index); index++; stack.push(v); on.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); on.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1) out.push(comp.sort());
    }
  };
  for (const v of edges.keys()) if (!idx.has(v)) visit(v);
  return out;
}

export function readSources(srcDir) {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(ts|tsx)$/.test(name)) files.push({ path: relative(srcDir, full).split(sep).join("/"), text: readFileSync(full, "utf8") });
    }
  };
  walk(srcDir);
  return files;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const srcDir = process.argv[2] ?? join(dirname(new URL(import.meta.url).pathname), "..", "src");
  const files = readSources(srcDir);
  const problems = checkLayers(files);
  const cycles = cyclesOf(files);
  if (process.argv.includes("--counts")) {
    const per = {};
    for (const p of problems) {
      const m = /^screen (\S+)\/ imports screen (\S+)\//.exec(p.why);
      if (m) per[`${m[1]} -> ${m[2]}`] = (per[`${m[1]} -> ${m[2]}`] ?? 0) + 1;
    }
    const back = problems.filter((p) => /higher floor|entry file|not a floor/.test(p.why)).length;
    console.log(`back imports: ${back}; circles: ${cycles.length}; cross-screen imports: ${Object.values(per).reduce((a, b) => a + b, 0)}`);
    for (const [k, v] of Object.entries(per).sort((a, b) => b[1] - a[1])) console.log(`  ${k}: ${v}`);
    for (const c of cycles) console.log(`  circle: ${c.join(" <-> ")}`);
  }
  for (const p of problems) console.log(`${p.file}:${p.line}: imports "${p.spec}": ${p.why}`);
  for (const c of cycles) console.log(`import circle: ${c.join(" -> ")}`);
  if (problems.length || cycles.length) process.exit(1);
  console.log(`front-end layers: ${files.length} files, no back import, no screen importing another, no circle`);
}
