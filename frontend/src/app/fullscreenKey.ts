import { hasCommand } from "../bridge/available";
import { invoke } from "../bridge/index";

// F11 in the main window puts the window itself in full screen and back; a workspace
// window's F11 belongs to its tab group instead. Shift changes nothing, as in the
// workspace windows; with Ctrl, Alt or the system key it is not this key.
export function followFullscreenKey(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "F11" || e.ctrlKey || e.altKey || e.metaKey || e.repeat || !hasCommand("window_fullscreen_toggle")) return;
    e.preventDefault();
    invoke("window_fullscreen_toggle").catch(() => {});
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}
