// The downloads panel: one workspace's downloads, newest first, polled while open and shown.
import { useEffect, useState } from "react";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { DEFAULT_ACCENT } from "../../ui/palette";
import { everyWhileShown, keepIfSame } from "../../ui/usePolled";
import { useEscapeCloses } from "../../ui/panelWindow";
import { call, ok } from "../../model/browsing/backend";
import { chromeColour } from "../../model/browsing/colour";
import { Icons } from "../../ui/lineIcons";
import { formatBytes, percentOf, siteOf } from "../../model/browsing/logic";
import "./browsing.css";
import { Name, plainName } from "../../ui/Name";

export interface DownloadRecord {
  id: string;
  url: string;
  filename: string;
  path: string;
  totalBytes: number;
  receivedBytes: number;
  state: string;
  startedAt: number;
}

export function readDownloads(v: unknown): DownloadRecord[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter(
    (r): r is DownloadRecord =>
      !!r && typeof r === "object" && typeof r.id === "string" && typeof r.url === "string" &&
      typeof r.filename === "string" && typeof r.path === "string" && typeof r.totalBytes === "number" &&
      typeof r.receivedBytes === "number" && typeof r.state === "string" && typeof r.startedAt === "number",
  );
}

// The line under a row's name.
export function downloadDetail(r: DownloadRecord): string {
  const site = siteOf(r.url);
  if (r.state === "in_progress") {
    const size = r.totalBytes > 0 ? `${formatBytes(r.receivedBytes)} of ${formatBytes(r.totalBytes)}` : formatBytes(r.receivedBytes);
    return `${size} · ${site}`;
  }
  if (r.state === "interrupted") return "Failed";
  return `${formatBytes(r.receivedBytes)} · ${site}`;
}

// The folder a row's file is in ("" when it has none to show: no path, or a failed row,
// whose partial file was removed).
export function downloadFolder(r: DownloadRecord): string {
  if (r.state === "interrupted" || !r.path) return "";
  const cut = r.path.lastIndexOf("/");
  if (cut < 0) return "";
  return cut === 0 ? "/" : r.path.slice(0, cut);
}

export function DownloadsView({ workspaceId }: { workspaceId: string }) {
  const [rows, setRows] = useState<DownloadRecord[]>([]);
  const [colour, setColour] = useState(DEFAULT_ACCENT);
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  useEscapeCloses();

  const load = () =>
    void call<unknown>("list_downloads", { workspaceId }).then((v) => {
      const list = readDownloads(v);
      if (list) setRows((prev) => keepIfSame(prev, list));
    });
  useEffect(() => {
    void call<{ colour?: unknown }>("get_workspace", { id: workspaceId }).then((w) => {
      if (w && typeof w.colour === "string") setColour(chromeColour(w.colour));
    });
    load();
    return everyWhileShown(load, 700);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);

  const lost = (id: string) => setMissing((old) => new Set(old).add(id));
  const remove = (id: string) => {
    setRows((old) => old.filter((r) => r.id !== id));
    void ok("delete_download", { id }).then((done) => done || load());
  };
  const clearAll = () => {
    setConfirming(false);
    setRows([]);
    void ok("clear_downloads", { workspaceId }).then((done) => done || load());
  };

  return (
    <main className="browsing-page" data-testid="downloads-view">
      <header className="browsing-header" style={{ background: colour }}>
        <span className="browsing-header-icon" aria-hidden="true">⤓</span>
        <h1>Downloads</h1>
        <span className="browsing-header-gap" />
        <button
          type="button"
          className="browsing-header-button"
          title="Clear the list"
          disabled={rows.length === 0}
          onClick={() => setConfirming(true)}
        >
          Clear all
        </button>
      </header>
      <section className="browsing-body">
        {rows.length === 0 ? (
          <div className="browsing-empty">
            <div className="browsing-empty-icon" aria-hidden="true">⤓</div>
            <p>No downloads yet.</p>
            <p className="browsing-empty-sub">Files you download in this workspace will show up here.</p>
          </div>
        ) : (
          rows.map((r) => {
            const percent = r.state === "in_progress" ? (percentOf(r.receivedBytes, r.totalBytes) ?? 40) : null;
            return (
              <div key={r.id} className="browsing-row" data-testid="download-row" data-state={r.state}>
                <span className="download-mark" aria-hidden="true">{r.state === "completed" ? "✓" : "⤓"}</span>
                <div className="browsing-row-main">
                  <Name className="browsing-row-title" text={r.filename} title={r.filename} />
                  {percent !== null && (
                    <span className="download-bar" role="progressbar" aria-valuenow={percent}>
                      <span style={{ width: `${percent}%`, background: colour }} />
                    </span>
                  )}
                  <span className={r.state === "interrupted" ? "browsing-row-sub download-failed" : "browsing-row-sub"}>
                    {plainName(downloadDetail(r))}
                  </span>
                  {downloadFolder(r) && (
                    <span className="browsing-row-sub download-folder" title={plainName(r.path)} data-testid="download-folder">
                      {Icons.folder()}
                      <Name text={downloadFolder(r)} />
                    </span>
                  )}
                </div>
                {r.state === "completed" &&
                  (missing.has(r.id) ? (
                    <span className="browsing-row-sub">File moved or deleted</span>
                  ) : (
                    <>
                      <button
                        type="button"
                        className="browsing-row-action"
                        title="Open file"
                        onClick={() => void ok("open_download", { path: r.path }).then((done) => done || lost(r.id))}
                      >
                        Open
                      </button>
                      <button
                        type="button"
                        className="browsing-row-remove browsing-row-reveal"
                        title="Show in folder"
                        onClick={() => void ok("reveal_download", { path: r.path }).then((done) => done || lost(r.id))}
                      >
                        {Icons.folder()}
                        <span>Show in folder</span>
                      </button>
                    </>
                  ))}
                <button
                  type="button"
                  className="browsing-row-remove"
                  title="Remove from list"
                  aria-label="Remove from list"
                  onClick={() => remove(r.id)}
                >
                  {Icons.close()}
                </button>
              </div>
            );
          })
        )}
      </section>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Clear the download list?"
        confirmLabel="Clear all"
        confirmVariant="danger"
        onConfirm={clearAll}
      >
        <p>This removes the entries from this workspace's list. The downloaded files are kept on disk.</p>
      </ConfirmDialog>
    </main>
  );
}

export default DownloadsView;
