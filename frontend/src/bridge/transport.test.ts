// The page's side of the desktop shell's bridge (the script the shell gives every program
// page), against a fetch that answers as the shell does.
// @ts-expect-error the front end carries no types of node's own modules; the tests run in node
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

declare const __dirname: string;
const script: string = readFileSync(`${__dirname}/../../../src/platform/bridge_page.js`, "utf8");
const BRIDGE = "zorvane-app://localhost/__invoke";

// One post the page made, and the ways to answer it: as one text, or line by line.
interface Post {
  body: unknown;
  answer(text: string): void;
  send(chunk: string): void;
  end(): void;
  fail(): void;
}

let posts: Post[];

function install() {
  posts = [];
  const fetch = vi.fn((url: string, init: { body: string }) => {
    expect(url).toBe(BRIDGE);
    return new Promise((resolve, reject) => {
      let controller!: ReadableStreamDefaultController<Uint8Array>;
      const stream = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
      const encoder = new TextEncoder();
      let response: Response | undefined;
      posts.push({
        body: JSON.parse(init.body),
        answer: (text) => resolve(new Response(text)),
        send: (chunk) => {
          if (!response) resolve((response = new Response(stream)));
          controller.enqueue(encoder.encode(chunk));
        },
        end: () => controller.close(),
        fail: () => reject(new TypeError("Load failed")),
      });
    });
  });
  vi.stubGlobal("fetch", fetch);
  (0, eval)(script)(BRIDGE);
  return window.__ZV__!;
}

// Lets the page's promises run.
const settle = () => new Promise((r) => setTimeout(r, 0));

// Each caller's outcome as it stands: a value, "error: …", or "waiting".
function outcomes(calls: Record<string, Promise<unknown>>) {
  const seen: Record<string, unknown> = {};
  for (const [name, p] of Object.entries(calls)) {
    seen[name] = "waiting";
    p.then(
      (v) => void (seen[name] = v),
      (e) => void (seen[name] = `error: ${e}`),
    );
  }
  return seen;
}

beforeEach(() => {
  delete window.__ZV__;
});

afterEach(() => {
  delete window.__ZV__;
  vi.unstubAllGlobals();
});

describe("the desktop bridge's page script", () => {
  it("posts one command asked alone as itself", async () => {
    const zv = install();
    const got = zv.invoke("core_version", { a: 1 });
    await settle();
    expect(posts.map((p) => p.body)).toEqual([{ name: "core_version", args: { a: 1 } }]);
    posts[0].answer('{"ok":true,"value":"2.1.4"}');
    await expect(got).resolves.toBe("2.1.4");

    const refused = zv.invoke("x");
    await settle();
    posts[1].fail();
    await expect(refused).rejects.toBe("no answer");
  });

  it("carries the commands of one turn in one post, in order, and gives each caller its own answer as it comes", async () => {
    const zv = install();
    const seen = outcomes({
      first: zv.invoke("first", { n: 1 }),
      fails: zv.invoke("fails"),
      slow: zv.invoke("slow"),
      last: zv.invoke("last"),
      dropped: zv.invoke("dropped"),
    });
    await settle();
    expect(posts.map((p) => p.body)).toEqual([
      {
        batch: [
          { name: "first", args: { n: 1 } },
          { name: "fails", args: {} },
          { name: "slow", args: {} },
          { name: "last", args: {} },
          { name: "dropped", args: {} },
        ],
      },
    ]);
    const batch = posts[0];
    // Answers come in the order they are given, a line split across chunks, one long line in
    // many; a line that is not an answer of this batch is passed over.
    const long = "y".repeat(100_000);
    batch.send('[3,{"ok":true,"value":"last answered"}]\n[1,{"ok":false,"er');
    batch.send('ror":"it failed"}]\n[9,{"ok":true,"value":"stray"}]\nnot json\n[0,{"ok":true,"value":"');
    for (let i = 0; i < long.length; i += 8192) batch.send(long.slice(i, i + 8192));
    batch.send('"}]\n');
    await settle();
    expect(seen).toEqual({ first: long, fails: "error: it failed", slow: "waiting", last: "last answered", dropped: "waiting" });

    // A member the program found no answer for fails alone; the last line may end the stream.
    batch.send('[4,null]\n[2,{"ok":true,"value":"slow answered"}]');
    batch.end();
    await settle();
    expect(seen).toMatchObject({ slow: "slow answered", dropped: "error: no answer" });
  });

  it("fails the members still waiting when the batch's answer ends or never comes", async () => {
    const zv = install();
    const cut = outcomes({ a: zv.invoke("a"), b: zv.invoke("b") });
    await settle();
    posts[0].send('[1,{"ok":true,"value":"b"}]\n');
    posts[0].end();
    await settle();
    expect(cut).toEqual({ a: "error: no answer", b: "b" });

    const refused = outcomes({ a: zv.invoke("a"), b: zv.invoke("b") });
    await settle();
    posts[1].fail();
    await settle();
    expect(refused).toEqual({ a: "error: no answer", b: "error: no answer" });
  });

  it("posts the commands of a later turn apart", async () => {
    const zv = install();
    void zv.invoke("a").catch(() => {});
    void zv.invoke("b").catch(() => {});
    await settle();
    void zv.invoke("c").catch(() => {});
    await settle();
    expect(posts.map((p) => p.body)).toEqual([
      { batch: [{ name: "a", args: {} }, { name: "b", args: {} }] },
      { name: "c", args: {} },
    ]);
  });

  it("keeps one subscription per event for all of the page's listeners, ending it with the last of them", async () => {
    const zv = install();
    // The shell's answer to each command of a post, by name: listening gives the next number.
    let next = 7;
    const answerAll = () => {
      for (const p of posts.splice(0)) {
        const body = p.body as { name?: string; batch?: { name: string }[] };
        const names = body.batch ? body.batch.map((m) => m.name) : [body.name!];
        const value = (name: string) => (name === "plugin:event|listen" ? next++ : null);
        if (body.batch) p.answer(names.map((n, i) => JSON.stringify([i, { ok: true, value: value(n) }])).join("\n"));
        else p.answer(JSON.stringify({ ok: true, value: value(names[0]) }));
      }
    };
    const asked: unknown[] = [];
    const turn = async () => {
      await settle();
      asked.push(...posts.flatMap((p) => { const b = p.body as { batch?: unknown[] }; return b.batch ?? [b]; }));
      answerAll();
      await settle();
    };
    // The shell delivers an event to the page by calling its emit.
    const deliver = (name: string, payload: unknown) => (zv as unknown as { emit(n: string, p: unknown): void }).emit(name, payload);
    const heard: string[] = [];
    const stopA = zv.listen("workspaces-changed", (e) => heard.push(`a ${e.payload}`));
    const stopB = zv.listen("workspaces-changed", (e) => heard.push(`b ${e.payload}`));
    const stopOther = zv.listen("sync-applied", () => heard.push("other"));
    await turn();
    expect(asked).toEqual([
      { name: "plugin:event|listen", args: { event: "workspaces-changed", target: { kind: "Any" }, handler: 0 } },
      { name: "plugin:event|listen", args: { event: "sync-applied", target: { kind: "Any" }, handler: 0 } },
    ]);

    deliver("workspaces-changed", 1);
    stopA();
    stopA();
    await turn();
    deliver("workspaces-changed", 2);
    expect(heard).toEqual(["a 1", "b 1", "b 2"]);
    expect(asked).toHaveLength(2);

    // The last listener gone, the subscription ends; a new listener starts a new one.
    stopB();
    await turn();
    deliver("workspaces-changed", 3);
    const again = zv.listen("workspaces-changed", (e) => heard.push(`c ${e.payload}`));
    await turn();
    deliver("workspaces-changed", 4);
    expect(heard).toEqual(["a 1", "b 1", "b 2", "c 4"]);
    expect(asked.slice(2)).toEqual([
      { name: "plugin:event|unlisten", args: { event: "workspaces-changed", eventId: 7 } },
      { name: "plugin:event|listen", args: { event: "workspaces-changed", target: { kind: "Any" }, handler: 0 } },
    ]);
    again();
    stopOther();
    await turn();
    expect(asked.slice(4)).toEqual([
      { name: "plugin:event|unlisten", args: { event: "workspaces-changed", eventId: 9 } },
      { name: "plugin:event|unlisten", args: { event: "sync-applied", eventId: 8 } },
    ]);
  });
});
