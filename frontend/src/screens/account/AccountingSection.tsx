import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { listen } from "../../bridge/index";
import { Button } from "../../ui/Button";
import {
  ACCOUNTING, ACCOUNTING_KEYS, ACCOUNTING_WAIT_MS, callbackBurst, connectedAsText, connectionsOf, offeredPackages, shownAccounting,
  waitForProvider, type Connection, type Provider, type Waiter,
} from "./broker";
import { brokerErrorText } from "../../model/session/errors";
import { canOpenPopup, closePopups, openPopup } from "./popup";
import { Dialog } from "../../ui/Dialog";
import { mappingPrefKey, nounsOf, raisedCountText, readStoredMapping } from "../../model/accounting/mapping";
import { MappingPanel } from "./MappingPanel";
import { plainName } from "../../ui/Name";

const ONE_PACKAGE = "One package connects per account - disconnect the other first.";

// Settings › Invoicing › Accounting: which package invoices go to.
export function AccountingSection({ be }: { be: Backend }) {
  const [offered, setOffered] = useState<Provider[] | null>(null);
  const [list, setList] = useState<Connection[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [dropping, setDropping] = useState(false);
  const [count, setCount] = useState<number | null>(null);
  const [firstTime, setFirstTime] = useState<string | null>(null);
  const waiter = useRef<Waiter | null>(null);
  const burst = useRef<Waiter | null>(null);

  const read = useCallback(async () => connectionsOf(await be.invoke<unknown>("broker_connections")).filter((c) => ACCOUNTING_KEYS.includes(c.provider)), [be]);
  const load = useCallback(async () => {
    try {
      setList(await read());
    } catch (e) {
      setError(brokerErrorText(e));
    }
  }, [read]);

  const stopWaiting = useCallback(() => {
    waiter.current?.stop();
    waiter.current = null;
    burst.current?.stop();
    burst.current = null;
    setWaiting(null);
  }, []);

  // A package just connected without a readable mapping asks for one at once.
  const checkMapping = useCallback(
    async (provider: string) => {
      let text: string | null = null;
      try {
        text = be.has("account_pref_get") ? await be.invoke<string | null>("account_pref_get", { key: mappingPrefKey(provider) }) : null;
      } catch {
        text = null;
      }
      if (!readStoredMapping(text)) setFirstTime(provider);
    },
    [be],
  );

  // A provider read active: the wait ends, the popup goes and the mapping is checked.
  const finished = useCallback(
    (provider: string) => {
      stopWaiting();
      void closePopups(be).catch(() => {});
      void checkMapping(provider);
    },
    [be, stopWaiting, checkMapping],
  );

  useEffect(() => {
    if (be.has("accounting_providers_enabled")) {
      be.invoke<unknown>("accounting_providers_enabled").then(
        (r) => setOffered(offeredPackages(r)),
        () => setOffered(offeredPackages(null)),
      );
    } else {
      setOffered(offeredPackages(null));
    }
    void load();
    let stop = () => {};
    try {
      stop = listen<unknown>("broker-callback-landed", (provider) => {
        if (typeof provider !== "string" || !ACCOUNTING_KEYS.includes(provider)) return;
        burst.current?.stop();
        burst.current = callbackBurst({ poll: read, provider, onList: setList, onActive: () => finished(provider) });
      });
    } catch {
      // no bridge to listen on
    }
    return () => {
      stop();
      waiter.current?.stop();
      burst.current?.stop();
    };
  }, [be, load, read, finished]);

  const connect = async (p: Provider) => {
    setOpening(p.key);
    setError(null);
    try {
      const reply = await be.invoke<{ url?: unknown }>("broker_start", { provider: p.key });
      await openPopup(be, String(reply?.url ?? ""), `Connect ${p.label}`, `${p.label}'s sign-in`, true);
    } catch (e) {
      setError(brokerErrorText(e));
      return;
    } finally {
      setOpening(null);
    }
    stopWaiting();
    setWaiting(p.key);
    waiter.current = waitForProvider({ poll: read, provider: p.key, onList: setList, onActive: () => finished(p.key), onGiveUp: () => setWaiting(null), limitMs: ACCOUNTING_WAIT_MS });
  };

  const shown = shownAccounting(list);
  const shownProvider = shown?.provider ?? null;
  // The count of invoices raised there, asked again whenever the list or the package changes.
  useEffect(() => {
    setCount(null);
    if (!shownProvider || !be.has("accounting_raised_count")) return;
    let live = true;
    be.invoke<unknown>("accounting_raised_count", { provider: shownProvider }).then(
      (n) => live && typeof n === "number" && setCount(n),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [be, shownProvider, list]);
  const canMap = be.has("accounting_options") && be.has("account_pref_get") && be.has("account_pref_set");
  const disconnect = async () => {
    if (!shown) return;
    setDropping(true);
    try {
      await be.invoke("broker_disconnect", { provider: shown.provider });
      setAsking(false);
      await load();
    } catch (e) {
      setError(brokerErrorText(e));
    } finally {
      setDropping(false);
    }
  };

  const labelOf = (key: string) => ACCOUNTING.find((p) => p.key === key)?.label ?? key;
  const locked = opening !== null || waiting !== null;
  // Connecting runs through the popup window; without it the buttons are left out.
  const canConnect = canOpenPopup(be);

  return (
    <div className="settings-section" data-testid="settings-accounting">
      <h3 className="card-title">Accounting</h3>
      <p className="muted" data-testid="accounting-intro">
        Raise your invoices directly into your accounting package. Once it is connected, the editor&apos;s &quot;Finalise Invoice&quot; sends the draft
        there. Once sent, the invoice is managed from the accounts package - you send it, chase it and mark it paid from there.
      </p>
      {offered !== null && offered.length === 0 && <p className="muted">Connecting an accounting package is being switched on for accounts shortly - nothing to do here yet.</p>}
      {(offered ?? []).map((p) => {
        const mine = shown?.provider === p.key ? shown : null;
        return (
          <div key={p.key} className="setting-row" data-testid={`accounting-${p.key}`}>
            <div className="conn-main">
              <div className="setting-label">{p.label}</div>
              {mine && (
                <div className="muted" data-testid="accounting-connected-as">
                  {plainName(connectedAsText(mine, raisedCountText(count)))}
                </div>
              )}
            </div>
            <div className="conn-actions">
              {mine ? (
                mine.status === "active" ? (
                  <span className="pill pill-ok">● Connected</span>
                ) : (
                  <>
                    <span className="pill pill-warn">Needs reconnecting</span>
                    {canConnect && (
                      <Button size="sm" disabled={locked} onClick={() => void connect(p)}>
                        {opening === p.key ? "Opening…" : "Reconnect"}
                      </Button>
                    )}
                  </>
                )
              ) : (
                canConnect && (
                <Button size="sm" disabled={locked || shown !== null} title={shown !== null ? ONE_PACKAGE : undefined} onClick={() => void connect(p)}>
                  {opening === p.key ? "Opening…" : "Connect"}
                </Button>
                )
              )}
              {mine && !asking && (
                <Button size="sm" variant="ghost" onClick={() => setAsking(true)}>
                  Disconnect
                </Button>
              )}
            </div>
          </div>
        );
      })}
      {asking && shown && (
        <div className="confirm-inline" role="group" aria-label="Disconnect">
          <p className="muted">Invoices already raised there are untouched.</p>
          <Button size="sm" variant="danger" disabled={dropping} onClick={() => void disconnect()}>
            {dropping ? "…" : "Disconnect"}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setAsking(false)}>
            Keep
          </Button>
        </div>
      )}
      {waiting !== null && (
        <div className="waiting-row" data-testid="accounting-waiting">
          <p className="muted">Finish signing in to {labelOf(waiting)} in the window that opened - this updates by itself.</p>
          <Button
            size="sm"
            onClick={() => {
              stopWaiting();
              void load();
            }}
          >
            Refresh
          </Button>
          <Button
            size="sm"
            variant="ghost"
            onClick={() => {
              stopWaiting();
              void closePopups(be).catch(() => {});
            }}
          >
            Cancel
          </Button>
        </div>
      )}
      {error !== null && (
        <p className="text-danger" role="alert">
          {error}
        </p>
      )}
      {canMap && shown && shown.status === "active" && ACCOUNTING_KEYS.includes(shown.provider) && (
        <MappingPanel be={be} provider={shown.provider} name={labelOf(shown.provider)} />
      )}
      {canMap && firstTime !== null && (
        <Dialog
          open
          onOpenChange={(o) => !o && setFirstTime(null)}
          title={`Connected to ${labelOf(firstTime)}.`}
          testId="accounting-first-time"
          footer={
            <Button variant="primary" onClick={() => setFirstTime(null)}>
              Done
            </Button>
          }
        >
          <p className="muted">{`Now tell Zorvane which ${labelOf(firstTime)} ${nounsOf(firstTime).plural} and which tax rates to use for each kind of invoice line. Invoices can't be raised in ${labelOf(firstTime)} until this is done. You can change it later under Settings > Invoicing > Accounting.`}</p>
          <MappingPanel be={be} provider={firstTime} name={labelOf(firstTime)} />
        </Dialog>
      )}
    </div>
  );
}
