// The pomodoro in the windows: the pill beside the window buttons, its controls panel,
// the home header's start button and the toast when a run completes. Each follows the
// backend's "pomodoro" record and counts down on its own from `endsAtMs`.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { hasCommand } from "../../bridge/available";
import { bridgeAvailable, invoke, listen } from "../../bridge/index";
import { everyWhileShown } from "../../ui/usePolled";
import {
  STEPPERS,
  clockText,
  phaseLabel,
  pillColours,
  progressOf,
  promptText,
  readPomodoro,
  remainingSeconds,
  runTotalText,
  step,
  totalSeconds,
  type Pomodoro,
  type Stepper,
} from "./pomodoro";
import "./pomodoro.css";

const send = (name: string, args: Record<string, unknown> = {}) => {
  if (hasCommand(name) && bridgeAvailable()) invoke(name, args).catch(() => {});
};

function subscribe<T>(name: string, cb: (p: T) => void): () => void {
  if (!bridgeAvailable()) return () => {};
  try {
    return listen<T>(name, cb);
  } catch {
    return () => {};
  }
}

export function usePomodoro(onFirst?: (p: Pomodoro) => void) {
  const [pom, setPom] = useState<Pomodoro | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const first = useRef(onFirst);
  useEffect(() => {
    let seen = false;
    const take = (raw: unknown) => {
      const p = readPomodoro(raw);
      if (!p) return;
      if (!seen) {
        seen = true;
        first.current?.(p);
      }
      setNow(Date.now());
      setPom(p);
    };
    // An event is newer than an answer still on its way: one that comes after it would put the clock back.
    if (hasCommand("pomodoro_get") && bridgeAvailable()) invoke("pomodoro_get").then((r) => seen || take(r), () => {});
    return subscribe<unknown>("pomodoro", take);
  }, []);
  const ticking = !!pom?.running && !pom.paused;
  useEffect(() => {
    if (!ticking) return;
    return everyWhileShown(() => setNow(Date.now()), 250);
  }, [ticking, pom?.running, pom?.paused]);
  const remaining = remainingSeconds(pom, now);
  const total = totalSeconds(pom);
  return { pom, remaining, total, progress: progressOf(remaining, total) };
}

export function TomatoIcon({ size = 24, style }: { size?: number; style?: CSSProperties }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" style={style} className="pom-tomato">
      <ellipse cx="12" cy="13.7" rx="7.4" ry="6.8" fill="#e8483f" />
      <path d="M8.4 9q3.1 4.5 0 9.8" stroke="#c8382f" strokeWidth="1" opacity=".45" strokeLinecap="round" fill="none" />
      <path d="M15.6 9q-3.1 4.5 0 9.8" stroke="#c8382f" strokeWidth="1" opacity=".45" strokeLinecap="round" fill="none" />
      <ellipse cx="9.2" cy="11" rx="1.7" ry="1" fill="#fff" opacity=".32" transform="rotate(-25 9.2 11)" />
      <ellipse cx="12" cy="5.8" rx="1.55" ry="2.9" fill="#2f9e5f" />
      <ellipse cx="9.2" cy="6.6" rx="1.45" ry="2.5" fill="#2f9e5f" transform="rotate(-38 9.2 6.6)" />
      <ellipse cx="14.8" cy="6.6" rx="1.45" ry="2.5" fill="#2f9e5f" transform="rotate(38 14.8 6.6)" />
    </svg>
  );
}

export function PomodoroRing({ size, progress, phase }: { size: number; progress: number; phase: string }) {
  const r = size / 2 - 1.5;
  const c = 2 * Math.PI * r;
  const p = Math.min(1, Math.max(0, progress));
  // The tomato sits 6.5 pixels in; the pill's small ring scales that down to stay legible.
  const inset = Math.min(6.5, (size * 6.5) / 34);
  return (
    <span className="pom-ring" style={{ width: size, height: size }}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" strokeWidth="3" className="pom-ring-track" />
        <circle
          cx={size / 2}
          cy={size / 2}
          r={r}
          fill="none"
          strokeWidth="3"
          stroke={phase === "break" ? "#37b26b" : "#f4a63a"}
          strokeLinecap="round"
          strokeDasharray={c}
          strokeDashoffset={c * (1 - p)}
          transform={`rotate(-90 ${size / 2} ${size / 2})`}
        />
      </svg>
      <TomatoIcon size={Math.max(1, size - 2 * inset)} style={{ position: "absolute", left: inset, top: inset }} />
    </span>
  );
}

// `onOverlay` lets a toolbar strip make room for the open panel.
export function PomodoroPill({ onOverlay }: { onOverlay?: (open: boolean) => void } = {}) {
  const { pom, remaining, progress } = usePomodoro();
  const [open, setOpen] = useState(false);
  const shown = open && !!pom?.running;
  useEffect(() => {
    if (!pom?.running) setOpen(false);
  }, [pom?.running]);
  useEffect(() => onOverlay?.(shown), [shown, onOverlay]);
  if (!pom?.running) return null;
  const colours = pillColours(pom);
  return (
    <span className="pom-pill-wrap">
      <button type="button" className="pom-pill" style={colours} title="Pomodoro - click for controls" data-testid="pomodoro-pill" onClick={() => setOpen((o) => !o)}>
        <PomodoroRing size={16} progress={progress} phase={pom.phase} />
        <span className="pom-pill-clock">{clockText(remaining)}</span>
      </button>
      {open && <PomodoroControls pom={pom} remaining={remaining} progress={progress} onClose={() => setOpen(false)} />}
    </span>
  );
}

export function PomodoroControls({ pom, remaining, progress, onClose }: { pom: Pomodoro; remaining: number; progress: number; onClose(): void }) {
  if (!pom.running) return null;
  return (
    <>
      <div className="pom-layer" onMouseDown={onClose} />
      <div className="pom-panel pom-controls" role="dialog" aria-label="Pomodoro" data-testid="pomodoro-controls">
        <div className="pom-top">
          <PomodoroRing size={64} progress={progress} phase={pom.phase} />
          <div className="pom-big-clock">{clockText(remaining)}</div>
          <div className="pom-phase">{phaseLabel(pom)}</div>
          {!pom.paused && pom.phase === "break" && pom.breakPrompt && <div className="pom-prompt">{promptText(pom.breakPrompt)}</div>}
        </div>
        <div className="pom-dots" aria-hidden="true">
          {Array.from({ length: Math.max(0, pom.reps) }, (_, i) => {
            const k = i + 1;
            return <span key={k} className="pom-dot" style={{ background: k < pom.currentRep ? "#f4a63a" : "transparent", borderColor: k <= pom.currentRep ? "#f4a63a" : undefined }} />;
          })}
        </div>
        <div className="pom-session">Session {pom.currentRep} of {pom.reps}</div>
        <div className="pom-buttons">
          {pom.paused ? (
            <button type="button" onClick={() => send("pomodoro_resume")}><PlayIcon /><span>Resume</span></button>
          ) : (
            <button type="button" onClick={() => send("pomodoro_pause")}><PauseIcon /><span>Pause</span></button>
          )}
          <button type="button" onClick={() => send("pomodoro_skip")}><ArrowRightIcon /><span>Skip</span></button>
          <button
            type="button"
            className="pom-cancel"
            onClick={() => {
              onClose();
              send("pomodoro_end");
            }}
          >
            <XIcon /><span>Cancel</span>
          </button>
        </div>
      </div>
    </>
  );
}

export function PomodoroStartButton() {
  const [values, setValues] = useState<{ focusMin: number; breakMin: number; reps: number }>({ focusMin: 20, breakMin: 5, reps: 3 });
  // The stored values fill the steppers only until the user presses one: a slow first reading must not undo the presses.
  const pressed = useRef(false);
  const { pom, remaining, progress } = usePomodoro((p) => pressed.current || setValues({ focusMin: p.focusMin, breakMin: p.breakMin, reps: p.reps }));
  const [open, setOpen] = useState(false);
  const press = (s: Stepper, by: 1 | -1) => {
    pressed.current = true;
    setValues((v) => ({ ...v, [s.key]: step(s, v[s.key], by) }));
  };
  if (!hasCommand("pomodoro_start")) return null;
  const running = !!pom?.running;
  return (
    <span className="pom-start-wrap">
      <button type="button" className={"pom-start" + (running ? " is-running" : "")} title="Pomodoro focus timer" data-testid="pomodoro-start" onClick={() => setOpen((o) => !o)}>
        {running ? <PomodoroRing size={34} progress={progress} phase={pom!.phase} /> : <TomatoIcon size={26} />}
      </button>
      {open && running && <PomodoroControls pom={pom!} remaining={remaining} progress={progress} onClose={() => setOpen(false)} />}
      {open && !running && (
        <>
          <div className="pom-layer" onMouseDown={() => setOpen(false)} />
          <div className="pom-panel pom-start-panel" role="dialog" aria-label="Start a Pomodoro" data-testid="pomodoro-start-panel">
            <div className="pom-head">
              <span className="pom-head-icon"><TomatoIcon size={26} /></span>
              <div>
                <div className="pom-head-title">Start a Pomodoro</div>
                <div className="pom-head-sub">Focus, break, repeat - timed for you.</div>
              </div>
            </div>
            {STEPPERS.map((s) => (
              <div key={s.key} className="pom-stepper">
                <div>
                  <div className="pom-stepper-label">{s.label}</div>
                  <div className="pom-stepper-hint">{s.hint}</div>
                </div>
                <button type="button" aria-label={`${s.label} down`} disabled={values[s.key] <= s.min} onClick={() => press(s, -1)}><ArrowDownIcon /></button>
                <span className="pom-stepper-value">{s.shown(values[s.key])}</span>
                <button type="button" aria-label={`${s.label} up`} disabled={values[s.key] >= s.max} onClick={() => press(s, 1)}><ArrowUpIcon /></button>
              </div>
            ))}
            <div className="pom-footer">
              <span className="pom-total">{runTotalText(values.focusMin, values.breakMin, values.reps)}</span>
              <button type="button" className="btn btn-secondary btn-sm" onClick={() => setOpen(false)}>Close</button>
              <button
                type="button"
                className="pom-go"
                onClick={() => {
                  setOpen(false);
                  send("pomodoro_start", { ...values });
                }}
              >
                <PlayIcon /> Start
              </button>
            </div>
          </div>
        </>
      )}
    </span>
  );
}

export const DONE_TOAST_MS = 7000;

export function PomodoroDoneToast() {
  const [shown, setShown] = useState(0);
  useEffect(() => subscribe("pomodoro-complete", () => setShown((n) => n + 1)), []);
  useEffect(() => {
    if (shown === 0) return;
    const t = setTimeout(() => setShown(0), DONE_TOAST_MS);
    return () => clearTimeout(t);
  }, [shown]);
  if (shown === 0) return null;
  return (
    <div className="pom-toast" role="status" data-testid="pomodoro-toast">
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><path d="M3 8.5l3.2 3L13 4.5" fill="none" stroke="#7fd3a0" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" /></svg>
      All sessions done - nice work.
    </div>
  );
}

const icon = (d: string) => () => (
  <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path d={d} fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" /></svg>
);
const PlayIcon = icon("M5 3.5v9l7-4.5z");
const PauseIcon = icon("M5.5 3.5v9M10.5 3.5v9");
const ArrowRightIcon = icon("M3 8h10M9 4l4 4-4 4");
const ArrowUpIcon = icon("M8 13V3M4 7l4-4 4 4");
const ArrowDownIcon = icon("M8 3v10M4 9l4 4 4-4");
const XIcon = icon("M4 4l8 8M12 4l-8 8");
