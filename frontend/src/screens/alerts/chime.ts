// The main window's one chime player. The backend never plays sound: it sends a chime's
// name and the window synthesises its tones with the engine's audio. Engines keep audio
// suspended until the user has pressed a key or the pointer, so the first such press only
// creates or resumes the context; chimes before it are silent.

export const CHIME_TONES: Readonly<Record<string, readonly number[]>> = {
  alert: [880, 1174],
  focus: [660, 880],
  break: [880, 660],
  complete: [660, 880, 1174],
};

// The tones of a chime; names outside the table play "alert".
export function tonesOf(name: unknown): readonly number[] {
  return typeof name === "string" && Object.hasOwn(CHIME_TONES, name) ? CHIME_TONES[name] : CHIME_TONES.alert;
}

export const TONE_GAP_S = 0.17;

type AudioCtor = new () => AudioContext;

let context: AudioContext | null = null;
// The resume asked for last, until it is through.
let resuming: Promise<void> | null = null;
// Chimes whose last tone has not ended yet.
let sounding = 0;
// Put to sleep by us: its state may still say "running" while the engine gets there.
let asleep = false;

function audioCtor(): AudioCtor | null {
  const w = window as unknown as { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

// The window's audio context, made on first need and resumed when found suspended; null
// when the engine offers none.
export function audioContext(): AudioContext | null {
  try {
    if (!context) {
      const Ctor = audioCtor();
      if (!Ctor) return null;
      context = new Ctor();
    }
    if (context.state === "suspended" || asleep) {
      asleep = false;
      const ctx = context;
      const r: Promise<void> = ctx.resume().then(
        () => {},
        () => {},
      );
      resuming = r;
      void r.then(() => {
        if (resuming === r) resuming = null;
      });
    }
    return context;
  } catch {
    return null;
  }
}

// A running context renders silence on the engine's audio threads for as long as it
// lives, so between chimes it sleeps; a page that has had its press may wake it later.
function sleepWhenQuiet(ctx: AudioContext): void {
  void Promise.resolve(resuming)
    .then(() => {
      if (sounding !== 0 || ctx.state !== "running" || asleep) return;
      asleep = true;
      return ctx.suspend();
    })
    .catch(() => {});
}

// Tests start each case with no context.
export function forgetAudioContext(): void {
  context = null;
  resuming = null;
  sounding = 0;
  asleep = false;
}

export function playChime(name: unknown): void {
  const ctx = audioContext();
  if (!ctx) return;
  try {
    const tones = tonesOf(name);
    sounding += 1;
    tones.forEach((frequency, i) => {
      const start = ctx.currentTime + i * TONE_GAP_S;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = frequency;
      osc.connect(gain);
      gain.connect(ctx.destination);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.075, start + 0.07);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.9);
      if (i === tones.length - 1)
        osc.onended = () => {
          sounding = Math.max(0, sounding - 1);
          sleepWhenQuiet(ctx);
        };
      osc.start(start);
      osc.stop(start + 0.95);
    });
  } catch {
    // a chime that cannot be scheduled stays silent
    sounding = Math.max(0, sounding - 1);
    sleepWhenQuiet(ctx);
  }
}

// Listens once for the first pointer press and the first key press; each only readies the
// audio, which then sleeps until a chime. Returns the function that stops listening.
export function unlockAudioOnFirstPress(target: Window = window): () => void {
  const onPress = () => {
    const ctx = audioContext();
    if (ctx) sleepWhenQuiet(ctx);
  };
  const opts = { once: true, capture: true } as const;
  target.addEventListener("pointerdown", onPress, opts);
  target.addEventListener("keydown", onPress, opts);
  return () => {
    target.removeEventListener("pointerdown", onPress, opts);
    target.removeEventListener("keydown", onPress, opts);
  };
}
