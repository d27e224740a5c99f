import type { ReactNode } from "react";

// A place for things that take turns (a button, the tick that replaces it for a moment,
// nothing at all): every one is laid out in the same cell and only the one shown is seen,
// so the place is always as wide and as tall as the largest and nothing beside it moves
// when they change. The others can be neither seen, clicked, focused nor read out.
export function KeptPlace({ shown, children, className }: { shown: number | null; children: ReactNode[]; className?: string }) {
  return (
    <span className={className ? `kept-place ${className}` : "kept-place"}>
      {children.map((c, i) =>
        i === shown ? (
          <span key={i} className="kept-place-item">
            {c}
          </span>
        ) : (
          <span key={i} className="kept-place-item kept-place-idle" aria-hidden="true" inert>
            {c}
          </span>
        ),
      )}
    </span>
  );
}
