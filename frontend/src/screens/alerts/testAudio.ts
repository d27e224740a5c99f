// A recording stand-in for the engine's audio context: what each chime scheduled.
export interface Scheduled {
  frequency: number;
  type: string;
  start: number;
  stop: number;
  gain: Array<[string, number, number]>;
}

export function installRecordingAudio(opts: { state?: AudioContextState; currentTime?: number } = {}) {
  const scheduled: Scheduled[] = [];
  const made: RecordingContext[] = [];
  // The handlers told when a tone ends; end() runs them as the engine would.
  const enders: Array<() => void> = [];
  class RecordingContext {
    state: AudioContextState = opts.state ?? "running";
    currentTime = opts.currentTime ?? 10;
    destination = {};
    resumes = 0;
    suspends = 0;
    constructor() {
      made.push(this);
    }
    resume() {
      this.resumes += 1;
      this.state = "running";
      return Promise.resolve();
    }
    suspend() {
      this.suspends += 1;
      this.state = "suspended";
      return Promise.resolve();
    }
    createOscillator() {
      const rec: Scheduled = { frequency: 0, type: "", start: -1, stop: -1, gain: [] };
      const osc = {
        set type(t: string) {
          rec.type = t;
        },
        frequency: {
          set value(v: number) {
            rec.frequency = v;
          },
        },
        connect: (g: { rec?: Scheduled[] }) => {
          g.rec = [rec];
        },
        start: (t: number) => {
          rec.start = t;
          scheduled.push(rec);
        },
        stop: (t: number) => {
          rec.stop = t;
        },
        set onended(f: () => void) {
          enders.push(f);
        },
      };
      return osc;
    }
    createGain() {
      const node: { rec?: Scheduled[]; gain: unknown; connect(): void } = {
        connect() {},
        gain: {
          setValueAtTime: (v: number, t: number) => node.rec?.[0].gain.push(["set", v, t]),
          exponentialRampToValueAtTime: (v: number, t: number) => node.rec?.[0].gain.push(["ramp", v, t]),
        },
      };
      return node;
    }
  }
  (window as unknown as { AudioContext?: unknown }).AudioContext = RecordingContext;
  const end = () => enders.splice(0).forEach((f) => f());
  return { scheduled, made, end };
}

export function removeAudio() {
  delete (window as unknown as { AudioContext?: unknown }).AudioContext;
  delete (window as unknown as { webkitAudioContext?: unknown }).webkitAudioContext;
}
