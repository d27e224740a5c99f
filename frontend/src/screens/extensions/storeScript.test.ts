// @vitest-environment jsdom
// @vitest-environment-options {"url": "https://store.test/detail/clipper/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}
// The store page script: only on the store's origin, an "Add to Zorvane" button per add
// button, one request per press, and the program's answers shown on the button.
// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { readFileSync } from "node:fs";
import ts from "typescript";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const ID = "a".repeat(32);
type W = Window & Record<string, unknown>;
declare const __filename: string;

async function loadScript(origin: string): Promise<string[]> {
  const posted: string[] = [];
  const w = window as unknown as W;
  delete w.__zextInit;
  delete w.__zextDone;
  delete w.__zextFail;
  (globalThis as Record<string, unknown>).__ZV_STORE_ORIGIN__ = origin;
  w.webkit = { messageHandlers: { zviso: { postMessage: (m: string) => posted.push(m) } } };
  // The backend's page script, compiled as the build compiles it, runs as a plain script.
  const source: string = readFileSync(new URL("../../../../src/webviews/page_scripts/store_hook.ts", `file://${__filename}`), "utf8");
  const js = ts.transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2020 } }).outputText;
  new Function(js)();
  return posted;
}

describe("the store page script", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = `<div><a href="/detail/clipper/${ID}">Clipper</a><button>Add to Chrome</button></div>`;
  });
  afterEach(() => vi.useRealTimers());

  it("turns the store's button into one that asks the program, and shows its answer", async () => {
    const posted = await loadScript("https://store.test");
    const mine = [...document.querySelectorAll("button")].find((b) => b.textContent === "Add to Zorvane")!;
    expect(mine).toBeTruthy();
    mine.click();
    expect(posted).toEqual([JSON.stringify({ t: "zext", id: ID })]);
    expect(mine.textContent).toBe("Installing\u2026");
    (window as unknown as W & { __zextFail(m: string): void }).__zextFail("Chrome Web Store returned HTTP 404 Not Found");
    expect(mine.textContent).toBe("Install failed");
    expect(mine.title).toBe("Chrome Web Store returned HTTP 404 Not Found");
    vi.advanceTimersByTime(4000);
    expect(mine.textContent).toBe("Add to Zorvane");
    mine.click();
    (window as unknown as W & { __zextDone(n?: string): void }).__zextDone("does not run here");
    expect(mine.textContent).toBe("Added (not running)");
    expect(mine.title).toBe("does not run here");
    mine.click();
    expect(posted).toHaveLength(2);
  });

  it("does nothing on any other origin", async () => {
    const posted = await loadScript("https://other.test");
    expect([...document.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Add to Chrome"]);
    expect((window as unknown as W).__zextDone).toBeUndefined();
    expect(posted).toEqual([]);
  });
});
