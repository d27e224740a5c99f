// The LIVE pill and warning panel, and the mail badge, of a workspace card.
import { hasCommand } from "../../bridge/available";
import { invoke } from "../../bridge/index";
import { Icons } from "../../ui/lineIcons";
import { elapsed, panelDismissed, type CardLive } from "../../model/workspaces/marks";

export interface LiveProps {
  live: CardLive;
  dismissed: ReadonlySet<string>;
  now: number;
  onDismiss(keys: readonly string[]): void;
  onGo(): void;
}

export function LivePill({ onGo }: { onGo(): void }) {
  return (
    <button type="button" className="card-live" data-no-picture title="Go to the tab using your camera or microphone" onClick={(e) => { e.stopPropagation(); onGo(); }}>
      LIVE
    </button>
  );
}

export function LivePanel({ live, dismissed, now, onDismiss, onGo }: LiveProps) {
  if (panelDismissed(live, dismissed)) return null;
  return (
    <div className="card-live-panel" role="alert" data-no-picture onClick={(e) => { e.stopPropagation(); onGo(); }}>
      <span className="card-live-icons">
        {live.cam && <Icons.camera />}
        {live.mic && <Icons.mic />}
      </span>
      <div className="card-live-text">
        <strong>{live.headline}</strong>
        <span>Recording this workspace · {elapsed(now - live.since)}</span>
      </div>
      <div className="card-live-buttons">
        {hasCommand("media_turn_off") && (
          <button
            type="button"
            className="btn btn-danger btn-sm"
            onClick={(e) => {
              e.stopPropagation();
              for (const c of live.captures) invoke("media_turn_off", { tabId: c.tabId }).catch(() => {});
            }}
          >
            Turn off
          </button>
        )}
        <button type="button" className="btn btn-secondary btn-sm" title="Hide this warning - devices stay live" onClick={(e) => { e.stopPropagation(); onDismiss(live.keys); }}>
          Dismiss
        </button>
      </div>
    </div>
  );
}

export function MailBadge({ text, title }: { text: string; title: string }) {
  return (
    <span className="card-mail" role="img" aria-label={title} title={title}>
      {text}
    </span>
  );
}
