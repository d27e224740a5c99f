import { describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import { copiedLogText, copyDebugLog, keepStall, problemMessage, problemReportParts, readStallReport, STALLS_KEPT, type StallReport } from "./problemReport";

const stall: StallReport = { workspaceId: "w", origin: "https://a.example", path: "/x/y", fuse: 20, recoveredMs: 1500, extCount: 2, extNames: ["Grammar", "Dark"], renderCrashes: 1 };

function backend(answers: Record<string, () => Promise<unknown>>, missing: string[] = []) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const be: Backend = {
    has: (n) => !missing.includes(n),
    invoke: ((name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      return answers[name]?.() ?? Promise.resolve(null);
    }) as Backend["invoke"],
  };
  return { be, calls };
}

describe("the problem report", () => {
  it("reads stall reports, refusing ones without a place and mending odd fields", () => {
    expect(readStallReport({ workspaceId: "w", origin: "https://a.example" })).toBeNull();
    expect(readStallReport("x")).toBeNull();
    expect(readStallReport({ workspaceId: "w", origin: "o", path: "/", fuse: "7", recoveredMs: "soon", extNames: ["a", 3] })).toEqual({
      workspaceId: "w", origin: "o", path: "/", fuse: 0, recoveredMs: null, extCount: -1, extNames: ["a"], renderCrashes: 0,
    });
    let list: StallReport[] = [];
    for (let i = 0; i < STALLS_KEPT + 3; i++) list = keepStall(list, { ...stall, fuse: i });
    expect(list.length).toBe(STALLS_KEPT);
    expect(list[0].fuse).toBe(3);
  });

  it("puts the words first, then the stalls, this run's log and the previous one, or no log when left out", () => {
    const stalls = [stall, { ...stall, recoveredMs: null, extCount: -1, extNames: [], renderCrashes: 0 }];
    expect(problemMessage("  It froze \n", stalls, { log: "LOG", previous: "PREV" })).toBe(
      [
        "It froze",
        "Stalled pages:\nhttps://a.example/x/y - stalled 20 s, recovered after 1500 ms; 2 extensions (Grammar, Dark); 1 renderer crash\n" +
          "https://a.example/x/y - stalled 20 s, did not recover; extensions unknown; 0 renderer crashes",
        "LOG",
        "PREV",
      ].join("\n\n"),
    );
    expect(problemMessage("x", [], { log: "LOG", previous: null })).toBe("x\n\nLOG");
    expect(problemMessage("x", [], null)).toBe("x");
    // Left out, the logs stay on this computer; the stalled pages the dialog lists still go.
    expect(problemMessage("x", [stall], null)).toBe("x\n\nStalled pages:\nhttps://a.example/x/y - stalled 20 s, recovered after 1500 ms; 2 extensions (Grammar, Dark); 1 renderer crash");
  });

  it("sends through the feedback road, and still sends when a log cannot be read", async () => {
    const cases: [Record<string, () => Promise<unknown>>, string[], string][] = [
      [{ debug_dump: async () => "=== now ===", debug_dump_previous: async () => "=== PREVIOUS ===" }, [], "Hi\n\n=== now ===\n\n=== PREVIOUS ==="],
      [{ debug_dump: async () => "=== now ===", debug_dump_previous: async () => null }, [], "Hi\n\n=== now ==="],
      [{ debug_dump: () => Promise.reject("poisoned"), debug_dump_previous: () => Promise.reject("x") }, [], "Hi\n\n(the debug log could not be read: poisoned)"],
      [{ debug_dump: async () => "=== now ===" }, ["debug_dump_previous"], "Hi\n\n=== now ==="],
    ];
    for (const [answers, missing, message] of cases) {
      const { be, calls } = backend(answers, missing);
      const report = problemReportParts(be);
      const reference = await report.send(report.compose("Hi", await report.readLogs()));
      expect(reference).toMatch(/^[0-9a-f]{8}$/);
      expect(calls.find(([n]) => n === "send_feedback")?.[1]).toEqual({ kind: "problem", message, build: "release-1008-1337", reference });
      expect(calls.some(([n]) => n === "debug_dump_previous")).toBe(!missing.includes("debug_dump_previous"));
    }
    const { be } = backend({ debug_dump: async () => "L", send_feedback: () => Promise.reject("Not signed in.") });
    await expect(problemReportParts(be).send("Hi")).rejects.toBe("Not signed in.");
  });

  it("copies the log's text through the program, kept on the clipboard, says how much, and says when it could not", async () => {
    const { be, calls } = backend({ debug_dump: async () => "=== header ===\\nline", copy_to_clipboard: async () => null });
    await copyDebugLog(be);
    expect(calls.find(([n]) => n === "copy_to_clipboard")?.[1]).toEqual({ text: "=== header ===\\nline", secret: false });
    const log = ["=== Zorvane 2.1.4 | full log: ~/x.log ===", "10:00:00.000 a", "10:00:00.001 caf\u00e9 " + "x".repeat(2048)].join("\n");
    const { be: long } = backend({ debug_dump: async () => log, copy_to_clipboard: async () => null });
    const copied = await copyDebugLog(long);
    expect(copied).toEqual({ lines: 2, bytes: log.length + 1 });
    expect(copiedLogText(copied)).toBe(
      "Copied this run's debug log to the clipboard: 2 lines, 2.1 KB. It lists the addresses of the pages you opened (without what follows a ? or #).",
    );
    expect(copiedLogText({ lines: 1, bytes: 40 })).toMatch(/^Copied this run's debug log to the clipboard: 1 line, 40 B\./);
    const { be: refused } = backend({ debug_dump: async () => "L", copy_to_clipboard: () => Promise.reject("no display") });
    await expect(copyDebugLog(refused)).rejects.toThrow("Couldn't copy - try again");
  });
});
