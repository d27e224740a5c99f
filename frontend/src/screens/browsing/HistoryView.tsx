// The history panel: one workspace's visits by day, with a search, a remove button per
// entry and "Clear all".
import { useEffect, useMemo, useRef, useState } from "react";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { DEFAULT_ACCENT } from "../../ui/palette";
import { useEscapeCloses } from "../../ui/panelWindow";
import { call, ok } from "../../model/browsing/backend";
import { chromeColour } from "../../model/browsing/colour";
import { Icons } from "../../ui/lineIcons";
import { SiteIcon } from "./SiteIcon";
import { groupByDay, hostOf, matchesSearch, siteName, siteOf } from "../../model/browsing/logic";
import "./browsing.css";
import { Name, plainName } from "../../ui/Name";

export interface HistoryEntry {
  id: string;
  url: string;
  title: string;
  visitedAt: number;
}

function readEntries(v: unknown): HistoryEntry[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is HistoryEntry =>
      !!e && typeof e === "object" && typeof e.id === "string" && typeof e.url === "string" &&
      typeof e.title === "string" && typeof e.visitedAt === "number",
  );
}

export function HistoryView({ workspaceId }: { workspaceId: string }) {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [search, setSearch] = useState("");
  const [colour, setColour] = useState(DEFAULT_ACCENT);
  const [confirming, setConfirming] = useState(false);
  useEscapeCloses();
  const searchRef = useRef<HTMLInputElement>(null);

  const load = () => void call<unknown>("list_history", { workspaceId }).then((v) => setEntries(readEntries(v)));
  useEffect(() => {
    void call<{ colour?: unknown }>("get_workspace", { id: workspaceId }).then((w) => {
      if (w && typeof w.colour === "string") setColour(chromeColour(w.colour));
    });
    load();
    searchRef.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);

  const shown = useMemo(() => entries.filter((e) => matchesSearch(e, search)), [entries, search]);
  const groups = useMemo(() => groupByDay(shown, Date.now()), [shown]);

  const remove = (id: string) => {
    setEntries((old) => old.filter((e) => e.id !== id));
    void ok("delete_history_entry", { id }).then((done) => done || load());
  };
  const clearAll = () => {
    setConfirming(false);
    setEntries([]);
    void ok("clear_history", { workspaceId }).then((done) => done || load());
  };
  const open = (url: string) => {
    void ok("create_tab", { workspaceId, url }).then(() => ok("focus_workspace_windows", { workspaceId }));
  };

  return (
    <main className="browsing-page" data-testid="history-view">
      <header className="browsing-header" style={{ background: colour }}>
        <span className="browsing-header-icon" aria-hidden="true">◷</span>
        <h1>History</h1>
        <label className="browsing-search">
          <span aria-hidden="true">⌕</span>
          <input
            ref={searchRef}
            value={search}
            placeholder="Search history"
            aria-label="Search history"
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
        <button
          type="button"
          className="browsing-header-button"
          title="Clear all history"
          disabled={entries.length === 0}
          onClick={() => setConfirming(true)}
        >
          Clear all
        </button>
      </header>
      <section className="browsing-body">
        {shown.length === 0 ? (
          <p className="browsing-empty">{entries.length === 0 ? "No history yet." : "No matches."}</p>
        ) : (
          groups.map((g, i) => (
            <section key={`${g.label}-${i}`} className="browsing-group">
              <h2>{g.label}</h2>
              {g.entries.map((e) => {
                const host = hostOf(e.url);
                const site = host === null ? e.url : siteOf(e.url);
                return (
                  <div key={e.id} className="browsing-row" data-testid="history-row">
                    <SiteIcon workspaceId={workspaceId} url={e.url} letterOf={site} size={20} />
                    <button type="button" className="browsing-row-main" title={plainName(e.url)} onClick={() => open(e.url)}>
                      <Name className="browsing-row-title" text={e.title || siteName(e.url)} />
                      <Name className="browsing-row-sub" text={site} />
                    </button>
                    <span className="browsing-row-time">
                      {new Date(e.visitedAt).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}
                    </span>
                    <button
                      type="button"
                      className="browsing-row-remove"
                      title="Remove from history"
                      aria-label="Remove from history"
                      onClick={() => remove(e.id)}
                    >
                      {Icons.close()}
                    </button>
                  </div>
                );
              })}
            </section>
          ))
        )}
      </section>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Clear all history?"
        confirmLabel="Clear all"
        confirmVariant="danger"
        onConfirm={clearAll}
      >
        <p>This clears your browsing history for this workspace. It can't be undone.</p>
      </ConfirmDialog>
    </main>
  );
}

export default HistoryView;
