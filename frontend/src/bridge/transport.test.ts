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
      { name: "plugin:event|listen", args: { event: "workspaces-changed", target: { kind: "Any" }, handler: 0, since: expect.any(Number), document: expect.any(String) } },
      { name: "plugin:event|listen", args: { event: "sync-applied", target: { kind: "Any" }, handler: 0, since: expect.any(Number), document: expect.any(String) } },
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
      { name: "plugin:event|listen", args: { event: "workspaces-changed", target: { kind: "Any" }, handler: 0, since: expect.any(Number), document: expect.any(String) } },
    ]);
    again();
    stopOther();
    await turn();
    expect(asked.slice(4)).toEqual([
      { name: "plugin:event|unlisten", args: { event: "workspaces-changed", eventId: 9 } },
      { name: "plugin:event|unlisten", args: { event: "sync-applied", eventId: 8 } },
    ]);
  });

  describe("listening", () => {
    type Listen = { name: string; args: { event: string; since: number; document: string } };
    type Page = ReturnType<typeof install> & { emit(name: string, payload: unknown, n?: number): void };
    const listens = () => posts.filter((p) => (p.body as Listen).name === "plugin:event|listen");

    it("says when it began on the engine's own clock and which document listens", async () => {
      const engineClock = Date.now;
      Date.now = () => 1_000;
      const zv = install();
      // A page script standing in for the clock changes nothing the shell is told.
      Date.now = () => 5;
      try {
        zv.listen("a", () => {});
        zv.listen("b", () => {});
        await settle();
      } finally {
        Date.now = engineClock;
      }
      const [first, second] = (posts[0].body as { batch: Listen[] }).batch.map((l) => l.args);
      expect([first.event, first.since, second.event, second.since]).toEqual(["a", 1_000, "b", 1_000]);
      expect(second.document).toBe(first.document);
      delete window.__ZV__;
      install().listen("a", () => {});
      await settle();
      expect((listens()[0].body as Listen).args.document).not.toBe(first.document);
    });

    it("hears, once its listen is answered, what was handed meanwhile and what the shell held, in order", async () => {
      const zv = install() as Page;
      const heard: string[] = [];
      const note = (e: { event: string; payload: unknown }) => void heard.push(`${e.event}:${e.payload}`);
      zv.listen("a", note);
      await settle();
      posts[0].answer('{"ok":true,"value":0}');
      await settle();
      zv.listen("b", note);
      await settle();
      // While b's listen is on its way: a is handed at 4 and 7; b went out at 5 and 6 and
      // was held by the shell, which answers with them.
      zv.emit("a", "four", 4);
      zv.emit("a", "seven", 7);
      expect(heard).toEqual([]);
      posts[1].answer(
        JSON.stringify({ ok: true, value: { id: 1, missed: [["b", "five", 5], ["b", "six", 6]] } }),
      );
      await settle();
      expect(heard).toEqual(["a:four", "b:five", "b:six", "a:seven"]);
      // Nothing waits once no listen is on its way, and the answer's number is the one the
      // unlisten names.
      zv.emit("b", "eight", 8);
      expect(heard.at(-1)).toBe("b:eight");
    });

    it("hears at once what a shell that hands every event sends", async () => {
      const zv = install() as Page;
      const heard: unknown[] = [];
      zv.listen("a", (e) => void heard.push(e.payload));
      zv.emit("a", "unnumbered");
      expect(heard).toEqual(["unnumbered"]);
    });

    it("stops holding events back when a listen is refused or gets no answer", async () => {
      const zv = install() as Page;
      const heard: unknown[] = [];
      const errors = vi.spyOn(console, "error").mockImplementation(() => {});
      const stopA = zv.listen("a", (e) => void heard.push(e.payload));
      zv.listen("b", (e) => void heard.push(`b ${e.payload}`));
      await settle();
      zv.emit("a", 1, 1);
      zv.emit("b", 2, 2);
      posts[0].send('[0,{"ok":false,"error":"Command plugin:event|listen not allowed by ACL"}]\n');
      await settle();
      expect(heard).toEqual([]);
      posts[0].end();
      await settle();
      expect(heard).toEqual([1, "b 2"]);
      expect(errors).toHaveBeenCalledTimes(2);
      stopA();
      await settle();
      // A listen that was never given a number has nothing to unlisten.
      expect(posts).toHaveLength(1);
    });
  });
});
