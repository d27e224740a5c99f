// The account-wide colour tags: add, rename or recolour, delete.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { liveBackend } from "../../bridge/backend";
import { useRefusal } from "../../model/session/refusals";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { PALETTE } from "../../ui/palette";
import { safeColour, type Tag } from "../../model/projects/logic";
import "./projects.css";
import { Name } from "../../ui/Name";

const COLOURS = PALETTE.flatMap((r) => r.colours);

function Swatches({ value, onChange }: { value: string; onChange(c: string): void }) {
  return (
    <div className="proj-swatches" role="radiogroup" aria-label="Colour">
      {COLOURS.map((c) => (
        <button key={c} type="button" role="radio" aria-checked={value.toUpperCase() === c} aria-label={c} className={value.toUpperCase() === c ? "is-on" : ""} style={{ background: c }} onClick={() => onChange(c)} />
      ))}
    </div>
  );
}

export function TagsDialog({ open, onClose, be = liveBackend }: { open: boolean; onClose(): void; be?: Backend }) {
  const [tags, setTags] = useState<Tag[]>([]);
  const [name, setName] = useState("");
  const [colour, setColour] = useState(COLOURS[0]);
  const [editing, setEditing] = useState<Tag | null>(null);
  const [pendingDelete, setPendingDelete] = useState<Tag | null>(null);
  const reload = useCallback(async () => setTags(await be.invoke<Tag[]>("list_tags").catch(() => [])), [be]);
  useEffect(() => {
    if (open) void reload();
  }, [open, reload]);

  // A tag added here whose sending the server refused: adding again renames it.
  const refusal = useRefusal(be, "tags", open);
  const add = async () => {
    const n = name.trim();
    if (!n) return;
    const id = refusal.savedId;
    if (id) await be.invoke("update_tag", { id, name: n, colour }).catch(() => {});
    const made = id ? null : await be.invoke<{ id?: string } | null>("create_tag", { name: n, colour }).catch(() => null);
    // Sent at once: a refusal keeps what was typed, and says why.
    if (await refusal.heard(id ?? made?.id ?? null, true)) setName("");
    await reload();
  };
  const saveEdit = async () => {
    if (!editing || !editing.name.trim()) return;
    await be.invoke("update_tag", { id: editing.id, name: editing.name.trim(), colour: editing.colour }).catch(() => {});
    if (await refusal.heard(editing.id, false)) setEditing(null);
    await reload();
  };
  const remove = async (t: Tag) => {
    setPendingDelete(null);
    await be.invoke("delete_tag", { id: t.id }).catch(() => {});
    await reload();
  };

  return (
    <>
      <Dialog open={open} onOpenChange={(o) => !o && onClose()} title={`Tags ${tags.length}`} testId="tags-dialog">
        <div className="proj-form">
          {refusal.told && <p className="proj-form-error" role="alert">{refusal.told}</p>}
          <div className="tags-add">
            <span className="cal-dot" style={{ background: colour }} />
            <input placeholder="New tag name" aria-label="New tag name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void add()} />
            <Button size="sm" variant="primary" disabled={!name.trim()} onClick={() => void add()}>
              Add
            </Button>
          </div>
          <Swatches value={colour} onChange={setColour} />
          {tags.length === 0 && <p className="cal-muted">No tags yet - create one above to colour-code your work.</p>}
          {tags.map((t) =>
            editing?.id === t.id ? (
              <div key={t.id} className="tags-row is-editing">
                <input
                  autoFocus
                  aria-label="Tag name"
                  value={editing.name}
                  onChange={(e) => setEditing({ ...editing, name: e.target.value })}
                  onKeyDown={(e) => e.key === "Enter" && void saveEdit()}
                />
                <Swatches value={editing.colour} onChange={(c) => setEditing({ ...editing, colour: c })} />
                <Button size="sm" variant="ghost" onClick={() => setEditing(null)}>
                  Cancel
                </Button>
                <Button size="sm" variant="primary" onClick={() => void saveEdit()}>
                  Save
                </Button>
              </div>
            ) : (
              <div key={t.id} className="tags-row" data-tag={t.name}>
                <span className="cal-dot" style={{ background: safeColour(t.colour) }} />
                <Name className="tags-name" text={t.name} />
                <Button size="sm" variant="ghost" onClick={() => setEditing({ ...t })}>
                  Edit
                </Button>
                <Button size="sm" variant="ghost" onClick={() => setPendingDelete(t)}>
                  Delete
                </Button>
              </div>
            ),
          )}
        </div>
      </Dialog>
      <ConfirmDialog
        open={pendingDelete !== null}
        onOpenChange={(o) => !o && setPendingDelete(null)}
        title={`Delete the "${pendingDelete?.name ?? ""}" tag? It will be removed from all entries.`}
        confirmLabel="Delete"
        confirmVariant="danger"
        onConfirm={() => pendingDelete && void remove(pendingDelete)}
      />
    </>
  );
}
