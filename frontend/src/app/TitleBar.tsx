import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { invoke } from "../bridge/index";
import { mainWindow } from "../bridge/window";
import { OfflineMark } from "../ui/OfflineMark";
import { PomodoroDoneToast, PomodoroPill } from "./shellParts";

// The main window has no system decorations, so it draws its own strip: a region that
// moves the window, and the three window buttons. `actions` sit just before the buttons.
export function TitleBar({ actions }: { actions?: ReactNode } = {}) {
  const [maximized, setMaximized] = useState(false);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    const check = () => mainWindow.isMaximized().then(setMaximized, () => {});
    check();
    window.addEventListener("resize", check);
    invoke<string>("core_version").then(setVersion, (e) => setVersion(String(e)));
    return () => window.removeEventListener("resize", check);
  }, []);

  const onDragRegion = (e: MouseEvent) => {
    if (e.button !== 0) return;
    // A second press is the double click: the window's own title-bar toggle, not a move.
    if (e.detail === 2) mainWindow.titleDoubleClick().catch(() => {});
    else mainWindow.startDragging().catch(() => {});
  };

  return (
    <header className="titlebar">
      <div className="titlebar-drag" onMouseDown={onDragRegion} data-testid="drag-region">
        <img src="/assets/logo.svg" alt="" width={18} height={18} draggable={false} />
        <span className="titlebar-name">Zorvane</span>
        <span className="titlebar-version" data-testid="version">
          {version ?? "…"}
        </span>
      </div>
      <OfflineMark />
      {actions && <div className="titlebar-actions">{actions}</div>}
      <PomodoroPill />
      <PomodoroDoneToast />
      <div className="titlebar-controls">
        <button type="button" className="winbtn" aria-label="Minimise" title="Minimise" onClick={() => mainWindow.minimize().catch(() => {})}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M1 5h8" stroke="currentColor" strokeWidth="1.2" />
          </svg>
        </button>
        <button
          type="button"
          className="winbtn"
          aria-label={maximized ? "Restore" : "Maximise"}
          title={maximized ? "Restore" : "Maximise"}
          onClick={() =>
            mainWindow
              .toggleMaximize()
              .then(() => mainWindow.isMaximized())
              .then(setMaximized, () => {})
          }
        >
          {maximized ? (
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M2.5 3.5h4v4h-4zM3.5 3.5V2.5h4v4h-1" fill="none" stroke="currentColor" strokeWidth="1.1" />
            </svg>
          ) : (
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <rect x="1.5" y="1.5" width="7" height="7" fill="none" stroke="currentColor" strokeWidth="1.1" />
            </svg>
          )}
        </button>
        <button type="button" className="winbtn winbtn-close" aria-label="Close" title="Close" onClick={() => mainWindow.close().catch(() => {})}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" strokeWidth="1.2" />
          </svg>
        </button>
      </div>
    </header>
  );
}
