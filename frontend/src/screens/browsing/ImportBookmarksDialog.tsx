// The profiles of the user's Chromium-family browsers: imported into a workspace (from the
// bookmark manager) or handed back as a choice (the new-workspace dialog).
import { useEffect, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { bridgeAvailable, invoke } from "../../bridge/index";
import { Dialog } from "../../ui/Dialog";
import { stripErrorPrefix } from "../../model/session/errors";
import { Icons } from "../../ui/lineIcons";
import { importSentence } from "../../model/browsing/logic";
import { browserLine, readProfiles, type BrowserProfile } from "../../model/browsing/profiles";
import { Name } from "../../ui/Name";

export type { BrowserProfile } from "../../model/browsing/profiles";

type Props = { onClose(): void } & ({ workspaceId: string; onSelect?: undefined } | { workspaceId?: undefined; onSelect(p: BrowserProfile): void });

function BrowserMark({ browser }: { browser: string }) {
  const letter = browser === "edge" ? "E" : browser === "chromium" ? "C" : "G";
  return <span className={`import-mark import-mark-${browser === "edge" ? "edge" : browser === "chromium" ? "chromium" : "chrome"}`} aria-hidden="true">{letter}</span>;
}

export function ImportBookmarksDialog(props: Props) {
  const { onClose } = props;
  const [profiles, setProfiles] = useState<BrowserProfile[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<{ folders: number; bookmarks: number } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    if (!bridgeAvailable() || !hasCommand("list_browser_profiles")) {
      setProfiles([]);
      return;
    }
    invoke<unknown>("list_browser_profiles").then(
      (p) => live && setProfiles(readProfiles(p)),
      () => live && setProfiles([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const pick = (p: BrowserProfile) => {
    if (props.onSelect) {
      props.onSelect(p);
      onClose();
      return;
    }
    setBusy(`${p.browser}:${p.dir}`);
    setError(null);
    invoke<{ folders?: unknown; bookmarks?: unknown }>("import_browser_bookmarks", { workspaceId: props.workspaceId, browser: p.browser, dir: p.dir }).then(
      (r) => {
        setBusy(null);
        setResult({ folders: typeof r?.folders === "number" ? r.folders : 0, bookmarks: typeof r?.bookmarks === "number" ? r.bookmarks : 0 });
      },
      (e) => {
        setBusy(null);
        setError(stripErrorPrefix(typeof e === "string" ? e : e instanceof Error ? e.message : String(e)));
      },
    );
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title="Import bookmarks" size="sm" testId="import-bookmarks">
      <p className="import-lead">We detected these browsers on this computer</p>
      {result ? (
        <div className="import-done">
          <span className="import-check" aria-hidden="true">✓</span>
          <p>{importSentence(result.bookmarks, result.folders)}</p>
          <button type="button" className="btn btn-primary" onClick={onClose}>Done</button>
        </div>
      ) : profiles === null ? (
        <p className="import-note">Looking for browser profiles…</p>
      ) : profiles.length === 0 ? (
        <p className="import-note">No Chrome or Edge profiles found on this PC.</p>
      ) : (
        <div className="import-list">
          {profiles.map((p) => {
            const key = `${p.browser}:${p.dir}`;
            return (
              <button key={key} type="button" className="import-profile" disabled={busy !== null} onClick={() => pick(p)}>
                <BrowserMark browser={p.browser} />
                <span className="import-profile-text">
                  <strong><Name text={p.name} /></strong>
                  <Name text={browserLine(p)} />
                </span>
                {busy === key ? <span className="import-spinner" aria-label="Importing" /> : <span aria-hidden="true"><Icons.forward /></span>}
              </button>
            );
          })}
          {error && <p className="form-error" role="alert">{error}</p>}
        </div>
      )}
      <p className="import-footer">
        <Icons.shield /> Only bookmarks are read - never passwords, history, or open tabs. Firefox &amp; Safari support is coming soon.
      </p>
    </Dialog>
  );
}

export default ImportBookmarksDialog;
