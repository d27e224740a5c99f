// The burst that greets a won deal: confetti from the middle, two corner salvos and four
// rockets, frame by frame on a layer the pointer passes through.
import { useEffect, useRef } from "react";

const COLOURS = ["#ff3b6b", "#ffb400", "#2ee59d", "#3b82f6", "#a855f7", "#ff7a00", "#00d4ff", "#ffe14d"];

export interface Particle {
  kind: "confetti" | "spark" | "rocket";
  x: number;
  y: number;
  vx: number;
  vy: number;
  age: number;
  life: number;
  colour: string;
}

const GRAVITY = { confetti: 0.26, spark: 0.12, rocket: 0.18 } as const;
const DAMP = { confetti: 0.99, spark: 0.97, rocket: 1 } as const;
export const LAST_FRAME = 240;

/** One world of particles, advanced a frame at a time; `random` is injectable for tests. */
export function celebrationWorld(width: number, height: number, random: () => number = Math.random) {
  let parts: Particle[] = [];
  let frame = 0;
  const colour = () => COLOURS[Math.floor(random() * COLOURS.length)];
  const confetti = (n: number, x: number, y: number, spread: number, upward: number, side = 0) => {
    for (let i = 0; i < n; i++)
      parts.push({ kind: "confetti", x, y, vx: side + (random() - 0.5) * spread, vy: -upward * (0.5 + random()), age: 0, life: 170, colour: colour() });
  };
  const rocket = () =>
    parts.push({ kind: "rocket", x: width * (0.2 + 0.6 * random()), y: height + 10, vx: (random() - 0.5) * 2, vy: -(12 + random() * 4), age: 0, life: Infinity, colour: colour() });
  const step = (): boolean => {
    if (frame === 0) confetti(150, width / 2, height * 0.45, 16, 9);
    if (frame === 12) {
      confetti(70, 0, height, 6, 14, 6);
      confetti(70, width, height, 6, 14, -6);
    }
    if (frame === 6 || frame === 22 || frame === 40 || frame === 58) rocket();
    const next: Particle[] = [];
    for (const p of parts) {
      p.vy += GRAVITY[p.kind];
      p.vx *= DAMP[p.kind];
      p.x += p.vx;
      p.y += p.vy;
      p.age++;
      if (p.kind === "rocket" && -p.vy < 2.5) {
        for (let i = 0; i < 44; i++) {
          const a = (i / 44) * Math.PI * 2;
          const speed = 2 + random() * 3;
          next.push({ kind: "spark", x: p.x, y: p.y, vx: Math.cos(a) * speed, vy: Math.sin(a) * speed, age: 0, life: 60 + Math.floor(random() * 26), colour: p.colour });
        }
        continue;
      }
      if (p.age < p.life) next.push(p);
    }
    parts = next;
    frame++;
    return frame < LAST_FRAME && !(frame > 80 && parts.length === 0);
  };
  return { step, particles: () => parts, frame: () => frame };
}

export function Celebration({ onDone }: { onDone(): void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  // The burst plays once from its start: the board drawn again (a dialog opened or closed,
  // its regular reload) hands over a new callback, which must not start it over.
  const done = useRef(onDone);
  done.current = onDone;
  useEffect(() => {
    const onDone = () => done.current();
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx) {
      onDone();
      return;
    }
    c.width = window.innerWidth;
    c.height = window.innerHeight;
    const world = celebrationWorld(c.width, c.height);
    let raf = 0;
    const tick = () => {
      const more = world.step();
      ctx.clearRect(0, 0, c.width, c.height);
      for (const p of world.particles()) {
        ctx.globalAlpha = Number.isFinite(p.life) ? Math.max(0, 1 - p.age / p.life) : 1;
        ctx.fillStyle = p.colour;
        const size = p.kind === "confetti" ? 6 : p.kind === "spark" ? 3 : 4;
        ctx.fillRect(p.x, p.y, size, p.kind === "confetti" ? 3 : size);
      }
      if (more) raf = requestAnimationFrame(tick);
      else onDone();
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, []);
  return <canvas ref={canvas} className="celebration" aria-hidden data-testid="celebration" />;
}
