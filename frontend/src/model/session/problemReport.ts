// The problem report: the user's words with what the program knows of the run, sent through
// the same feedback road as the feedback dialog. It carries this run's debug log and the
// previous run's tail when the backend still gives it (unless the user leaves them out), and
// the stalled pages this window was told of (origin and first path segments only: the
// backend never sends more).
import type { Backend } from "../../bridge/commands";
import { formatSize } from "../../ui/size";
import { copyThroughProgram } from "../../bridge/clipboard";

export const BUILD_TAG = "release-1008-1337";
export const PROBLEM_KIND = "problem";

// The reference the user can quote: the start of an identifier made on this computer.
export function feedbackReference(uuid: () => string = () => crypto.randomUUID()): string {
  return uuid().slice(0, 8);
}

export interface StallReport {
  workspaceId: string;
  origin: string;
  path: string;
  fuse: number;
  recoveredMs: number | null;
  extCount: number;
  extNames: string[];
  renderCrashes: number;
}

// A window keeps its last few; an older stall says little the log does not.
export const STALLS_KEPT = 20;

export function readStallReport(p: unknown): StallReport | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  if (typeof o.workspaceId !== "string" || typeof o.origin !== "string" || typeof o.path !== "string") return null;
  const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return {
    workspaceId: o.workspaceId,
    origin: o.origin,
    path: o.path,
    fuse: num(o.fuse, 0),
    recoveredMs: typeof o.recoveredMs === "number" && Number.isFinite(o.recoveredMs) ? o.recoveredMs : null,
    extCount: num(o.extCount, -1),
    extNames: Array.isArray(o.extNames) ? o.extNames.filter((n): n is string => typeof n === "string") : [],
    renderCrashes: num(o.renderCrashes, 0),
  };
}

// Adds one to a window's list, newest last, keeping the last STALLS_KEPT.
export function keepStall(list: readonly StallReport[], report: StallReport): StallReport[] {
  return [...list, report].slice(-STALLS_KEPT);
}

export function stallLine(s: StallReport): string {
  const outcome = s.recoveredMs === null ? "did not recover" : `recovered after ${s.recoveredMs} ms`;
  const ext = s.extCount < 0 ? "extensions unknown" : `${s.extCount} extension${s.extCount === 1 ? "" : "s"}${s.extNames.length ? ` (${s.extNames.join(", ")})` : ""}`;
  return `${s.origin}${s.path} - stalled ${s.fuse} s, ${outcome}; ${ext}; ${s.renderCrashes} renderer crash${s.renderCrashes === 1 ? "" : "es"}`;
}

// The logs a report may carry: this run's, and the previous run's tail while this run is
// young (the backend gives it only then).
export interface ProblemLogs {
  log: string;
  previous: string | null;
}

// The text that goes out: the user's words, then the stalls, then the logs unless the user
// left them out (null).
export function problemMessage(text: string, stalls: readonly StallReport[], logs: ProblemLogs | null): string {
  const parts = [text.trim()];
  if (stalls.length) parts.push(["Stalled pages:", ...stalls.map(stallLine)].join("\n"));
  if (logs) {
    parts.push(logs.log);
    if (logs.previous) parts.push(logs.previous);
  }
  return parts.join("\n\n");
}

// Reads both logs; either may fail, and the report still goes, saying so.
export async function readProblemLogs(be: Backend): Promise<ProblemLogs> {
  const log = await be.invoke<string>("debug_dump").then(
    (t) => (typeof t === "string" ? t : "(no debug log)"),
    (e) => `(the debug log could not be read: ${String(e)})`,
  );
  const previous = be.has("debug_dump_previous")
    ? await be.invoke<string | null>("debug_dump_previous").then(
        (t) => (typeof t === "string" ? t : null),
        () => null,
      )
    : null;
  return { log, previous };
}

// Sends a composed report through the feedback road under a new reference, and answers the
// reference once it arrived.
export async function sendProblemReport(be: Backend, message: string, reference = feedbackReference()): Promise<string> {
  await be.invoke("send_feedback", { kind: PROBLEM_KIND, message, build: BUILD_TAG, reference });
  return reference;
}

// What the problem report dialog needs of the program: the logs to read when it opens, the
// text that goes out for the user's words, and the sending.
export function problemReportParts(be: Backend, stalls: readonly StallReport[] = []) {
  return {
    readLogs: () => readProblemLogs(be),
    compose: (text: string, logs: ProblemLogs | null) => problemMessage(text, stalls, logs),
    send: (message: string) => sendProblemReport(be, message),
  };
}

// "Copy debug log": the text of the current log, header first; answers how much it copied
// (the log's lines after the header, and the bytes of the whole text).
// Through the program: the page's own clipboard call comes after an awaited answer, no fresh
// click, and the engine refuses it. The log is no secret, so it stays on the clipboard.
export async function copyDebugLog(be: Backend): Promise<{ lines: number; bytes: number }> {
  const answer = await be.invoke<string>("debug_dump");
  const log = typeof answer === "string" ? answer : "";
  await copyThroughProgram(be, log, false);
  return { lines: log.split("\n").slice(1).filter((l) => l !== "").length, bytes: new TextEncoder().encode(log).length };
}

// What the notice says once it is copied.
export function copiedLogText(copied: { lines: number; bytes: number }): string {
  return `Copied this run's debug log to the clipboard: ${copied.lines} ${copied.lines === 1 ? "line" : "lines"}, ${formatSize(copied.bytes)}. It lists the addresses of the pages you opened (without what follows a ? or #).`;
}
