// The backend's modules (the folders of src/) as floors: a module may use the ones below
// it, never one above. A module uses another when one of its files includes the other's
// headers, calls one of its functions by its namespace (`sync::round_steps(...)`), or
// declares one of the other's functions itself to call it without the include. Those uses
// must run one way only: a circle of modules means one of them calls up. A module below
// reaches what a higher one does through a seam it declares and the start-up fills.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";

// Code of the tests, which may set up whatever they need.
export function isTestFile(path) {
  return /(_test\.(cpp|cc|h)|test_support\.h|_test_[a-z_]+\.h|(^|\/)test_[a-z_]+\.h)$/.test(path);
}

// The text with comments, string and character literals blanked (lines are kept).
export function codeOf(text) {
  let out = "";
  for (let i = 0; i < text.length; ) {
    const c = text[i], n = text[i + 1];
    if (c === "/" && n === "/") {
      while (i < text.length && text[i] !== "\n") i++;
    } else if (c === "/" && n === "*") {
      const end = text.indexOf("*/", i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, " ");
      i = stop;
    } else if (c === "R" && n === '"' && !/[\w]/.test(text[i - 1] ?? "")) {
      // A raw string: R"delim( ... )delim"
      const open = text.indexOf("(", i + 2);
      const delim = text.slice(i + 2, open);
      const end = text.indexOf(`)${delim}"`, open);
      const stop = end < 0 ? text.length : end + delim.length + 2;
      out += '""' + text.slice(i + 2, stop).replace(/[^\n]/g, " ");
      i = stop;
    } else if (c === '"' || (c === "'" && !/[0-9a-fA-F]/.test(text[i - 1] ?? ""))) {
      let j = i + 1;
      while (j < text.length && text[j] !== c && text[j] !== "\n") j += text[j] === "\\" ? 2 : 1;
      out += c + " ".repeat(Math.max(0, j - i - 1)) + c;
      i = j + 1;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const lineAt = (text, index) => text.slice(0, index).split("\n").length;

// What a file of module `from` uses of the other modules: [{ to, line, how, what }].
export function usesOf(path, text, modules) {
  const from = path.split("/")[0];
  const uses = [];
  const known = new Set(modules);
  for (const m of text.matchAll(/^[ \t]*#[ \t]*include[ \t]*[<"]([a-z_]+)\//gm)) {
    if (known.has(m[1]) && m[1] !== from) uses.push({ to: m[1], line: lineAt(text, m.index), how: "includes", what: `${m[1]}/` });
  }
  const code = codeOf(text);
  const names = modules.filter((m) => m !== from).join("|");
  if (!names) return uses;
  // A call through the module's namespace; `::name(` after another name is a member or a
  // nested namespace's.
  const call = new RegExp(`(?<![\\w:])(?:::)?(?:zv::)?(${names})::([a-z_][A-Za-z0-9_]*)\\s*(?:<[^<>;(){}]*>)?\\s*\\(`, "g");
  for (const m of code.matchAll(call)) uses.push({ to: m[1], line: lineAt(code, m.index), how: "calls", what: `${m[1]}::${m[2]}` });
  // A function of another module declared here, in that module's namespace.
  const block = new RegExp(`\\bnamespace\\s+zv::(${names})(?:::[a-z_]+)*\\s*\\{`, "g");
  for (const m of code.matchAll(block)) {
    let depth = 1, i = m.index + m[0].length;
    const start = i;
    while (i < code.length && depth > 0) {
      if (code[i] === "{") depth++;
      else if (code[i] === "}") depth--;
      i++;
    }
    const body = code.slice(start, i - 1);
    // Only what stands at the block's own level: declarations, not bodies or classes.
    let flat = "", d = 0;
    for (const ch of body) {
      if (ch === "{") d++;
      if (d === 0) flat += ch;
      else flat += ch === "\n" ? "\n" : " ";
      if (ch === "}") d--;
    }
    for (const f of flat.matchAll(/(?:^|[;\n])\s*(?!class\b|struct\b|enum\b|using\b|namespace\b|template\b|friend\b)[\w:<>,*& ]+?[\s*&]([a-z_][A-Za-z0-9_]*)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?;/g)) {
      uses.push({ to: m[1], line: lineAt(code, start + f.index + f[0].search(/[^\s;]/)), how: "declares", what: `${m[1]}::${f[1]}` });
    }
  }
  return uses;
}

// files: [{ path (relative to src/, with "/"), text }]. The module graph and its circles.
export function checkModules(files, modules) {
  const edges = new Map(); // "a b" -> [{ file, line, how, what }]
  for (const { path, text } of files) {
    const from = path.split("/")[0];
    if (!modules.includes(from) || isTestFile(path)) continue;
    for (const u of usesOf(path, text, modules)) {
      const key = `${from} ${u.to}`;
      if (!edges.has(key)) edges.set(key, []);
      edges.get(key).push({ file: path, line: u.line, how: u.how, what: u.what });
    }
  }
  const next = new Map(modules.map((m) => [m, new Set()]));
  for (const key of edges.keys()) {
    const [a, b] = key.split(" ");
    next.get(a).add(b);
  }
  // Tarjan's strongly connected components: one of more than one module is a circle.
  let index = 0;
  const idx = new Map(), low = new Map(), stack = [], on = new Set(), circles = [];
  const visit = (v) => {
    idx.set(v, index); low.set(v, index); index++; stack.push(v); on.add(v);
    for (const w of next.get(v)) {
      if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); on.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1) circles.push(comp.sort());
    }
  };
  for (const m of modules) if (!idx.has(m)) visit(m);
  // The uses inside a circle, each with where it is made.
  const inCircles = circles.map((c) =>
    [...edges].filter(([k]) => { const [a, b] = k.split(" "); return c.includes(a) && c.includes(b); })
      .map(([k, where]) => ({ from: k.split(" ")[0], to: k.split(" ")[1], where })));
  // Floors, when there is no circle: a module stands one above the highest it uses.
  let floors = null;
  if (!circles.length) {
    const floor = new Map();
    const of = (m) => {
      if (!floor.has(m)) floor.set(m, 1 + Math.max(-1, ...[...next.get(m)].map(of)));
      return floor.get(m);
    };
    modules.forEach(of);
    floors = floor;
  }
  return { edges, circles, inCircles, floors };
}

export function readModules(srcDir) {
  const modules = readdirSync(srcDir).filter((d) => statSync(join(srcDir, d)).isDirectory()).sort();
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(h|hpp|cpp|cc)$/.test(name)) files.push({ path: relative(srcDir, full).split(sep).join("/"), text: readFileSync(full, "utf8") });
    }
  };
  for (const m of modules) walk(join(srcDir, m));
  return { modules, files };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const srcDir = process.argv[2] ?? join(new URL(".", import.meta.url).pathname, "..", "src");
  const { modules, files } = readModules(srcDir);
  const { circles, inCircles, floors } = checkModules(files, modules);
  if (circles.length) {
    console.log("these modules use each other round in a circle (one of them reaches up):");
    circles.forEach((c, i) => {
      console.log(`  ${c.join(" <-> ")}`);
      for (const { from, to, where } of inCircles[i]) {
        console.log(`    ${from} -> ${to}:`);
        for (const w of where) console.log(`      ${w.file}:${w.line}: ${w.how} ${w.what}`);
      }
    });
    process.exit(1);
  }
  const top = Math.max(...floors.values());
  console.log(`module floors: ${modules.length} modules on ${top + 1} floors, no circle through includes or calls`);
}
