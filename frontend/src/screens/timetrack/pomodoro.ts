// The pomodoro's clock as the widgets show it, worked out from the backend's record.

export interface Pomodoro {
  focusMin: number;
  breakMin: number;
  reps: number;
  running: boolean;
  paused: boolean;
  phase: string;
  currentRep: number;
  endsAtMs: number | null;
  remainingSec: number;
  breakPrompt: string;
}

export function readPomodoro(raw: unknown): Pomodoro | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  const int = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return {
    focusMin: int(o.focusMin, 20),
    breakMin: int(o.breakMin, 5),
    reps: int(o.reps, 3),
    running: o.running === true,
    paused: o.paused === true,
    phase: o.phase === "break" ? "break" : "focus",
    currentRep: int(o.currentRep, 1),
    endsAtMs: typeof o.endsAtMs === "number" && Number.isFinite(o.endsAtMs) ? o.endsAtMs : null,
    remainingSec: int(o.remainingSec, 1200),
    breakPrompt: typeof o.breakPrompt === "string" ? o.breakPrompt : "",
  };
}

export function remainingSeconds(p: Pomodoro | null, nowMs: number): number {
  if (!p) return 0;
  if (p.paused || p.endsAtMs === null) return Math.max(0, p.remainingSec);
  return Math.max(0, Math.ceil((p.endsAtMs - nowMs) / 1000));
}

export function totalSeconds(p: Pomodoro | null): number {
  if (!p) return 1;
  return (p.phase === "focus" ? p.focusMin : p.breakMin) * 60;
}

export function progressOf(remaining: number, total: number): number {
  return total > 0 ? 1 - remaining / total : 0;
}

export function clockText(remaining: number): string {
  const s = Math.max(0, Math.floor(remaining));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The whole run in minutes: focus × stints plus the breaks between them.
export function runTotalText(focus: number, brk: number, stints: number): string {
  const m = focus * stints + brk * Math.max(0, stints - 1);
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m total` : `${m}m total`;
}

export interface Stepper {
  key: "focusMin" | "breakMin" | "reps";
  label: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  initial: number;
  shown(n: number): string;
}

export const STEPPERS: readonly Stepper[] = [
  { key: "focusMin", label: "Focus time", hint: "Heads-down stretch", min: 5, max: 90, step: 5, initial: 20, shown: (n) => `${n} min` },
  { key: "breakMin", label: "Break time", hint: "Between each session", min: 5, max: 30, step: 5, initial: 5, shown: (n) => `${n} min` },
  { key: "reps", label: "Stints", hint: "Focus sessions in a row", min: 1, max: 8, step: 1, initial: 3, shown: (n) => `x ${n}` },
];

export const step = (s: Stepper, value: number, dir: 1 | -1): number => Math.min(s.max, Math.max(s.min, value + dir * s.step));

export function pillColours(p: Pomodoro): { background: string; color: string } {
  if (p.paused) return { background: "#c9c6d6", color: "#2e2c40" };
  if (p.phase === "break") return { background: "#5fd396", color: "#06301c" };
  return { background: "#f4a63a", color: "#2a1d04" };
}

export function phaseLabel(p: Pomodoro): string {
  return p.paused ? "PAUSED" : p.phase === "break" ? "BREAK" : "FOCUS SESSION";
}

export const promptText = (s: string): string => (s ? s[0].toUpperCase() + s.slice(1) : s);
