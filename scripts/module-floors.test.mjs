// The module floors check on small trees: each way a module can use another, found or not,
// and the tree itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { checkModules, codeOf, usesOf } from "./module-floors.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const modules = ["notices", "store", "sync"];
const uses = (path, text) => usesOf(path, text, modules).map((u) => `${u.how} ${u.what} @${u.line}`);

test("what a file uses of the other modules", async (t) => {
  const cases = [
    ["an include", "notices/a.cpp", `#include "store/db.h"\n#include <vector>`, ["includes store/ @1"]],
    ["its own module's include", "notices/a.cpp", `#include "notices/alerts.h"`, []],
    ["a call through the namespace", "notices/a.cpp", `void f() {\n  (void)sync::round_steps(app);\n}`, ["calls sync::round_steps @2"]],
    ["a call with the full namespace", "notices/a.cpp", `int x = zv::store::read_setting(db, "k");`, ["calls store::read_setting @1"]],
    ["a template call", "notices/a.cpp", `auto v = store::column<int>(row, 0);`, ["calls store::column @1"]],
    ["a type, not a call", "notices/a.cpp", `store::Db db; store::DbState* s = nullptr; sync::Api api{};`, []],
    ["a member named like a module", "notices/a.cpp", `auto s = thing.sync::x; obj->store_(); a::store::f();`, []],
    ["its own module's call", "sync/a.cpp", `sync::round_steps(app);`, []],
    ["a call in a comment or a text", "notices/a.cpp", `// sync::round_steps(app)\n/* store::f() */\nlog("sync::g()");\nauto r = R"(store::h())";`, []],
    ["a declaration of another module's function",
      "notices/a.cpp", `namespace zv::sync {\nclass Api;\nstruct Round { void go(); };\nbool round_due(commands::AppHandle& app);\n}  // namespace zv::sync`,
      ["declares sync::round_due @4"]],
    ["a forward declared type only", "notices/a.cpp", `namespace zv::store {\nclass Db;\nstruct DbState;\n}`, []],
  ];
  for (const [name, path, text, want] of cases) {
    await t.test(name, () => assert.deepEqual(uses(path, text), want));
  }
});

test("blanking keeps the lines and the code", () => {
  const text = `a("x//y"); // c\n/* b\n */ d('"');`;
  const code = codeOf(text);
  assert.equal(code.split("\n").length, 3);
  assert.match(code, /^a\(" +"\);/);
  assert.match(code, /d\(' '\);$/);
});

test("circles between modules, whichever way they are made", async (t) => {
  const base = [
    { path: "store/db.cpp", text: "" },
    { path: "notices/alerts.cpp", text: `#include "store/db.h"\nvoid f() { store::read(db); }` },
    { path: "sync/round.cpp", text: `#include "notices/alerts.h"\nvoid g() { notices::alert(app); }` },
  ];
  const cases = [
    ["none", [], []],
    ["a call up without an include", [{ path: "notices/late.cpp", text: `void h() { sync::round_due(app); }` }], [["notices", "sync"]]],
    ["an include up", [{ path: "store/late.h", text: `#include "sync/round.h"` }], [["notices", "store", "sync"]]],
    ["a declaration up", [{ path: "store/late.cpp", text: `namespace zv::notices {\nvoid alert(commands::AppHandle&);\n}` }], [["notices", "store"]]],
    ["a test reaching up", [{ path: "store/db_test.cpp", text: `#include "sync/round.h"\nTEST(A, B) { sync::round(); }` }], []],
  ];
  for (const [name, extra, want] of cases) {
    await t.test(name, () => {
      const { circles, inCircles, floors } = checkModules([...base, ...extra], modules);
      assert.deepEqual(circles, want);
      if (!want.length) assert.deepEqual(Object.fromEntries(floors), { store: 0, notices: 1, sync: 2 });
      else assert.ok(inCircles[0].some((e) => e.where.some((w) => extra.some((x) => x.path === w.file))));
    });
  }
});

test("as a command: the tree holds, and a planted call up fails naming its file and line", () => {
  const ok = spawnSync(process.execPath, [join(here, "module-floors.mjs"), join(here, "..", "src")], { encoding: "utf8" });
  assert.equal(ok.status, 0, ok.stdout + ok.stderr);
  assert.match(ok.stdout, /no circle through includes or calls/);

  const src = mkdtempSync(join(tmpdir(), "zv-floors-"));
  try {
    const put = (path, text) => {
      mkdirSync(join(src, dirname(path)), { recursive: true });
      writeFileSync(join(src, path), text);
    };
    put("store/db.cpp", "");
    put("notices/alerts.cpp", `#include "store/db.h"\n`);
    put("store/settings.cpp", `void f() {\n  notices::alert_or_hold(app);\n}\n`);
    const bad = spawnSync(process.execPath, [join(here, "module-floors.mjs"), src], { encoding: "utf8" });
    assert.equal(bad.status, 1);
    assert.match(bad.stdout, /notices <-> store/);
    assert.match(bad.stdout, /store\/settings\.cpp:2: calls notices::alert_or_hold/);
  } finally {
    rmSync(src, { recursive: true, force: true });
  }
});
