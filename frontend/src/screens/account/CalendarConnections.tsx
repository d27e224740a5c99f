import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { CALENDAR_WAIT_MS, CALENDARS, connectionsOf, probeText, waitForProvider, type Connection, type Provider, type Waiter } from "./broker";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { canOpenPopup, closePopups, openPopup } from "./popup";
import { plainName } from "../../ui/Name";

type Line = { text: string; tone: "ok" | "bad" | "plain" } | null;
const bad = (e: unknown): Line => ({ text: stripErrorPrefix(asText(e)), tone: "bad" });

// Settings › Calendar connections: the account's server-side calendars that the bookings
// site reads and writes.
export function CalendarConnections({ be }: { be: Backend }) {
  const [list, setList] = useState<Connection[]>([]);
  const [line, setLine] = useState<Line>(null);
  const [waiting, setWaiting] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [dropping, setDropping] = useState<string | null>(null);
  const waiter = useRef<Waiter | null>(null);

  const load = useCallback(async () => {
    try {
      setList(connectionsOf(await be.invoke<unknown>("broker_connections")));
    } catch (e) {
      setLine(bad(e));
    }
  }, [be]);

  useEffect(() => {
    void load();
    return () => waiter.current?.stop();
  }, [load]);

  const stopWaiting = () => {
    waiter.current?.stop();
    waiter.current = null;
    setWaiting(null);
  };

  const connect = async (p: Provider) => {
    setOpening(p.key);
    setLine(null);
    try {
      const reply = await be.invoke<{ url?: unknown }>("broker_start", { provider: p.key });
      await openPopup(be, String(reply?.url ?? ""), `Connect ${p.label}`, `${p.label}'s sign-in`, true);
    } catch (e) {
      setLine(bad(e));
      return;
    } finally {
      setOpening(null);
    }
    stopWaiting();
    setWaiting(p.key);
    waiter.current = waitForProvider({
      poll: async () => connectionsOf(await be.invoke<unknown>("broker_connections")),
      provider: p.key,
      onList: setList,
      onActive: () => {
        setWaiting(null);
        void closePopups(be).catch(() => {});
      },
      onGiveUp: () => setWaiting(null),
      limitMs: CALENDAR_WAIT_MS,
    });
  };

  const refresh = () => {
    stopWaiting();
    void closePopups(be).catch(() => {});
    void load();
  };

  const probe = async (p: Provider) => {
    setLine({ text: "...", tone: "plain" });
    try {
      const r = await be.invoke<{ busyNext24h?: unknown }>("broker_probe", { provider: p.key });
      setLine({ text: probeText(p.label, Number(r?.busyNext24h ?? 0)), tone: "ok" });
    } catch (e) {
      setLine(bad(e));
    }
  };

  const disconnect = async (p: Provider) => {
    setDropping(p.key);
    try {
      await be.invoke("broker_disconnect", { provider: p.key });
      await load();
    } catch (e) {
      setLine(bad(e));
    } finally {
      setDropping(null);
    }
  };

  return (
    <div className="settings-section" data-testid="settings-calendar">
      <h3 className="card-title">Server connections - Zorvane Bookings</h3>
      <p className="muted">
        Lets Zorvane check your availability and write booked meetings into your calendar even when the app is closed. Separate from the Workspace connections
        above, which live on this device.
      </p>
      {CALENDARS.map((p) => {
        const rec = list.find((c) => c.provider === p.key);
        return (
          <div key={p.key} className="setting-row" data-testid={`calendar-${p.key}`}>
            <div className="conn-main">
              <div className="setting-label">{p.label}</div>
              {waiting === p.key ? (
                <div className="muted">Finish signing in to {p.label} in the window that opened - this updates by itself.</div>
              ) : rec ? (
                <div className="muted">
                  <span className={rec.status === "active" ? "pill pill-ok" : "pill pill-warn"}>{rec.status === "active" ? "Connected" : "Needs attention"}</span>{" "}
                  {plainName(String(rec.providerEmail ?? ""))}
                  {rec.status !== "active" && rec.lastError ? ` - ${plainName(String(rec.lastError))}` : ""}
                </div>
              ) : (
                <div className="muted">Not connected</div>
              )}
            </div>
            <div className="conn-actions">
              {waiting === p.key ? (
                <Button size="sm" onClick={refresh}>
                  Refresh
                </Button>
              ) : rec ? (
                <>
                  <Button size="sm" title="Ask the server to check this calendar's next 24 hours" onClick={() => void probe(p)}>
                    Test
                  </Button>
                  <Button size="sm" disabled={dropping === p.key} onClick={() => void disconnect(p)}>
                    {dropping === p.key ? "..." : "Disconnect"}
                  </Button>
                </>
              ) : (
                canOpenPopup(be) && (
                  <Button size="sm" disabled={opening !== null} onClick={() => void connect(p)}>
                    {opening === p.key ? "Opening..." : "Connect"}
                  </Button>
                )
              )}
            </div>
          </div>
        );
      })}
      {line && (
        <p className={line.tone === "ok" ? "text-ok" : line.tone === "bad" ? "text-danger" : "muted"} data-testid="calendar-line">
          {plainName(line.text)}
        </p>
      )}
    </div>
  );
}
