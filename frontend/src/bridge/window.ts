// The main window's own controls. The main window draws its own title strip, so these
// stand in for the system's decorations.
import { invoke } from "./index";

const main = { label: "main" };

export const mainWindow = {
  minimize: () => invoke<null>("plugin:window|minimize", main),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize", main),
  // The double-click toggle the shell treats as a title-bar gesture.
  titleDoubleClick: () => invoke<null>("plugin:window|internal_toggle_maximize", main),
  close: () => invoke<null>("plugin:window|close", main),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized", main),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
};

// The backend paints native window grounds from this, so it must hear every change.
export function announceTheme(dark: boolean): Promise<unknown> {
  return invoke("plugin:event|emit", { event: "theme-changed", payload: dark });
}
