// The settings section "Extensions": every extension in every workspace (removable even
// while its workspace is closed), copies to other workspaces, and the template new
// workspaces start from.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import "./extensions.css";
import { ExtensionName } from "./ExtensionIcon";
import { copySummary, groupByName, NOT_RUNNING_NOTICE, readAll, type ExtensionGroup, type WorkspaceExtension } from "../../model/extensions/extensions";
import { Name, plainName } from "../../ui/Name";

export const TEMPLATE_PREF = "template_workspace_id";

function CopyPanel({ be, group, workspaces, onDone }: { be: Backend; group: ExtensionGroup; workspaces: Workspace[]; onDone(): void }) {
  const have = new Set(group.entries.map((e) => e.workspaceId));
  const others = workspaces.filter((w) => !have.has(w.id));
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const source = group.source;
  const copy = async () => {
    setBusy(true);
    try {
      const out = await be.invoke<{ outcome: string }[]>("extension_add_to_workspaces", {
        sourceWorkspaceId: source.workspaceId,
        extensionId: source.id,
        targetWorkspaceIds: [...ticked],
      });
      setResult(copySummary(Array.isArray(out) ? out : []));
      onDone();
    } catch (e) {
      setResult(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  // The outcome stays in view after the list reloads (when every Workspace has it now).
  if (others.length === 0)
    return result ? <p className="muted" role="status">{plainName(result)}</p> : <p className="muted">Installed in every Workspace already.</p>;
  return (
    <div className="ext-copy" data-testid="extension-copy">
      <p className="muted">
        Copies <Name text={group.name} /> from <Name text={source.workspaceName} />. Each Workspace is its own browser, so sign in to the extension there if it needs an account - it loads when that Workspace next opens.
      </p>
      {others.map((w) => (
        <label key={w.id} className="ext-copy-row">
          <input type="checkbox" checked={ticked.has(w.id)} onChange={(e) => setTicked((t) => {
            const n = new Set(t);
            if (e.target.checked) n.add(w.id);
            else n.delete(w.id);
            return n;
          })} />
          <Name text={w.name} />
        </label>
      ))}
      <button type="button" className="btn btn-primary btn-sm" disabled={busy || ticked.size === 0} onClick={() => void copy()}>
        {busy ? "Copying..." : `Copy to ${ticked.size}`}
      </button>
      {result && <p className="muted" role="status">{plainName(result)}</p>}
    </div>
  );
}

function Entry({ be, entry, onRemoved }: { be: Backend; entry: WorkspaceExtension; onRemoved(): void }) {
  const [asking, setAsking] = useState(false);
  const [removing, setRemoving] = useState(false);
  const remove = async () => {
    setRemoving(true);
    try {
      await be.invoke("remove_extension_anywhere", { workspaceId: entry.workspaceId, extensionId: entry.id });
      onRemoved();
    } catch {
      // A failure is not shown; the list stays as it was.
    } finally {
      setRemoving(false);
      setAsking(false);
    }
  };
  return (
    <li className="ext-entry">
      <Name className="ext-name" text={entry.workspaceName} />
      {asking ? (
        <>
          <button type="button" className="btn btn-danger btn-sm" disabled={removing} onClick={() => void remove()}>{removing ? "Removing..." : "Remove"}</button>
          <button type="button" className="btn btn-secondary btn-sm" disabled={removing} onClick={() => setAsking(false)}>Cancel</button>
        </>
      ) : (
        <button type="button" className="icon-btn" title={`Remove from ${plainName(entry.workspaceName)}`} aria-label={`Remove from ${plainName(entry.workspaceName)}`} onClick={() => setAsking(true)}>
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path d="M6 1h4l1 1h3v2H2V2h3l1-1zm-3 4h10l-1 10H4L3 5z" fill="currentColor" /></svg>
        </button>
      )}
    </li>
  );
}

export function ExtensionsSettings({ be }: { be: Backend }) {
  const [entries, setEntries] = useState<WorkspaceExtension[] | null>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [template, setTemplate] = useState<string>("");
  const [copying, setCopying] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setEntries(readAll(await be.invoke<unknown>("list_all_extensions")));
    } catch {
      setEntries([]);
    }
  }, [be]);

  useEffect(() => {
    void load();
    if (be.has("list_workspaces")) void be.invoke<Workspace[]>("list_workspaces").then((w) => setWorkspaces(Array.isArray(w) ? w : []), () => {});
    if (be.has("account_pref_get")) void be.invoke<string | null>("account_pref_get", { key: TEMPLATE_PREF }).then((v) => setTemplate(v ?? ""), () => {});
  }, [be, load]);

  const chooseTemplate = (id: string) => {
    setTemplate(id);
    if (be.has("account_pref_set")) void be.invoke("account_pref_set", { key: TEMPLATE_PREF, value: id === "" ? null : id }).catch(() => {});
  };
  const topLevel = workspaces.filter((w) => !w.parentId && !w.archivedAt);
  const groups = groupByName(entries ?? []);

  return (
    <section className="settings-section" data-testid="settings-extensions">
      <h2>Extensions in your Workspaces</h2>
      <p className="muted">Everything installed, wherever it lives. You can remove an extension from here even if its Workspace is closed - or will not open.</p>
      {(entries ?? []).some((e) => !e.running) && <div className="ext-banner">{NOT_RUNNING_NOTICE}</div>}
      {entries === null ? (
        <p className="muted">Reading your Workspaces...</p>
      ) : groups.length === 0 ? (
        <p className="muted">No extensions installed in any Workspace.</p>
      ) : (
        <ul className="ext-groups">
          {groups.map((g) => (
            <li key={g.name} className="ext-group">
              <div className="ext-group-head">
                <ExtensionName name={g.name} />
                {g.version && <span className="muted">v{plainName(g.version)}</span>}
                {g.entries.length > 1 && <span className="muted">in {g.entries.length} Workspaces</span>}
                {be.has("extension_add_to_workspaces") && (
                  <button type="button" className="btn btn-secondary btn-sm" onClick={() => setCopying(copying === g.name ? null : g.name)}>Add to...</button>
                )}
              </div>
              {copying === g.name && <CopyPanel be={be} group={g} workspaces={topLevel} onDone={() => void load()} />}
              <ul className="ext-entries">
                {g.entries.map((e) => <Entry key={`${e.workspaceId}/${e.id}`} be={be} entry={e} onRemoved={() => void load()} />)}
              </ul>
            </li>
          ))}
        </ul>
      )}
      <h2>New Workspaces start like</h2>
      <select value={template} aria-label="New Workspaces start like" onChange={(e) => chooseTemplate(e.target.value)}>
        <option value="">None - start empty</option>
        {topLevel.map((w) => <option key={w.id} value={w.id}>{plainName(w.name)}</option>)}
      </select>
      <p className="muted">A template for every Workspace you create: its extensions (and their pinned state) and its search engine are copied in at birth. Extensions live per Workspace, so sign in to them there if they need an account. Nothing is copied retroactively.</p>
    </section>
  );
}
