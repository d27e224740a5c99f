import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { hasCommand } from "../../bridge/available";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { ColourPalette } from "../../ui/ColourPalette";
import { CrossIcon, Dialog } from "../../ui/Dialog";
import { TextField } from "../../ui/Field";
import { FilePickLink } from "../../ui/FilePickLink";
import { scaleImageFile } from "../../ui/imageScale";
import { errorText } from "../../ui/Notice";
import { DEFAULT_ACCENT } from "../../ui/palette";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { ImportBookmarksDialog } from "./parts";
import { browserLabel } from "../../model/browsing/profiles";
import { liveBackend } from "../../bridge/backend";
import { createWorkspaceFlow, type BookmarkPick } from "../../model/workspaces/flows";
import { faviconPreview, previewLetter } from "../../model/workspaces/logic";
import { Name } from "../../ui/Name";

export interface NewWorkspaceDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onCreated(ws: Workspace): void;
}

interface BrowserProfile extends BookmarkPick {
  name: string;
}

const canImportBookmarks = () => hasCommand("list_browser_profiles") && hasCommand("import_browser_bookmarks");

export function NewWorkspaceDialog({ open, onOpenChange, onCreated }: NewWorkspaceDialogProps) {
  const [name, setName] = useState("");
  const [site, setSite] = useState("");
  const [colour, setColour] = useState(DEFAULT_ACCENT);
  const [uploaded, setUploaded] = useState<string | null>(null);
  const [bookmarks, setBookmarks] = useState<BrowserProfile | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  useEffect(() => {
    if (!open) return;
    setName("");
    setSite("");
    setColour(DEFAULT_ACCENT);
    setUploaded(null);
    setBookmarks(null);
    setError(null);
  }, [open]);

  const create = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const ws = await createWorkspaceFlow(liveBackend, { name, colour, site, uploadedLogo: uploaded }, bookmarks);
      onOpenChange(false);
      onCreated(ws);
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void create();
    }
  };

  const preview = uploaded ?? faviconPreview(site);

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="New workspace"
      testId="new-workspace"
      footer={
        <>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="primary" onClick={() => void create()} aria-disabled={busy}>
            {busy ? "Creating…" : "Create workspace"}
          </Button>
        </>
      }
    >
      <TextField label="Name" placeholder="Unnamed Workspace" value={name} autoFocus onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
      <div className="field">
        <span className="field-label">
          Logo <span className="muted">(optional)</span>
        </span>
        <div className="logo-row">
          <WorkspaceBadge name={name} colour={colour} logo={preview} size={48} text={previewLetter(name)} />
          <div className="logo-inputs">
            <input
              className="input"
              aria-label="Company website"
              placeholder="Company website — finds the favicon"
              value={site}
              spellCheck={false}
              onChange={(e) => setSite(e.target.value)}
              onKeyDown={onEnter}
            />
            <FilePickLink accept="image/*" onPick={(f) => scaleImageFile(f).then(setUploaded, () => {})}>
              {uploaded ? "Change uploaded logo" : "…or upload your own"}
            </FilePickLink>
          </div>
        </div>
      </div>
      <ColourPalette label="Accent colour" value={colour} onChange={setColour} />
      {canImportBookmarks() && <BookmarksRow pick={bookmarks} onPick={setBookmarks} />}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function BookmarksRow({ pick, onPick }: { pick: BrowserProfile | null; onPick(p: BrowserProfile | null): void }) {
  const [choosing, setChoosing] = useState(false);
  return (
    <div className="field">
      <span className="field-label">
        Bookmarks <span className="muted">(optional)</span>
      </span>
      {pick ? (
        <div className="bookmark-pick">
          <span>
            {`Import from ${browserLabel(pick.browser)} · `}
            <Name text={pick.name} />
          </span>
          <button type="button" className="icon-btn" title="Don't import" aria-label="Don't import" onClick={() => onPick(null)}>
            <CrossIcon />
          </button>
        </div>
      ) : (
        <button type="button" className="link-btn" onClick={() => setChoosing(true)}>
          Import bookmarks from a browser
        </button>
      )}
      {choosing && <ImportBookmarksDialog onClose={() => setChoosing(false)} onSelect={onPick} />}
    </div>
  );
}
