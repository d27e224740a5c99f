import type { ShellUpdate } from "../../model/updates/updates";
import { topBarLabel, topBarShown, topBarTooltip } from "../../model/updates/updates";

function DownloadIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 2v8M4.5 6.8 8 10.3l3.5-3.5M3 13.5h10" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

// The top-bar reminder of a known update, once the user has put the dialog away or an
// install from the shell runs or failed.
export function UpdateButton({ state, onInstall }: { state: ShellUpdate; onInstall(): void }) {
  if (!topBarShown(state)) return null;
  return (
    <button
      type="button"
      className={state.error !== null ? "update-topbar update-topbar-failed" : "update-topbar"}
      title={topBarTooltip(state)}
      disabled={state.installing}
      onClick={onInstall}
      data-testid="update-topbar"
    >
      {state.installing ? <span className="update-spinner" aria-hidden="true" /> : <DownloadIcon />}
      <span>{topBarLabel(state)}</span>
    </button>
  );
}
