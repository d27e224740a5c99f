// Small line icons of the chrome, drawn in the current text colour.
import type { ReactNode } from "react";

function Svg({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
      {children}
    </svg>
  );
}

export const Icons = {
  back: () => <Svg><path d="M10 3L5 8l5 5" /></Svg>,
  forward: () => <Svg><path d="M6 3l5 5-5 5" /></Svg>,
  reload: () => <Svg><path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5v3h-3" /></Svg>,
  stop: () => <Svg><path d="M4 4l8 8M12 4l-8 8" /></Svg>,
  home: () => <Svg><path d="M2.5 7.5L8 3l5.5 4.5M4 6.5V13h8V6.5" /></Svg>,
  plus: () => <Svg><path d="M8 3v10M3 8h10" /></Svg>,
  close: () => <Svg size={12}><path d="M4 4l8 8M12 4l-8 8" /></Svg>,
  warning: () => <Svg><path d="M8 2l6.5 11.5h-13z" /><path d="M8 6.5v3M8 11.6v.1" /></Svg>,
  muted: () => <Svg><path d="M2.5 6h2.5l3.5-3v10l-3.5-3H2.5zM11 6l3 4M14 6l-3 4" /></Svg>,
  speaker: () => <Svg><path d="M2.5 6h2.5l3.5-3v10l-3.5-3H2.5zM11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.8a6 6 0 0 1 0 8.4" /></Svg>,
  star: () => <Svg><path d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" fill="currentColor" /></Svg>,
  eyeOff: () => <Svg><path d="M2 8s2.2-4 6-4 6 4 6 4-2.2 4-6 4-6-4-6-4zM3 13L13 3" /><circle cx="8" cy="8" r="1.8" /></Svg>,
  globe: () => <Svg><circle cx="8" cy="8" r="5.5" /><path d="M2.5 8h11M8 2.5c2 2 2 9 0 11M8 2.5c-2 2-2 9 0 11" /></Svg>,
  camera: () => <Svg><rect x="1.5" y="4.5" width="9" height="7" rx="1.5" /><path d="M10.5 7l4-2v6l-4-2" /></Svg>,
  mic: () => <Svg><rect x="6" y="2" width="4" height="7.5" rx="2" /><path d="M3.5 8a4.5 4.5 0 0 0 9 0M8 12.5V14" /></Svg>,
  mapPin: () => <Svg><path d="M8 14s4.5-4.3 4.5-7.5a4.5 4.5 0 0 0-9 0C3.5 9.7 8 14 8 14z" /><circle cx="8" cy="6.5" r="1.5" /></Svg>,
  bell: () => <Svg><path d="M4 11V7a4 4 0 0 1 8 0v4l1.5 1.5h-11zM6.5 13.5a1.5 1.5 0 0 0 3 0" /></Svg>,
  shield: () => <Svg><path d="M8 1.8l5 2v4c0 3-2.2 5.4-5 6.4-2.8-1-5-3.4-5-6.4v-4z" /></Svg>,
  dock: () => <Svg><rect x="2" y="3" width="12" height="10" rx="1.5" /><path d="M8 5.5v5M5.8 8.5L8 10.7l2.2-2.2" /></Svg>,
  up: () => <Svg><path d="M4 10l4-4 4 4" /></Svg>,
  down: () => <Svg><path d="M4 6l4 4 4-4" /></Svg>,
  folder: () => <Svg><path d="M2 4.5h4l1.5 1.5H14v6.5H2z" /></Svg>,
  minimise: () => <Svg size={12}><path d="M3 8h10" /></Svg>,
  maximise: () => <Svg size={12}><rect x="3.5" y="3.5" width="9" height="9" /></Svg>,
  mark: () => (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><path d="M3 3h10L3 13h10" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" /></svg>
  ),
};
