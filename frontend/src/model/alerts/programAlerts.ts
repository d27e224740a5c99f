// Alerts the desktop could not show (no notification service answered), which the program
// shows itself: as "zorvane-alert" carries them and "alerts_unseen" lists them.

export interface ProgramAlert {
  id: number;
  title: string;
  body: string;
}

// How long a toast stays before it leaves; the bell keeps the alert until it is seen.
export const TOAST_MS = 10_000;
// Toasts on screen at once; older ones leave first (they stay in the bell).
export const MAX_TOASTS = 3;
const MAX_KEPT = 50;

export function readProgramAlert(value: unknown): ProgramAlert | null {
  if (!value || typeof value !== "object") return null;
  const { id, title, body } = value as Record<string, unknown>;
  if (typeof id !== "number" || !Number.isInteger(id) || id <= 0) return null;
  if (typeof title !== "string" || typeof body !== "string") return null;
  return { id, title, body };
}

// The list of an "alerts_unseen" reply; a reply of another shape keeps what was shown.
export function programAlertsOf(reply: unknown, previous: ProgramAlert[]): ProgramAlert[] {
  const list = reply && typeof reply === "object" ? (reply as { alerts?: unknown }).alerts : undefined;
  if (!Array.isArray(list)) return previous;
  return list.map(readProgramAlert).filter((a): a is ProgramAlert => a !== null);
}

// Adds an alert once, oldest first, keeping the newest the backend keeps.
export function withAlert(list: ProgramAlert[], alert: ProgramAlert, max = MAX_KEPT): ProgramAlert[] {
  if (list.some((a) => a.id === alert.id)) return list;
  const next = [...list, alert];
  return next.length > max ? next.slice(next.length - max) : next;
}

export function withoutAlert(list: ProgramAlert[], id: number): ProgramAlert[] {
  return list.filter((a) => a.id !== id);
}
