// The rail's "Change icon…" popup for a sub-workspace: upload an image, or name a site whose
// favicon becomes the icon, or clear both.
import { useState } from "react";
import type { Workspace } from "../../bridge/types";
import { Dialog } from "../../ui/Dialog";
import { TextField } from "../../ui/Field";
import { FilePickLink } from "../../ui/FilePickLink";
import { scaleImageFile } from "../../ui/imageScale";
import { errorText } from "../../ui/Notice";
import { WorkspaceBadge } from "../../ui/WorkspaceBadge";
import { workspaces } from "../../bridge/commands";
import { subIconClearText, subIconForm, subIconLogo, subIconPreview, type SubIconForm } from "./subIcon";
import { Name } from "../../ui/Name";

export function SubIconDialog({ sub, onClose, onSaved }: { sub: Workspace; onClose(): void; onSaved(): void }) {
  const [form, setForm] = useState<SubIconForm>(() => subIconForm(sub.logo));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const clearText = subIconClearText(form, sub.companyUrl);

  const save = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      // Every field as the record has it; only the logo changes.
      await workspaces.updateProps({
        id: sub.id,
        name: sub.name,
        colour: sub.colour,
        logo: subIconLogo(form),
        homepageUrl: sub.homepageUrl,
        companyUrl: sub.companyUrl,
        searchEngine: sub.searchEngine,
      });
      onClose();
      onSaved();
    } catch (e) {
      // The popup stays with what was chosen, so nothing is lost.
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title="Sub-workspace icon"
      size="sm"
      testId="sub-icon"
      footer={
        <>
          <button type="button" className="btn btn-secondary" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void save()}>Save</button>
        </>
      }
    >
      <div className="logo-row">
        <WorkspaceBadge name={sub.name} colour={sub.colour} logo={subIconPreview(form, sub.companyUrl)} size={48} />
        <div className="logo-inputs">
          <div><Name text={sub.name} /></div>
          <FilePickLink accept="image/*" onPick={(f) => scaleImageFile(f).then((uploaded) => setForm((s) => ({ ...s, uploaded, touched: true })), () => {})}>
            Upload icon
          </FilePickLink>
        </div>
      </div>
      <TextField
        label="Favicon from a site (optional)"
        placeholder="example.com"
        value={form.site}
        onChange={(e) => {
          const site = e.target.value;
          setForm((s) => ({ ...s, site, touched: true }));
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void save();
          }
        }}
      />
      {clearText && (
        <button type="button" className="link-btn" onClick={() => setForm((s) => ({ ...s, uploaded: null, site: "", touched: true }))}>
          {clearText}
        </button>
      )}
      {error && <p className="form-error" role="alert">{error}</p>}
    </Dialog>
  );
}
