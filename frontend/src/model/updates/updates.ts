// What the update screens show, worked out apart from React so that the tables of cases
// can check each label and rule.
import { stripErrorPrefix } from "../session/errors";

export interface UpdateInfo {
  version: string;
  notes: string;
}

export const CHECK_FOUND_EVENT = "zorvane:update-check-found";
export const LATER_EVENT = "zorvane:update-later";
export const CHECK_MESSAGE_MS = 4000;

export const REQUIRED_TEXT =
  "This version of Zorvane is no longer supported and has stopped syncing. Your work is safe on this device - update now to carry on where you left off.";
export const REQUIRED_ERROR_SUFFIX = " - you can also download the latest installer from the Zorvane team.";
export const LATEST_TEXT = "You're on the latest version.";
export const CHECK_FAILED_TEXT = "Couldn't check just now - try again in a minute.";
export const SIMULATED: UpdateInfo = { version: "9.9.9", notes: "Simulated for testing - there is nothing to install." };

// An announcement from the backend or another screen; a wrong-typed key counts as absent,
// and without a version there is nothing to offer.
export function readUpdateInfo(payload: unknown): UpdateInfo | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.version !== "string" || p.version === "") return null;
  return { version: p.version, notes: typeof p.notes === "string" ? p.notes : "" };
}

export type NoteLine = { kind: "heading"; text: string; first: boolean } | { kind: "bullet"; text: string };

export function noteLines(notes: string): NoteLine[] {
  const out: NoteLine[] = [];
  for (const raw of notes.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    if (line.startsWith("- ") || line.startsWith("* ")) out.push({ kind: "bullet", text: line.slice(2) });
    else out.push({ kind: "heading", text: line, first: out.length === 0 });
  }
  return out;
}

// Progress of "update-progress": never 100, since the install still has work after the last byte.
export function progressPercent(payload: unknown): number | null {
  if (!payload || typeof payload !== "object") return null;
  const { downloaded, total } = payload as Record<string, unknown>;
  if (typeof total !== "number" || total === 0 || !Number.isFinite(total)) return null;
  if (typeof downloaded !== "number" || !Number.isFinite(downloaded)) return null;
  return Math.min(99, Math.floor((downloaded * 100) / total + 0.5));
}

export function installErrorText(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  return stripErrorPrefix(text);
}

export function installButtonLabel(busy: boolean, percent: number | null): string {
  if (!busy) return "Update & restart";
  return percent === null ? "Updating…" : `Downloading… ${percent}%`;
}

export interface ShellUpdate {
  pending: string | null;
  installing: boolean;
  putAway: boolean;
  percent: number | null;
  error: string | null;
  checking: boolean;
  checkMessage: string | null;
}

export const NO_UPDATE: ShellUpdate = {
  pending: null,
  installing: false,
  putAway: false,
  percent: null,
  error: null,
  checking: false,
  checkMessage: null,
};

export function topBarShown(s: ShellUpdate): boolean {
  return s.pending !== null && (s.putAway || s.installing || s.error !== null);
}

export function topBarLabel(s: ShellUpdate): string {
  if (s.installing) return s.percent === null ? "Updating…" : `Downloading… ${s.percent}%`;
  if (s.error !== null) return "Update failed - click to retry";
  return "Update Available - Click Here to Restart";
}

export function topBarTooltip(s: ShellUpdate): string {
  if (s.error !== null) return `${s.error} - click to try again`;
  return `Zorvane ${s.pending ?? ""} is ready. Installing restarts Zorvane; nothing you are doing is lost.`;
}

export interface MenuEntry {
  label: string;
  action: "install" | "check";
  disabled: boolean;
}

export function menuEntry(s: ShellUpdate): MenuEntry {
  if (s.pending !== null) {
    if (s.installing) return { label: "Updating…", action: "install", disabled: true };
    return { label: `Install update (v${s.pending})`, action: "install", disabled: false };
  }
  if (s.checking) return { label: "Checking…", action: "check", disabled: true };
  if (s.checkMessage !== null) return { label: s.checkMessage, action: "check", disabled: false };
  return { label: "Check for updates", action: "check", disabled: false };
}

export const isBetaBuild = (version: string | null) => version !== null && version.includes("beta-");
