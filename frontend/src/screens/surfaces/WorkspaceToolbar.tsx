import { useEffect, useRef, useState, type MouseEvent } from "react";
import { hasCommand } from "../../bridge/available";
import { invoke } from "../../bridge/index";
import { heightToReport } from "./surface";
import { Name } from "../../ui/Name";

// A stand-in for the workspace window's toolbar until the real one lands: the workspace's
// name on a strip that moves the window, Home, and the window buttons. It reports its
// height so the backend lays the rail and the tab area out below it.
export function WorkspaceToolbar({ workspaceId }: { workspaceId: string }) {
  const [name, setName] = useState("");
  const strip = useRef<HTMLDivElement>(null);
  const label = "ws_" + workspaceId.replace(/-/g, "_");
  const win = { label };

  useEffect(() => {
    invoke<{ name: string }>("get_workspace", { id: workspaceId }).then((w) => setName(w.name), () => {});
  }, [workspaceId]);

  useEffect(() => {
    const el = strip.current;
    if (!el || !hasCommand("set_chrome_height")) return;
    let last: number | null = null;
    const report = () => {
      const h = heightToReport(el.getBoundingClientRect().height, last);
      if (h === null) return;
      last = h;
      invoke("set_chrome_height", { workspaceId, height: h }).catch(() => {});
    };
    const observer = new ResizeObserver(report);
    observer.observe(el);
    report();
    return () => observer.disconnect();
  }, [workspaceId]);

  const onDrag = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", win).catch(() => {});
    else invoke("plugin:window|start_dragging").catch(() => {});
  };

  return (
    <div className="ws-toolbar" ref={strip} data-testid="workspace-toolbar">
      {hasCommand("focus_home_window") && (
        <button type="button" className="winbtn" aria-label="Home" title="Home" onClick={() => invoke("focus_home_window").catch(() => {})}>
          ⌂
        </button>
      )}
      <div className="ws-toolbar-drag" onMouseDown={onDrag}>
        <Name className="ws-toolbar-name" text={name} />
      </div>
      <div className="titlebar-controls">
        <button type="button" className="winbtn" aria-label="Minimise" onClick={() => invoke("plugin:window|minimize", win).catch(() => {})}>
          –
        </button>
        <button type="button" className="winbtn" aria-label="Maximise" onClick={() => invoke("plugin:window|toggle_maximize", win).catch(() => {})}>
          □
        </button>
        <button type="button" className="winbtn winbtn-close" aria-label="Close" onClick={() => invoke("plugin:window|close", win).catch(() => {})}>
          ×
        </button>
      </div>
    </div>
  );
}

// A stand-in for the rail of pinned sites.
export function StickiesRail() {
  return <nav className="ws-rail" aria-label="Pinned sites" data-testid="workspace-rail" />;
}
