// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { spawnSync } from "node:child_process";
// @ts-expect-error as above
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
// @ts-expect-error as above
import { tmpdir } from "node:os";
import { describe, expect, it } from "vitest";
import { checkLayers, cyclesOf, importsOf, readSources } from "../scripts/layers.mjs";

declare const process: { execPath: string };
declare const __dirname: string;
const here = __dirname;

const f = (path: string, ...imports: string[]) => ({ path, text: imports.map((s) => `import { x } from "${s}";`).join("\n") });

describe("front-end layers", () => {
  it("reads every form an import takes", () => {
    const text = [
      `import a from "./a";`,
      `import {\n  b,\n  c,\n} from "./b";`,
      `import type { T } from "./t";`,
      `export { d } from "./d";`,
      `export * from "./e";`,
      `import "./side.css";`,
      `const L = lazy(() => import("./lazy"));`,
      `// import x from "./commented";`,
      `/* import y from "./block"; */`,
      `const s = "not from \\"./string\\"";`,
    ].join("\n");
    expect(importsOf(text).map((i) => i.spec).sort()).toEqual(["./a", "./b", "./d", "./e", "./lazy", "./side.css", "./t"]);
  });

  it.each([
    ["a screen importing the floors below it", f("screens/home/Home.tsx", "../../bridge/index", "../../ui/Button", "../../model/session/account", "../../ui/navigate", "./logic"), null],
    ["the router knowing every screen", f("app/router.tsx", "../screens/home/Home", "../screens/chat/Chat"), null],
    ["the entry file", f("main.tsx", "./App", "./app/router", "./screens/home/Home"), null],
    ["a test reaching anywhere", f("ui/Button.test.tsx", "../screens/home/Home"), null],
    ["a screen importing another", f("screens/calendar/Cal.tsx", "../account/errors"), "screen calendar/ imports screen account/"],
    ["a model importing a screen", f("model/vault/state.ts", "../../screens/passwords/Passwords"), "model/ imports the higher floor screens/"],
    ["ui importing a model", f("ui/Badge.tsx", "../model/session/account"), "ui/ imports the higher floor model/"],
    ["bridge importing ui", f("bridge/index.ts", "../ui/Notice"), "bridge/ imports the higher floor ui/"],
    ["the rail reading a screen's files", f("app/HomeRail.tsx", "../screens/chat/logic"), null],
    ["a screen importing the shell", f("screens/home/Home.tsx", "../../app/navigate"), "screens/ imports the higher floor app/"],
    ["a model importing the router", f("model/session/go.ts", "../../app/router"), "model/ imports the higher floor app/"],
    ["a floor importing the entry", f("app/theme.ts", "../App"), "imports an entry file at the top of src/"],
    ["a folder that is no floor", f("helpers/x.ts", "../ui/Button"), "is not a floor"],
  ])("%s", (_name, file, why) => {
    const problems = checkLayers([file]);
    if (why === null) expect(problems).toEqual([]);
    else {
      expect(problems).toHaveLength(1);
      expect(problems[0].why).toContain(why);
      expect(problems[0].file).toBe(file.path);
    }
  });

  it("finds a circle and names its files", () => {
    const files = [
      { path: "screens/teams/A.tsx", text: `import { b } from "./B";` },
      { path: "screens/teams/B.tsx", text: `import { c } from "./C";` },
      { path: "screens/teams/C.tsx", text: `import { a } from "./A";` },
      { path: "screens/teams/D.tsx", text: `import { a } from "./A";` },
    ];
    expect(cyclesOf(files)).toEqual([["screens/teams/A.tsx", "screens/teams/B.tsx", "screens/teams/C.tsx"]]);
    expect(cyclesOf(files.slice(1))).toEqual([]);
  });

  it("holds on the front end itself, and fails on a back import planted in it", () => {
    const files = readSources(here);
    expect(checkLayers(files)).toEqual([]);
    expect(cyclesOf(files)).toEqual([]);
    const planted = { path: "model/workspaces/planted.ts", text: `import { HomeScreen } from "../../screens/home/HomeScreen";` };
    expect(checkLayers([...files, planted])).toEqual([
      { file: "model/workspaces/planted.ts", line: 1, spec: "../../screens/home/HomeScreen", why: "model/ imports the higher floor screens/" },
    ]);
  });

  it("as a command, names the file and the import and fails", () => {
    const src: string = mkdtempSync(`${tmpdir()}/zv-layers-`);
    try {
      const put = (path: string, text: string) => {
        mkdirSync(`${src}/${path.slice(0, path.lastIndexOf("/"))}`, { recursive: true });
        writeFileSync(`${src}/${path}`, text);
      };
      put("ui/Button.tsx", `export const Button = 1;`);
      put("screens/home/Home.tsx", `import { Button } from "../../ui/Button";\nexport const Home = Button;`);
      const script = `${here}/../scripts/layers.mjs`;
      const clean = spawnSync(process.execPath, [script, src], { encoding: "utf8" });
      expect(clean.status).toBe(0);
      put("ui/Badge.tsx", `// the badge\nimport { Home } from "../screens/home/Home";\nexport const Badge = Home;`);
      const broken = spawnSync(process.execPath, [script, src], { encoding: "utf8" });
      expect(broken.status).toBe(1);
      expect(broken.stdout).toContain(`ui/Badge.tsx:2: imports "../screens/home/Home": ui/ imports the higher floor screens/`);
    } finally {
      rmSync(src, { recursive: true, force: true });
    }
  });
});
