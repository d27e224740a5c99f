// The hub's "Add Contact": pick (or make) the workspace on the left, fill the person in on
// the right, and keep adding; each one saved shows under "Added just now" and can be taken
// back.
import { useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { contactSaveInput, PersonBadge, PersonFields, TagChip } from "./ContactParts";
import { isValidEmail } from "./people";
import { offerList, TAG_MAX, tagsInUse, tagTint, usePresets } from "./tags";
import { Name, plainName } from "../../ui/Name";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";

type Ws = Pick<Workspace, "id" | "name" | "colour" | "parentId" | "archivedAt">;
const collator = new Intl.Collator();
const s = (n: number) => (n === 1 ? "" : "s");

/** Default workspace first, then the rest by name. */
export function pickerOrder<T extends Ws>(list: readonly T[], defaultId: string | null): T[] {
  return [...list].sort((a, b) => (a.id === defaultId ? -1 : b.id === defaultId ? 1 : collator.compare(a.name, b.name)));
}

/** The picker's entries: top-level workspaces, each followed by its subs, filtered by name. */
export function pickerEntries<T extends Ws>(list: readonly T[], defaultId: string | null, filter: string): { ws: T; sub: boolean }[] {
  const f = filter.trim().toLowerCase();
  const has = (w: T) => w.name.toLowerCase().includes(f);
  const tops = pickerOrder(
    list.filter((w) => !w.parentId),
    defaultId,
  );
  const out: { ws: T; sub: boolean }[] = [];
  for (const top of tops) {
    const subs = list.filter((w) => w.parentId === top.id).sort((a, b) => collator.compare(a.name, b.name));
    const shownSubs = !f || has(top) ? subs : subs.filter(has);
    if (f && !has(top) && shownSubs.length === 0) continue;
    out.push({ ws: top, sub: false });
    for (const sub of shownSubs) out.push({ ws: sub, sub: true });
  }
  return out;
}

const EMPTY = { firstName: "", lastName: "", role: "", company: "", email: "", phone: "", links: "", notes: "", tags: [] as string[], dnd: false };

export interface AddContactDialogProps {
  be: Backend;
  workspaces: readonly Workspace[];
  defaultWorkspace: string | null;
  rows: readonly { workspaceId: string; tags: string | null }[];
  onChanged(): void;
  onClose(): void;
}

export function AddContactDialog({ be, workspaces, defaultWorkspace, rows, onChanged, onClose }: AddContactDialogProps) {
  const [made, setMade] = useState<Ws[]>([]);
  const all = useMemo(() => [...workspaces, ...made.filter((m) => !workspaces.some((w) => w.id === m.id))], [workspaces, made]);
  const [filter, setFilter] = useState("");
  const entries = pickerEntries(all, defaultWorkspace, filter);
  const tops = all.filter((w) => !w.parentId);
  // The workspace saved into is always one offered: one that leaves the list (its contacts
  // closed to the user meanwhile) gives way to the first choice again.
  const [picked, setChosen] = useState<string | null>(null);
  const offeredHere = (id: string | null) => id !== null && all.some((w) => w.id === id);
  const chosen = offeredHere(picked) ? picked : offeredHere(defaultWorkspace) ? defaultWorkspace : (pickerOrder(tops, null)[0]?.id ?? null);
  const [creating, setCreating] = useState<string | null>(null);
  const [busyCreate, setBusyCreate] = useState(false);
  const [f, setF] = useState(EMPTY);
  const [tagText, setTagText] = useState("");
  const [more, setMore] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The contact saved here whose sending the server refused: saving again edits it.
  const [refusedId, setRefusedId] = useState<string | null>(null);
  const [added, setAdded] = useState<{ id: string; name: string }[]>([]);
  const presets = usePresets(be);
  const inUse = useMemo(() => tagsInUse(rows), [rows]);
  const offered = offerList(presets.list, inUse, 8, []);
  const chosenWs = all.find((w) => w.id === chosen) ?? null;
  const emailOk = isValidEmail(f.email);
  const canSave = (f.firstName.trim() !== "" || f.lastName.trim() !== "") && emailOk && !busy && chosen !== null;
  const count = (id: string) => rows.filter((r) => r.workspaceId === id).length;
  const set = (k: keyof typeof EMPTY) => (e: { target: { value: string } }) => setF({ ...f, [k]: e.target.value });
  const toggle = (t: string) => setF({ ...f, tags: f.tags.includes(t) ? f.tags.filter((x) => x !== t) : [...f.tags, t] });
  const addTag = () => {
    const t = tagText.trim();
    if (t && !f.tags.includes(t)) setF({ ...f, tags: [...f.tags, t] });
    setTagText("");
  };

  const create = async () => {
    const name = (creating ?? "").trim();
    if (!name || busyCreate) return;
    setBusyCreate(true);
    try {
      const w = await be.invoke<Workspace>("create_workspace", { input: { name } });
      setMade((m) => [...m, { id: w.id, name: w.name ?? name, colour: w.colour, parentId: null, archivedAt: null }]);
      setChosen(w.id);
      setCreating(null);
    } catch {
      // the entry stays for another try
    }
    setBusyCreate(false);
  };
  const save = async (close: boolean) => {
    if (!canSave || !chosen) return;
    setBusy(true);
    setError("");
    try {
      const saved = await be.invoke<{ id: string; name: string }>("contact_save", {
        input: contactSaveInput(f, refusedId, chosen),
      });
      const name = saved?.name ?? [f.firstName.trim(), f.lastName.trim()].filter(Boolean).join(" ");
      if (saved?.id && saved.id !== refusedId) setAdded((a) => [...a, { id: saved.id, name }]);
      onChanged();
      // Sent at once: a refusal keeps the dialog open with what was typed, and says why.
      const refused = saved?.id ? await sendAndHearRefusal(be, "contacts", saved.id) : null;
      if (refused) {
        setRefusedId(saved.id);
        setError(refusalNotice(refused));
        setBusy(false);
        return;
      }
      setRefusedId(null);
      if (close) onClose();
      else {
        setF(EMPTY);
        setTagText("");
      }
    } catch (e) {
      // The values stay for another try, and the sentence says what stood in the way.
      setError(`Couldn't save the contact - ${stripErrorPrefix(asText(e))}`);
    }
    setBusy(false);
  };
  const takeBack = (id: string) => {
    setAdded((a) => a.filter((x) => x.id !== id));
    void be.invoke("contact_delete", { id }).catch(() => {}).then(onChanged);
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      eyebrow="Contact"
      title={chosenWs ? `Add Contact to ${chosenWs.name}` : "Add Contact"}
      testId="add-contact"
      size="lg"
      onEscapeKeyDown={(e) => creating !== null && e.preventDefault()}
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        document.querySelector<HTMLInputElement>("[data-testid=add-contact] input[name=firstName]")?.focus();
      }}
      footer={
        <>
          {error && (
            <span className="field-error" role="alert">
              {error}
            </span>
          )}
          <Button onClick={onClose}>Cancel</Button>
          <Button disabled={!canSave} onClick={() => void save(false)}>
            Save & add another
          </Button>
          <Button variant="primary" disabled={!canSave} onClick={() => void save(true)}>
            Save & close
          </Button>
        </>
      }
    >
      {!chosenWs && <p className="muted">Pick the Workspace they belong to on the left.</p>}
      <div className="add-contact-columns">
        <div className="add-contact-picker">
          <div className="field-label">
            Workspace · {tops.length} Workspace{s(tops.length)} · {all.filter((w) => w.parentId && tops.some((t) => t.id === w.parentId)).length} sub
          </div>
          <input className="input" placeholder="Filter Workspaces" aria-label="Filter Workspaces" value={filter} onChange={(e) => setFilter(e.target.value)} />
          <div className="ws-pick-list">
            {entries.map(({ ws, sub }) => {
              const subs = sub ? 0 : all.filter((w) => w.parentId === ws.id).length;
              const n = count(ws.id);
              return (
                <button key={ws.id} type="button" className={ws.id === chosen ? "ws-pick is-on" : "ws-pick"} aria-pressed={ws.id === chosen} data-sub={sub || undefined} onClick={() => setChosen(ws.id)}>
                  <PersonBadge name={ws.name} size="sm" colour={ws.colour} />
                  <span className="ws-pick-text">
                    <span>
                      <Name text={ws.name} />
                      {ws.id === defaultWorkspace && <span className="muted"> Default</span>}
                    </span>
                    <span className="muted">
                      {n} contact{s(n)}
                      {subs > 0 && ` · ${subs} sub-Workspace${s(subs)}`}
                    </span>
                  </span>
                </button>
              );
            })}
          </div>
          {be.has("create_workspace") &&
            (creating === null ? (
              <Button size="sm" onClick={() => setCreating("")}>
                New Workspace
              </Button>
            ) : (
              <span className="field-with-button">
                <input
                  className="input"
                  autoFocus
                  placeholder="Workspace name…"
                  aria-label="Workspace name…"
                  value={creating}
                  onChange={(e) => setCreating(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void create();
                    if (e.key === "Escape") {
                      e.stopPropagation();
                      setCreating(null);
                    }
                  }}
                />
                <Button size="sm" disabled={!creating.trim() || busyCreate} onClick={() => void create()}>
                  Create
                </Button>
              </span>
            ))}
        </div>
        <div className="contact-form-grid">
          <PersonFields f={f} set={set} emailOk={emailOk} />
          <div className="span-2">
            <span className="field-label">Tags</span>
            <div className="tag-offers">
              {offered.map((t) => (
                <button key={t} type="button" className={`tag-offer tint-${tagTint(t)}`} aria-pressed={f.tags.includes(t)} onClick={() => toggle(t)}>
                  {f.tags.includes(t) ? "✓ " : ""}
                  {plainName(t)}
                </button>
              ))}
              {f.tags
                .filter((t) => !offered.includes(t))
                .map((t) => (
                  <TagChip key={t} tag={t} onRemove={() => toggle(t)} />
                ))}
              <input
                className="input"
                placeholder="Add tag"
                aria-label="Add tag"
                maxLength={TAG_MAX}
                value={tagText}
                onChange={(e) => setTagText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === ",") {
                    e.preventDefault();
                    addTag();
                  }
                }}
              />
            </div>
          </div>
          <label className="span-2 check">
            <input type="checkbox" checked={f.dnd} onChange={(e) => setF({ ...f, dnd: e.target.checked })} /> Do not email
          </label>
          {!more ? (
            <Button size="sm" className="span-2" onClick={() => setMore(true)}>
              Link & notes
            </Button>
          ) : (
            <>
              <label className="span-2">
                Link
                <input className="input" placeholder="LinkedIn, website..." value={f.links} onChange={set("links")} />
              </label>
              <label className="span-2">
                Notes
                <textarea className="input" rows={3} value={f.notes} onChange={set("notes")} />
              </label>
            </>
          )}
        </div>
      </div>
      {added.length > 0 && (
        <div className="added-strip">
          <span className="field-label">Added just now</span>
          {added.map((a) => (
            <span key={a.id} className="added-chip">
              <PersonBadge name={a.name} size="sm" /> <Name text={a.name} />
              <button type="button" className="tag-chip-x" title="Remove this contact again" aria-label="Remove this contact again" onClick={() => takeBack(a.id)}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
    </Dialog>
  );
}
