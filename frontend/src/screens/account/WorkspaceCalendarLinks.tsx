// Settings › Calendar connections, first block: every workspace with a Google or Outlook
// calendar attached, its state, and the way back to it.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { connectionBadge, providerLabel, type ExtcalConnection } from "../../model/extcal/extcal";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Name, plainName } from "../../ui/Name";

export function WorkspaceCalendarLinks({ be, now = () => Date.now() / 1000 }: { be: Backend; now?: () => number }) {
  const [rows, setRows] = useState<ExtcalConnection[] | null>(null);
  const [asking, setAsking] = useState<ExtcalConnection | null>(null);
  const [busy, setBusy] = useState(false);
  const [syncing, setSyncing] = useState<string | null>(null);
  const [line, setLine] = useState<string | null>(null);

  const load = useCallback(async () => {
    setRows(await be.invoke<ExtcalConnection[]>("extcal_connections_all").catch(() => []));
  }, [be]);
  useEffect(() => {
    void load();
  }, [load]);

  const disconnect = async () => {
    if (!asking) return;
    setBusy(true);
    await be.invoke("extcal_disconnect", { workspaceId: asking.workspaceId }).catch(() => null);
    setBusy(false);
    setAsking(null);
    await load();
  };
  const syncNow = async (r: ExtcalConnection) => {
    setSyncing(r.workspaceId);
    try {
      const n = await be.invoke<number>("extcal_sync_now", { workspaceId: r.workspaceId });
      setLine(`${r.workspaceName}: ${n} change${n === 1 ? "" : "s"} pulled.`);
    } catch (e) {
      setLine(stripErrorPrefix(asText(e)));
    }
    setSyncing(null);
    await load();
  };

  return (
    <div className="settings-section" data-testid="extcal-links">
      <h3>Calendar connections</h3>
      <p className="muted">Every Workspace with a Google or Outlook calendar attached, and whether it's still healthy.</p>
      {rows === null && <p className="muted">Reading your Workspaces...</p>}
      {rows !== null && rows.length === 0 && (
        <p className="muted">No calendars connected yet. Open a Workspace's Calendar and click the clock icon to connect one.</p>
      )}
      {rows !== null && rows.length > 0 && (
        <ul className="extcal-links">
          {rows.map((r) => {
            const badge = connectionBadge(r, now());
            return (
              <li key={r.workspaceId} data-testid="extcal-link-row">
                <div>
                  <strong>
                    <Name text={r.workspaceName} />
                  </strong>
                  <div>
                    {providerLabel(r.provider)}
                    {r.calendarName ? ` · ${plainName(r.calendarName)}` : ""}
                  </div>
                  {r.accountEmail && (
                    <div className="muted">
                      <Name text={r.accountEmail} />
                    </div>
                  )}
                  {badge.detail && <div className="extcal-state-why">{plainName(badge.detail)}</div>}
                </div>
                <span className={`extcal-state tone-${badge.tone}`}>{badge.text}</span>
                {r.status === "connected" && be.has("extcal_sync_now") && (
                  <Button size="sm" disabled={syncing !== null} onClick={() => void syncNow(r)}>
                    {syncing === r.workspaceId ? "Syncing..." : "Sync now"}
                  </Button>
                )}
                <Button
                  size="sm"
                  title={r.status === "needs_reauth" ? "Open the Workspace's calendar to reconnect (clock icon)" : "Open this Workspace"}
                  onClick={() => void be.invoke("open_workspace", { id: r.workspaceId }).catch(() => {})}
                >
                  Open
                </Button>
                <Button size="sm" variant="ghost" title="Disconnect this calendar" aria-label="Disconnect this calendar" onClick={() => setAsking(r)}>
                  ×
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      {line && <p role="status">{plainName(line)}</p>}
      <p className="muted">
        To connect a calendar: open a Workspace's <strong>Calendar</strong> and click the <strong>clock icon</strong>. One calendar per Workspace, so each
        client's diary stays its own.
      </p>
      <ConfirmDialog
        open={asking !== null}
        onOpenChange={(o) => !o && setAsking(null)}
        title="Disconnect this calendar"
        confirmLabel="Disconnect"
        busyLabel="Disconnecting..."
        busy={busy}
        confirmVariant="danger"
        onConfirm={() => void disconnect()}
      >
        {plainName(asking?.workspaceName ?? "")}
      </ConfirmDialog>
    </div>
  );
}
