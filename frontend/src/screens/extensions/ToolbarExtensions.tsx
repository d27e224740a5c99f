// The toolbar's extension buttons: "Manage extensions", then the first four pinned.
import { anchorOf } from "../../ui/anchor";
import { call, has } from "../../model/browsing/backend";
import "./extensions.css";
import { ExtensionIcon } from "./ExtensionIcon";
import { NOT_RUNNING_NOTICE, toolbarClick, toolbarPins, type ExtensionInfo, type InstallCard } from "../../model/extensions/extensions";
import { Name, plainName } from "../../ui/Name";

export function ToolbarExtensions({ ws, rows, activeUrl }: { ws: string; rows: ExtensionInfo[]; activeUrl: string | null }) {
  if (!has("open_extensions_panel")) return null;
  return (
    <div className="ext-toolbar">
      {toolbarPins(rows).map((r) => (
        <button
          key={r.id}
          type="button"
          className="chrome-btn"
          title={r.running ? plainName(r.name) : `${plainName(r.name)} - ${NOT_RUNNING_NOTICE}`}
          aria-label={plainName(r.name)}
          data-testid="toolbar-extension"
          onClick={(e) => {
            const a = toolbarClick(ws, r, activeUrl);
            void call(a.command, a.command === "open_extensions_panel" ? { ...a.args, anchor: anchorOf(e.currentTarget) } : a.args);
          }}
        >
          <ExtensionIcon name={r.name} iconUrl={r.iconUrl} size={16} />
        </button>
      ))}
      <button type="button" className="chrome-btn" title="Manage extensions" aria-label="Manage extensions" onClick={(e) => void call("open_extensions_panel", { workspaceId: ws, anchor: anchorOf(e.currentTarget) })}>
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><path d="M6 2h3v2a1.5 1.5 0 0 0 3 0V2h2v4h-2a1.5 1.5 0 0 0 0 3h2v5H9v-2a1.5 1.5 0 0 0-3 0v2H2V9h2a1.5 1.5 0 0 0 0-3H2V2h4z" fill="currentColor" /></svg>
      </button>
    </div>
  );
}

// The install question, dressed as the permission card: the extension, what it may reach
// (at most 20), and the engine's notice where it will not run.
export function InstallCardView({ card, top = 0, onAnswer }: { card: InstallCard; top?: number; onAnswer(id: number, allow: boolean): void }) {
  return (
    <div className="perm-layer" data-testid="install-card" style={{ top }}>
      <div className="perm-card" role="alertdialog" aria-labelledby={`ext-card-${card.id}`} key={card.id}>
        <div className="perm-text">
          <div className="perm-head" id={`ext-card-${card.id}`}>
            Add <Name className="ext-inline-name" text={card.name} title={card.name} />{card.version ? ` ${card.version}` : ""} to this Workspace?
          </div>
          {!card.running && <div className="perm-sentence" data-testid="install-card-notice">{NOT_RUNNING_NOTICE}</div>}
          {card.site && (
            <div className="perm-sentence" data-testid="install-card-site">
              Requested by <Name text={card.site} />
            </div>
          )}
          {card.permissions.length > 0 ? (
            <>
              <div className="perm-sentence">It asks to reach:</div>
              <ul className="ext-card-perms">
                {card.permissions.map((p) => <li key={p}><Name text={p} /></li>)}
              </ul>
            </>
          ) : (
            <div className="perm-sentence">It asks for no special access.</div>
          )}
        </div>
        <div className="perm-buttons">
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => onAnswer(card.id, false)}>Block</button>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => onAnswer(card.id, true)}>Allow</button>
        </div>
      </div>
    </div>
  );
}
