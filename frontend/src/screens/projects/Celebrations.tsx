// Short bursts over the window when work is finished: confetti for a card reaching a
// finishing column, fireworks for a project marked completed.
import { useEffect, useMemo } from "react";

const COLOURS = ["#579bfc", "#a25ddc", "#fdab3d", "#e2445c", "#ff5ac4", "#12b76a", "#9cd326"];

function Burst({ kind, onDone, pieces }: { kind: "confetti" | "fireworks"; onDone(): void; pieces: number }) {
  useEffect(() => {
    const t = window.setTimeout(onDone, 1600);
    return () => window.clearTimeout(t);
  }, [onDone]);
  const bits = useMemo(
    () =>
      Array.from({ length: pieces }, (_, i) => ({
        left: kind === "confetti" ? (i * 37) % 100 : 30 + ((i * 13) % 40),
        delay: (i % 10) * 40,
        dx: ((i * 53) % 200) - 100,
        colour: COLOURS[i % COLOURS.length],
      })),
    [kind, pieces],
  );
  return (
    <div className={`burst burst-${kind}`} data-testid={kind} aria-hidden="true">
      {bits.map((b, i) => (
        <span
          key={i}
          style={{ left: `${b.left}%`, background: b.colour, animationDelay: `${b.delay}ms`, ["--dx" as string]: `${b.dx}px` }}
        />
      ))}
    </div>
  );
}

export const Confetti = ({ onDone }: { onDone(): void }) => <Burst kind="confetti" onDone={onDone} pieces={60} />;
export const Fireworks = ({ onDone }: { onDone(): void }) => <Burst kind="fireworks" onDone={onDone} pieces={40} />;
