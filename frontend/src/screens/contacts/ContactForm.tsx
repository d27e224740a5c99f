// The contact form: a new contact, or one contact edited, moved to another workspace or
// deleted; its logged e-mails listed below when editing.
import { useMemo, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { contactSaveInput, LoggedEmail, PersonFields, TagField, useTimeline } from "./ContactParts";
import { openLink } from "./links";
import { isValidEmail, linkTarget, type Contact } from "./people";
import { offerList, readTags, tagsInUse, usePresets } from "./tags";
import { plainName } from "../../ui/Name";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";
import { changedOver } from "../../model/changedOver";

export interface MoveTarget {
  id: string;
  name: string;
}


/** The workspaces a contact may go to: no membership, a manager's, or one with the grant. */
export function moveTargets(workspaces: readonly { id: string; name: string; archivedAt: string | null }[], memberships: unknown): MoveTarget[] {
  const ms = Array.isArray(memberships) ? (memberships as { workspaceId?: string; role?: string; permissions?: unknown }[]) : [];
  return workspaces
    .filter((w) => w.archivedAt === null)
    .filter((w) => {
      const m = ms.find((x) => x?.workspaceId === w.id);
      if (!m) return true;
      if (m.role === "owner" || m.role === "admin") return true;
      const p = m.permissions as Record<string, unknown> | null | undefined;
      return typeof p === "object" && p !== null && p.contacts === true;
    })
    .map((w) => ({ id: w.id, name: w.name }));
}

export interface ContactFormProps {
  be: Backend;
  workspaceId: string;
  workspaceName: string;
  contact: Contact | null;
  targets: readonly MoveTarget[];
  contacts: readonly { tags: string | null }[];
  onClose(changed: boolean): void;
}

// The form's fields as a contact gives them.
function formOf(contact: Contact | null, workspaceId: string, workspaceName: string) {
  return {
    workspaceId: contact?.workspaceId ?? workspaceId,
    firstName: contact?.firstName ?? "",
    lastName: contact?.lastName ?? "",
    role: contact?.role ?? "",
    company: contact ? (contact.company ?? "") : workspaceName,
    email: contact?.email ?? "",
    phone: contact?.phone ?? "",
    links: contact?.links ?? "",
    notes: contact?.notes ?? "",
    tags: readTags(contact?.tags ?? null),
    dnd: contact?.dnd ?? false,
  };
}

// The contact as it stands now: a pull may have changed it while the form stood open.
async function contactNow(be: Backend, opened: Contact): Promise<Contact | null> {
  const find = (list: unknown) => (Array.isArray(list) ? ((list as Contact[]).find((c) => c?.id === opened.id) ?? null) : null);
  const read = async (name: string, args?: Record<string, unknown>) => (be.has(name) ? find(await be.invoke<unknown>(name, args).catch(() => null)) : null);
  // Moved to another workspace elsewhere: no longer in its own book, still in the full list.
  return (await read("contacts_list", { workspaceId: opened.workspaceId })) ?? (await read("contacts_list_all"));
}

export function ContactForm({ be, workspaceId, workspaceName, contact, targets, contacts, onClose }: ContactFormProps) {
  const [f, setF] = useState(() => formOf(contact, workspaceId, workspaceName));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // A new contact saved here whose sending the server refused: saving again edits it.
  const [savedId, setSavedId] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const presets = usePresets(be);
  const inUse = useMemo(() => tagsInUse(contacts), [contacts]);
  const offers = offerList(presets.list, inUse, 8, f.tags);
  const mails = useTimeline(be, contact?.id ?? null);
  const set = (k: keyof typeof f) => (e: { target: { value: string } }) => setF({ ...f, [k]: e.target.value });
  const emailOk = isValidEmail(f.email);
  const canSave = (f.firstName.trim() !== "" || f.lastName.trim() !== "") && emailOk && !busy;

  const save = async () => {
    setBusy(true);
    setError("");
    try {
      // Only what was changed here goes over the contact as it is now.
      const now = contact ? await contactNow(be, contact) : null;
      const form = contact ? changedOver(formOf(contact, workspaceId, workspaceName), f, now && formOf(now, workspaceId, workspaceName)) : f;
      const saved = await be.invoke<{ id?: string } | null>("contact_save", {
        input: contactSaveInput(form, contact?.id ?? savedId, form.workspaceId),
      });
      const id = saved?.id ?? contact?.id ?? savedId;
      // Sent at once: a refusal keeps the form open with what was typed, and says why.
      const refused = id ? await sendAndHearRefusal(be, "contacts", id) : null;
      if (refused) {
        setSavedId(id);
        setError(refusalNotice(refused));
        setBusy(false);
        return;
      }
      onClose(true);
    } catch (e) {
      setError(`Couldn't save the contact - ${stripErrorPrefix(asText(e))}`);
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!contact) return;
    try {
      await be.invoke("contact_delete", { id: contact.id });
      onClose(true);
    } catch {
      // the form stays as it was
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose(false)}
      title={contact ? "Edit contact" : "New contact"}
      testId="contact-form"
      size="lg"
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        document.querySelector<HTMLInputElement>("[data-testid=contact-form] input[name=firstName]")?.focus();
      }}
      footer={
        <>
          {contact && (
            <Button variant="danger" onClick={() => (confirmDelete ? void remove() : setConfirmDelete(true))}>
              {confirmDelete ? "Really delete?" : "Delete"}
            </Button>
          )}
          {error && <span className="field-error" role="alert">{error}</span>}
          <Button onClick={() => onClose(false)}>Cancel</Button>
          <Button variant="primary" disabled={!canSave} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <div className="contact-form-grid">
        <div className="span-2 field-stack">
          <label>
            Workspace
            <select className="input" value={f.workspaceId} onChange={set("workspaceId")}>
              {targets.map((t) => (
                <option key={t.id} value={t.id}>
                  {plainName(t.name)}
                </option>
              ))}
            </select>
          </label>
          {contact && f.workspaceId !== contact.workspaceId && <span className="muted">Moves this contact - their logged emails, notes and tags go with them.</span>}
        </div>
        <PersonFields f={f} set={set} emailOk={emailOk} />
        <div className="span-2">
          <span className="field-label">Tags</span>
          <TagField chosen={f.tags} offers={offers} onChange={(tags) => setF({ ...f, tags })} />
        </div>
        <label className="span-2">
          Link (website, LinkedIn...)
          <span className="field-with-button">
            <input className="input" value={f.links} onChange={set("links")} />
            {contact?.links && (
              <Button size="sm" onClick={() => void openLink(be, linkTarget(contact.links!)).catch(() => {})}>
                Open
              </Button>
            )}
          </span>
        </label>
        <label className="span-2">
          Notes
          <textarea className="input" rows={3} value={f.notes} onChange={set("notes")} />
        </label>
        <label className="span-2 check">
          <input type="checkbox" checked={f.dnd} onChange={(e) => setF({ ...f, dnd: e.target.checked })} /> Do not email - this person has asked not to receive emails
        </label>
      </div>
      {contact && mails.length > 0 && (
        <section className="logged-emails">
          <h3>Logged emails ({mails.length})</h3>
          <ul>
            {mails.map((m) => (
              <LoggedEmail key={m.id} mail={m} />
            ))}
          </ul>
        </section>
      )}
    </Dialog>
  );
}
