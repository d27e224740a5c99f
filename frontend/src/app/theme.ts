import { announceTheme } from "../bridge/window";

const query = "(prefers-color-scheme: dark)";

// Follows the system's colour scheme: the style sheet switches by itself through the
// media query; the backend has to be told, at start and on every change.
export function followColourScheme(): () => void {
  const mq = window.matchMedia(query);
  const send = () => {
    announceTheme(mq.matches).catch(() => {});
  };
  send();
  mq.addEventListener("change", send);
  return () => mq.removeEventListener("change", send);
}
