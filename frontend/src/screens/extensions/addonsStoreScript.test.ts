// @vitest-environment jsdom
// @vitest-environment-options {"url": "https://addons.test/addons/detail/clipper/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}
// The Add-ons store's page script: its "Get" buttons become "Add to Zorvane" ones bound to
// their own card's add-on, its incompatibility notice is hidden, and a detail page without
// a button gets a floating one.
// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { readFileSync } from "node:fs";
import ts from "typescript";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const A = "a".repeat(32);
const B = "b".repeat(32);
type W = Window & Record<string, unknown>;
declare const __filename: string;

function loadScript(origin: string): string[] {
  const posted: string[] = [];
  const w = window as unknown as W;
  delete w.__zextInit;
  delete w.__zextDone;
  delete w.__zextFail;
  (globalThis as Record<string, unknown>).__ZV_ADDONS_STORE_ORIGIN__ = origin;
  w.webkit = { messageHandlers: { zviso: { postMessage: (m: string) => posted.push(m) } } };
  const source: string = readFileSync(new URL("../../../../src/webviews/page_scripts/addons_store_hook.ts", `file://${__filename}`), "utf8");
  const js = ts.transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2020 } }).outputText;
  new Function(js)();
  return posted;
}

const buttons = () => [...document.querySelectorAll("button")].filter((b) => b.style.display !== "none").map((b) => b.textContent);
const installs = (posted: string[]) => posted.map((p) => JSON.parse(p)).filter((m) => m.op === undefined);

describe("the Add-ons store's page script", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("binds each Get to its own card, hides the notice, and posts one request per press", () => {
    document.body.innerHTML =
      `<section><div><a href="/addons/detail/clipper/${A}">Clipper</a><button> Get </button></div>` +
      `<div><a href="/addons/detail/notes/${B}">Notes</a><button>Get</button></div>` +
      `<div><button>Get it now</button></div><p><span>Incompatible with your browser</span></p></section>`;
    const posted = loadScript("https://addons.test");
    expect(buttons()).toEqual(["Add to Zorvane", "Add to Zorvane", "Get it now"]);
    expect((document.querySelector("p span") as HTMLElement).style.display).toBe("none");
    expect(JSON.parse(posted[0])).toEqual({ t: "zext", op: "diag", href: location.href, detail: true });
    const mine = [...document.querySelectorAll("button")].filter((b) => b.textContent === "Add to Zorvane");
    mine[1].click();
    expect(installs(posted)).toEqual([{ t: "zext", id: B }]);
    expect(mine[1].textContent).toBe("Installing\u2026");
    (window as unknown as W & { __zextDone(): void }).__zextDone();
    expect(mine[1].textContent).toBe("Installed in Zorvane");
    mine[1].click();
    expect(installs(posted)).toHaveLength(1);
    // A second run in the same document adds nothing.
    new Function(ts.transpileModule(readFileSync(new URL("../../../../src/webviews/page_scripts/addons_store_hook.ts", `file://${__filename}`), "utf8"), { compilerOptions: { target: ts.ScriptTarget.ES2020 } }).outputText)();
    vi.advanceTimersByTime(1600);
    expect(buttons()).toEqual(["Add to Zorvane", "Installed in Zorvane", "Get it now"]);
    expect(document.querySelectorAll("[data-zext-own]").length).toBe(2);
  });

  it("puts a floating button on a detail page without one, and takes it away once one is found", () => {
    document.body.innerHTML = "<main><h1>Clipper</h1></main>";
    const posted = loadScript("https://addons.test");
    const floating = () => [...document.querySelectorAll("button")].filter((b) => b.style.position === "fixed");
    expect(floating()).toHaveLength(1);
    floating()[0].click();
    expect(installs(posted)).toEqual([{ t: "zext", id: A }]);
    (window as unknown as W & { __zextFail(m: string): void }).__zextFail("Edge Add-ons store returned HTTP 404 Not Found");
    expect(floating()[0].textContent).toBe("Install failed");
    vi.advanceTimersByTime(4000);
    expect(floating()[0].textContent).toBe("Add to Zorvane");
    document.querySelector("main")!.insertAdjacentHTML("beforeend", "<button>Get</button>");
    vi.advanceTimersByTime(800);
    expect(floating()).toHaveLength(0);
    expect(buttons()).toEqual(["Add to Zorvane"]);
  });

  it("does nothing on any other origin", () => {
    document.body.innerHTML = `<div><a href="/addons/detail/clipper/${A}">Clipper</a><button>Get</button></div>`;
    const posted = loadScript("https://other.test");
    expect(buttons()).toEqual(["Get"]);
    expect((window as unknown as W).__zextDone).toBeUndefined();
    expect(posted).toEqual([]);
  });
});
