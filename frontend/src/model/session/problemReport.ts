// The problem report: the user's words with what the program knows of the run, sent through
// the same feedback road as the feedback dialog. It carries this run's debug log, the
// previous run's tail when the backend still gives it, and the stalled pages this window
// was told of (origin and first path segments only: the backend never sends more).
import type { Backend } from "../../bridge/commands";
import { copyThroughProgram } from "../vault/clipboard";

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

// The text that goes out: the user's words, then the stalls, then the logs.
export function problemMessage(text: string, stalls: readonly StallReport[], log: string, previous: string | null): string {
  const parts = [text.trim()];
  if (stalls.length) parts.push(["Stalled pages:", ...stalls.map(stallLine)].join("\n"));
  parts.push(log);
  if (previous) parts.push(previous);
  return parts.join("\n\n");
}

// The dialog's send: a new reference, the report, and the reference back once it arrived.
export function problemReportSender(be: Backend, stalls: readonly StallReport[] = []): (text: string) => Promise<string> {
  return async (text) => {
    const reference = feedbackReference();
    await sendProblemReport(be, text, reference, stalls);
    return reference;
  };
}

// Reads both logs (either may fail: the report still goes, saying so) and sends.
export async function sendProblemReport(be: Backend, text: string, reference: string, stalls: readonly StallReport[]): Promise<void> {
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
  await be.invoke("send_feedback", { kind: PROBLEM_KIND, message: problemMessage(text, stalls, log, previous), build: BUILD_TAG, reference });
}

// "Copy debug log": the text of the current log, header first.
// Through the program: the page's own clipboard call comes after an awaited answer, no fresh
// click, and the engine refuses it. The log is no secret, so it stays on the clipboard.
export async function copyDebugLog(be: Backend): Promise<void> {
  const log = await be.invoke<string>("debug_dump");
  await copyThroughProgram(be, typeof log === "string" ? log : "", false);
}
