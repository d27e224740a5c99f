import { useEffect, useState, type KeyboardEvent } from "react";
import { hasCommand } from "../../bridge/available";
import { invoke } from "../../bridge/index";
import { liveBackend } from "../../bridge/backend";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";
import type { Workspace } from "../../bridge/types";
import { Button } from "../../ui/Button";
import { KeptPlace } from "../../ui/KeptPlace";
import { ColourPalette } from "../../ui/ColourPalette";
import { Dialog } from "../../ui/Dialog";
import { SelectField, TextField } from "../../ui/Field";
import { FilePickLink } from "../../ui/FilePickLink";
import { scaleImageFile } from "../../ui/imageScale";
import { errorText } from "../../ui/Notice";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { calendarLabel, readsFrom, showsCalendarBlock, type ExtcalStatus } from "../../model/extcal/extcal";
import { DEFAULT_HOMEPAGE, faviconPreview, logoAfterSiteEdit, previewLetter, SEARCH_ENGINES, searchEngineChoice } from "../../model/workspaces/logic";

export interface EditWorkspaceDialogProps {
  workspace: Workspace | null;
  onClose(): void;
  onSaved(): void;
}

export function EditWorkspaceDialog({ workspace, onClose, onSaved }: EditWorkspaceDialogProps) {
  return (
    <Dialog open={workspace !== null} onOpenChange={(o) => !o && onClose()} title="Edit workspace" testId="edit-workspace" size="md">
      {workspace && <EditForm key={workspace.id} ws={workspace} onClose={onClose} onSaved={onSaved} />}
    </Dialog>
  );
}

function EditForm({ ws, onClose, onSaved }: { ws: Workspace; onClose(): void; onSaved(): void }) {
  const [name, setName] = useState(ws.name);
  const [site, setSite] = useState(ws.companyUrl ?? "");
  const [logo, setLogo] = useState<string | null>(ws.logo);
  const [colour, setColour] = useState(ws.colour);
  const [homepage, setHomepage] = useState(ws.homepageUrl);
  const [engine, setEngine] = useState(searchEngineChoice(ws.searchEngine));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The calendar link's two choices, as stored and as chosen here.
  const [link, setLink] = useState<ExtcalStatus | null>(null);
  const [writeback, setWriteback] = useState<ExtcalStatus["writeback"]>("ask");
  const [exportLocal, setExportLocal] = useState(true);
  useEffect(() => {
    if (!hasCommand("extcal_status")) return;
    void invoke<ExtcalStatus>("extcal_status", { workspaceId: ws.id }).then(
      (s) => {
        setLink(s);
        setWriteback(s.writeback);
        setExportLocal(s.exportLocal);
      },
      () => {},
    );
  }, [ws.id]);
  const calendarBlock = showsCalendarBlock(link);

  // Only the changed link choices are sent, before the workspace itself; a refusal keeps
  // the dialog open and the workspace unsaved.
  const saveCalendar = async (): Promise<boolean> => {
    if (!calendarBlock || !link) return true;
    try {
      if (writeback !== link.writeback) await invoke("extcal_set_writeback_pref", { workspaceId: ws.id, pref: writeback });
      if (exportLocal !== link.exportLocal) await invoke("extcal_set_export_local", { workspaceId: ws.id, on: exportLocal });
      return true;
    } catch {
      setError("Calendar setting not saved - please try again");
      return false;
    }
  };

  const save = async () => {
    if (busy) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      setError("Name is required");
      return;
    }
    setBusy(true);
    setError(null);
    if (!(await saveCalendar())) {
      setBusy(false);
      return;
    }
    try {
      await invoke("update_workspace_props", {
        id: ws.id,
        name: trimmed,
        colour,
        logo,
        homepageUrl: homepage.trim(),
        companyUrl: site.trim() || null,
        searchEngine: engine,
      });
      // Sent at once: a refusal keeps the dialog open with what was typed, and says why.
      const refused = await sendAndHearRefusal(liveBackend, "workspaces", ws.id);
      if (refused) return setError(refusalNotice(refused));
      onClose();
      onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    }
  };

  return (
    <>
      <TextField label="Name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
      <div className="field">
        <span className="field-label">Logo</span>
        <div className="logo-row">
          <WorkspaceBadge name={name} colour={colour} logo={logo ?? faviconPreview(site)} size={48} text={previewLetter(name)} />
          <div className="logo-inputs">
            <input
              className="input"
              aria-label="Company website"
              placeholder="Company website - finds the favicon"
              value={site}
              spellCheck={false}
              onChange={(e) => {
                setSite(e.target.value);
                setLogo(logoAfterSiteEdit);
              }}
            />
            <div className="link-row">
              <FilePickLink accept="image/*" onPick={(f) => scaleImageFile(f).then(setLogo, () => {})}>
                {logo ? "Change uploaded logo" : "Upload a logo"}
              </FilePickLink>
              {logo && (
                <button type="button" className="link-btn" onClick={() => setLogo(null)}>
                  Remove
                </button>
              )}
            </div>
          </div>
        </div>
      </div>
      <ColourPalette label="Accent colour" value={colour} onChange={setColour} />
      <TextField label="Homepage URL" placeholder={DEFAULT_HOMEPAGE} value={homepage} onChange={(e) => setHomepage(e.target.value)} onKeyDown={onEnter} />
      <SelectField label="Search engine" options={SEARCH_ENGINES} value={engine} onChange={(e) => setEngine(e.target.value)} />
      {calendarBlock && link && (
        <fieldset className="field" data-testid="edit-workspace-calendar">
          <legend className="field-label">Calendar</legend>
          <p>When you change an entry that came from {calendarLabel(link.provider)}</p>
          {(
            [
              ["ask", "Ask each time"],
              ["always", `Update ${calendarLabel(link.provider)} for everyone`],
              ["never", "Keep changes in Zorvane"],
            ] as const
          ).map(([value, label]) => (
            <label key={value} className="radio-row">
              <input type="radio" name="extcal-writeback" checked={writeback === value} onChange={() => setWriteback(value)} /> {label}
            </label>
          ))}
          <label className="radio-row">
            <input type="checkbox" role="switch" checked={exportLocal} onChange={(e) => setExportLocal(e.target.checked)} /> Add entries made in Zorvane to{" "}
            {calendarLabel(link.provider)}
          </label>
          <p className="muted">Off: Zorvane only reads your {readsFrom(link.provider)}.</p>
        </fieldset>
      )}
      {hasCommand("repair_workspace_now") && <RepairSection workspaceId={ws.id} />}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <footer className="dialog-footer dialog-footer-inline">
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button variant="primary" onClick={() => void save()} aria-disabled={busy}>
          <KeptPlace shown={busy ? 1 : 0}>{["Save changes", "Saving…"]}</KeptPlace>
        </Button>
      </footer>
    </>
  );
}

function RepairSection({ workspaceId }: { workspaceId: string }) {
  const [state, setState] = useState<"idle" | "running">("idle");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setState("idle"), [workspaceId]);
  const repair = () => {
    setState("running");
    setError(null);
    invoke("repair_workspace_now", { workspaceId }).catch((e) => {
      setState("idle");
      setError(errorText(e));
    });
  };
  return (
    <section className="field repair">
      <span className="field-label">Workspace running slowly?</span>
      <p className="field-hint">
        Clears this Workspace's stored browsing data (page and image caches). It closes and reopens the Workspace, takes a few seconds, and you stay signed in to your sites.
      </p>
      {state === "running" ? (
        <p className="muted">Repairing - the Workspace will reopen in a moment.</p>
      ) : (
        <Button size="sm" onClick={repair}>
          Repair browsing data
        </Button>
      )}
      {error && <p className="form-error">{error}</p>}
    </section>
  );
}
