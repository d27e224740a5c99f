// The extensions panel of a workspace ("extmgr_" window): every extension of the
// workspace with its pin, switch, popup, options and remove buttons, and the engine's
// notice while the engine runs none of them.
import { useCallback, useEffect, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { bridgeAvailable, invoke, listen } from "../../bridge/index";
import { useEscapeCloses } from "../../ui/panelWindow";
import { stripErrorPrefix } from "../../model/session/errors";
import "./extensions.css";
import { ExtensionIcon, ExtensionName } from "./ExtensionIcon";
import { NOT_RUNNING_NOTICE, readRows, showsNotice, type ExtensionInfo } from "../../model/extensions/extensions";
import { plainName } from "../../ui/Name";

export const STORE_HOME = "https://chromewebstore.google.com/";
export const ADDONS_HOME = "https://microsoftedge.microsoft.com/addons/Microsoft-Edge-Extensions-Home";

function text(e: unknown): string {
  return stripErrorPrefix(e instanceof Error ? e.message : String(e));
}

export default function ExtensionsPanel({ workspaceId }: { workspaceId: string }) {
  const ws = workspaceId;
  const [rows, setRows] = useState<ExtensionInfo[] | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  // Whether the engine runs this workspace's extensions; null until it has said.
  const [engineRuns, setEngineRuns] = useState<boolean | null>(null);

  const load = useCallback(async () => {
    try {
      setRows(readRows(await invoke<unknown>("list_extensions", { workspaceId: ws })));
    } catch (e) {
      setRows([]);
      setBanner(text(e));
    }
  }, [ws]);

  useEffect(() => {
    if (!bridgeAvailable()) return;
    void invoke("dedupe_extensions", { workspaceId: ws }).catch(() => {}).finally(() => void load());
    if (hasCommand("extensions_run_here"))
      void invoke<unknown>("extensions_run_here", { workspaceId: ws }).then((v) => setEngineRuns(v === true), () => {});
    const stops = [
      listen<unknown>(`extension-installed-${ws}`, () => {
        setBanner(null);
        void load();
      }),
      listen<unknown>(`extension-install-error-${ws}`, (p) => setBanner(`Install failed: ${String(p)}`)),
    ];
    return () => stops.forEach((s) => s());
  }, [ws, load]);

  const act = async (id: string, name: string, args: Record<string, unknown>) => {
    setBusy(id);
    try {
      await invoke(name, { workspaceId: ws, extensionId: id, ...args });
      await load();
    } catch (e) {
      setBanner(text(e));
    } finally {
      setBusy(null);
    }
  };
  const close = () => void invoke("close_extensions_panel", { workspaceId: ws }).catch(() => {});
  useEscapeCloses(close);
  const openStore = async (url: string) => {
    try {
      await invoke("create_tab", { workspaceId: ws, url });
    } catch (e) {
      setBanner(text(e));
      return;
    }
    close();
  };

  const list = rows ?? [];
  const notice = engineRuns === false || showsNotice(list);
  return (
    <main className="ext-panel" data-testid="extensions-panel">
      <header className="ext-header">
        <h1>Extensions</h1>
        {hasCommand("create_tab") && (
          <>
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => void openStore(STORE_HOME)}>Chrome Web Store</button>
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => void openStore(ADDONS_HOME)}>Explore the Add-ons Store</button>
          </>
        )}
        <button type="button" className="icon-btn" aria-label="Close" title="Close" onClick={close}>×</button>
      </header>
      {notice && <div className="ext-banner" data-testid="extensions-notice">{NOT_RUNNING_NOTICE}</div>}
      {banner && (
        <div className="ext-banner is-error" role="alert">
          <span>{plainName(banner)}</span>
          <button type="button" className="btn btn-ghost btn-sm" aria-label="Dismiss" onClick={() => setBanner(null)}>Dismiss</button>
        </div>
      )}
      {rows !== null && list.length === 0 && (
        <div className="ext-empty">
          <p>No extensions installed in this workspace yet.</p>
          <p>Open the Chrome Web Store and click “Add to Chrome” on any extension — it installs straight into this workspace.</p>
        </div>
      )}
      <ul className="ext-rows">
        {list.map((r) => (
          <li key={r.id} className="ext-row" data-testid="extension-row">
            <ExtensionIcon name={r.name} iconUrl={r.iconUrl} size={28} />
            <div className="ext-row-text">
              <ExtensionName name={r.name} />
              <span className="ext-state">{!r.running ? "Not running" : r.enabled ? "Enabled" : "Disabled"}</span>
            </div>
            <button type="button" className="btn btn-ghost btn-sm" disabled={busy === r.id} title={r.pinned ? "Unpin from toolbar" : "Pin to toolbar"}
              onClick={() => void act(r.id, "set_extension_pinned", { pinned: !r.pinned })}>
              {r.pinned ? "Unpin" : "Pin"}
            </button>
            {r.hasPopup && (
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => void invoke("open_extension_popup", { workspaceId: ws, extensionId: r.id, title: r.name }).then(close, (e) => setBanner(text(e)))}>Open</button>
            )}
            {r.optionsUrl && (
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => void invoke("open_extension_options", { workspaceId: ws, extensionId: r.id }).catch((e) => setBanner(text(e)))}>Options</button>
            )}
            <label className="ext-switch" title={r.enabled ? "Disable" : "Enable"}>
              <input type="checkbox" role="switch" checked={r.running && r.enabled} disabled={!r.running || busy === r.id}
                onChange={() => void act(r.id, "set_extension_enabled", { enabled: !r.enabled })} />
            </label>
            <button type="button" className="btn btn-ghost btn-sm" title="Remove" disabled={busy === r.id} onClick={() => void act(r.id, "remove_extension", {})}>Remove</button>
          </li>
        ))}
      </ul>
    </main>
  );
}
