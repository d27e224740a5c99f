// The toolbar's downloads button: a progress circle while files come in, a finished mark
// for a moment when the last one ends, then a dot until the panel is opened.
import { useEffect, useRef, useState } from "react";
import { everyWhileShown } from "../../ui/usePolled";
import { anchorOf } from "../../ui/anchor";
import { call, ok, on } from "../../model/browsing/backend";
import { readDownloads, type DownloadRecord } from "./DownloadsView";
import { combinedPercent } from "../../model/browsing/logic";

const RADIUS = 10;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

// "Downloading 2 files…"
export function downloadingTitle(count: number): string {
  return `Downloading ${count} file${count > 1 ? "s" : ""}…`;
}

export function DownloadsButton({ workspaceId, accent }: { workspaceId: string; accent: string }) {
  const [rows, setRows] = useState<DownloadRecord[]>([]);
  const [finished, setFinished] = useState(false);
  const [unseen, setUnseen] = useState(false);
  const running = useRef(0);
  const poll = useRef<(() => void) | null>(null);
  const finishedTimer = useRef<number | null>(null);

  useEffect(() => {
    let live = true;
    const load = async () => {
      const list = readDownloads(await call<unknown>("list_downloads", { workspaceId }));
      if (!live || !list) return;
      setRows(list);
      const now = list.filter((r) => r.state === "in_progress").length;
      if (running.current > 0 && now === 0) {
        setFinished(true);
        setUnseen(true);
        if (finishedTimer.current !== null) window.clearTimeout(finishedTimer.current);
        finishedTimer.current = window.setTimeout(() => setFinished(false), 2500);
      }
      running.current = now;
      if (now > 0 && poll.current === null) poll.current = everyWhileShown(() => void load(), 700);
      if (now === 0 && poll.current !== null) {
        poll.current();
        poll.current = null;
      }
    };
    void load();
    const stop = on<unknown>(`downloads-changed-${workspaceId}`, () => void load());
    return () => {
      live = false;
      stop();
      if (poll.current !== null) poll.current();
      if (finishedTimer.current !== null) window.clearTimeout(finishedTimer.current);
      poll.current = null;
    };
  }, [workspaceId]);

  if (rows.length === 0) return null;
  const active = rows.filter((r) => r.state === "in_progress");
  const percent = active.length > 0 ? combinedPercent(active) : null;
  const title = active.length > 0 ? downloadingTitle(active.length) : "Downloads";
  return (
    <button
      type="button"
      className="chrome-btn downloads-btn"
      title={title}
      aria-label={title}
      data-testid="downloads-button"
      onClick={(e) => {
        setUnseen(false);
        void ok("open_downloads", { workspaceId, anchor: anchorOf(e.currentTarget) });
      }}
    >
      <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
        {active.length > 0 ? (
          <g className={percent === null ? "downloads-spin" : undefined}>
            <circle cx="12" cy="12" r={RADIUS} fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2.5" />
            <circle
              cx="12"
              cy="12"
              r={RADIUS}
              fill="none"
              stroke={accent}
              strokeWidth="2.5"
              strokeLinecap="round"
              transform="rotate(-90 12 12)"
              strokeDasharray={`${((percent ?? 28) / 100) * CIRCUMFERENCE} ${CIRCUMFERENCE}`}
            />
          </g>
        ) : finished ? (
          <g>
            <circle cx="12" cy="12" r="10" fill={accent} />
            <path d="M7.5 12.5l3 3 6-6.5" fill="none" stroke="#fff" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
          </g>
        ) : (
          <path d="M12 4v11m-4.5-4.5L12 15l4.5-4.5M5 19h14" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
        )}
      </svg>
      {unseen && !finished && active.length === 0 && <span className="downloads-dot" style={{ background: accent }} />}
    </button>
  );
}
