// Pieces the contacts screens share: the person's badge, tag chips, the quiet badge, the
// logged e-mails list, the tag field of the contact forms and the "Manage tags" dialog.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Backend } from "../../bridge/commands";
import { listen as listenEvent } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { Name, Names, plainName } from "../../ui/Name";
import { INVALID_EMAIL_TEXT, nameColour, personInitials, quietBadge, sizeText, stringArray } from "./people";
import { cleanNames, DEFAULT_PRESETS, isDefaultList, rowMessages, savePresets, TAG_MAX, tagTint, usePresets, writeTags } from "./tags";

export function PersonBadge({ name, size = "md", colour }: { name: string; size?: "sm" | "md" | "lg"; colour?: string | null }) {
  return (
    <span className={`person-badge person-badge-${size}`} style={{ background: colour || nameColour(name) }} aria-hidden>
      {personInitials(name)}
    </span>
  );
}

export function CopyIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 14 14" aria-hidden="true">
      <rect x="4.5" y="4.5" width="7.5" height="7.5" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M9.5 2.5h-6a1 1 0 0 0-1 1v6" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
    </svg>
  );
}

export function TagChip({ tag, small, onRemove }: { tag: string; small?: boolean; onRemove?: () => void }) {
  return (
    <span className={`tag-chip tint-${tagTint(tag)}${small ? " tag-chip-sm" : ""}`}>
      <Name text={tag} />
      {onRemove && (
        <button type="button" className="tag-chip-x" title="Remove tag" aria-label={`Remove tag ${plainName(tag)}`} onClick={onRemove}>
          ×
        </button>
      )}
    </span>
  );
}

export function QuietBadge(props: { contact: { email: string | null; updatedAt: number }; lastTouch?: number; enabled: boolean }) {
  const b = quietBadge(props.contact, props.lastTouch, props.enabled, Date.now() / 1000);
  return b ? <span className={`quiet-badge quiet-${b.tone}`}>{b.text}</span> : null;
}

/** A logged e-mail as the mail subsystem files it. */
export interface ContactEmail {
  id: string;
  contactId?: string | null;
  direction: string;
  fromAddr: string | null;
  toAddrs: string | null;
  subject: string | null;
  bodyText: string | null;
  attachments: string | null;
  sentAt: number | null;
  createdAt: number;
}

export const emailTime = (e: ContactEmail) => e.sentAt ?? e.createdAt;
export const dateTimeText = (seconds: number) =>
  new Date(seconds * 1000).toLocaleString(undefined, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });

function attachmentsOf(text: string | null): { name: string; size: number }[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    if (!Array.isArray(v)) return [];
    return v.filter((a) => a && typeof a === "object" && typeof a.name === "string").map((a) => ({ name: a.name, size: Number(a.size) || 0 }));
  } catch {
    return [];
  }
}

/** One logged e-mail in its compact form: direction, subject, date, people, body, files. */
export function LoggedEmail({ mail, children }: { mail: ContactEmail; children?: ReactNode }) {
  const [full, setFull] = useState(false);
  const to = stringArray(mail.toAddrs);
  const body = (mail.bodyText ?? "").trim();
  return (
    <li className="logged-email" data-email={mail.id}>
      <div className="logged-email-head">
        <span className={`logged-dir dir-${mail.direction === "out" ? "out" : "in"}`}>{mail.direction === "out" ? "Sent" : "Received"}</span>
        <strong>{mail.subject?.trim() ? <Name text={mail.subject.trim()} /> : "(no subject)"}</strong>
        <span className="muted">{dateTimeText(emailTime(mail))}</span>
      </div>
      <div className="muted">
        <Name text={mail.fromAddr ?? ""} />
        {to.length > 0 && (
          <>
            {" → "}
            <Names texts={to} />
          </>
        )}
      </div>
      {body && (
        <button type="button" className={full ? "logged-body is-full" : "logged-body"} title={full ? "Show less" : "Show the full email"} onClick={() => setFull(!full)}>
          <Name text={body} />
        </button>
      )}
      {attachmentsOf(mail.attachments).map((a, i) => (
        <span key={i} className="attachment-chip">
          <Name text={a.name} /> · {sizeText(a.size)}
        </span>
      ))}
      {children}
    </li>
  );
}

/** The e-mails filed to one contact, reloaded when the mail subsystem files more. */
export function useTimeline(be: Backend, contactId: string | null): ContactEmail[] {
  const [mails, setMails] = useState<ContactEmail[]>([]);
  useEffect(() => {
    if (!contactId || !be.has("mail_timeline")) return;
    let gone = false;
    const load = () =>
      be.invoke<ContactEmail[]>("mail_timeline", { contactId }).then(
        (l) => !gone && Array.isArray(l) && setMails(l),
        () => {},
      );
    void load();
    let stop = () => {};
    try {
      stop = listenEvent("contact-emails-changed", load);
    } catch {
      // no bridge to listen on
    }
    return () => {
      gone = true;
      stop();
    };
  }, [be, contactId]);
  return mails;
}

/** The contact form's tags: chips, an input that adds on Enter or comma, and the offers. */
export function TagField({ chosen, offers, onChange }: { chosen: string[]; offers: string[]; onChange(tags: string[]): void }) {
  const [text, setText] = useState("");
  const add = (t: string) => {
    const v = t.trim();
    if (v && !chosen.includes(v)) onChange([...chosen, v]);
    setText("");
  };
  return (
    <div className="tag-field">
      <div className="tag-field-row">
        {chosen.map((t) => (
          <TagChip key={t} tag={t} onRemove={() => onChange(chosen.filter((x) => x !== t))} />
        ))}
        <input
          className="input"
          aria-label="Tags"
          maxLength={TAG_MAX}
          value={text}
          placeholder={chosen.length === 0 ? "Type a tag and press enter…" : undefined}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if ((e.key === "Enter" || e.key === ",") && text.trim()) {
              e.preventDefault();
              add(text);
            } else if (e.key === "Enter") e.preventDefault();
          }}
        />
      </div>
      {offers.length > 0 && (
        <div className="tag-offers">
          {offers.map((t) => (
            <button key={t} type="button" className={`tag-offer tint-${tagTint(t)}`} onClick={() => add(t)}>
              + {plainName(t)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The dialog editing the preset tags every editor offers first. */
export function ManageTagsDialog({ be, onClose }: { be: Backend; onClose(): void }) {
  const presets = usePresets(be);
  const [rows, setRows] = useState<string[]>(() => [...presets.list]);
  const [adding, setAdding] = useState("");
  const [note, setNote] = useState("");
  const [saving, setSaving] = useState(false);
  const touched = useRef(false);
  const focusAfter = useRef<{ row: number; dir: "up" | "down" } | null>(null);
  const list = useRef<HTMLOListElement>(null);
  // A copy that arrives before the user edits anything replaces the rows.
  useEffect(() => {
    if (!touched.current) setRows([...presets.list]);
  }, [presets]);
  useEffect(() => {
    const f = focusAfter.current;
    if (!f) return;
    focusAfter.current = null;
    const row = list.current?.children[f.row];
    const want = row?.querySelector<HTMLButtonElement>(`[data-move=${f.dir}]`);
    const other = row?.querySelector<HTMLButtonElement>(`[data-move=${f.dir === "up" ? "down" : "up"}]`);
    (want && !want.disabled ? want : other)?.focus();
  });
  const edit = (next: string[]) => {
    touched.current = true;
    setRows(next);
  };
  const messages = rowMessages(rows);
  const anyMessage = messages.some(Boolean);
  const cleaned = cleanNames(rows);
  const unchanged = cleaned.length === presets.list.length && cleaned.every((x, i) => x === presets.list[i]);
  const move = (i: number, dir: "up" | "down") => {
    const j = dir === "up" ? i - 1 : i + 1;
    const next = [...rows];
    [next[i], next[j]] = [next[j], next[i]];
    focusAfter.current = { row: j, dir };
    edit(next);
  };
  const add = () => {
    const t = adding.trim();
    if (!t) return;
    if (rows.some((r) => r.trim().toLowerCase() === t.toLowerCase())) {
      setNote(`"${t}" is already on the list`);
      return;
    }
    edit([...rows, t]);
    setAdding("");
  };
  const save = async () => {
    setSaving(true);
    try {
      await savePresets(be, rows);
      onClose();
    } catch (e) {
      setNote(stripErrorPrefix(asText(e)));
      setSaving(false);
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !saving && onClose()}
      title="Manage tags"
      testId="manage-tags"
      footer={
        <>
          <Button
            title={DEFAULT_PRESETS.join(", ")}
            disabled={isDefaultList(rows) && !anyMessage}
            onClick={() => edit([...DEFAULT_PRESETS])}
          >
            Reset to the defaults
          </Button>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={anyMessage || unchanged || saving} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <p className="muted">
        These are the tags offered first when you add or edit a contact, in this order, on every computer you sign in on. Tags you have already used on contacts are offered after them.
      </p>
      <p className="muted">
        Changing this list does not change the tags already on your contacts. Rename or remove one here and every contact that has it keeps it as it is.
      </p>
      {rows.length === 0 && <p className="muted">No tags on the list - the editors will only offer tags already on your contacts.</p>}
      <ol className="preset-rows" ref={list}>
        {rows.map((r, i) => (
          <li key={i} className="preset-row">
            <span className={`tint-square tint-${tagTint(r.trim())}`} aria-hidden />
            <input
              className={messages[i] ? "input is-invalid" : "input"}
              aria-label={`Tag ${i + 1}`}
              maxLength={TAG_MAX}
              value={r}
              onChange={(e) => edit(rows.map((x, k) => (k === i ? e.target.value : x)))}
            />
            <Button size="sm" data-move="up" disabled={i === 0} onClick={() => move(i, "up")}>
              Move up
            </Button>
            <Button size="sm" data-move="down" disabled={i === rows.length - 1} onClick={() => move(i, "down")}>
              Move down
            </Button>
            <Button size="sm" title="Remove from the list (contacts keep it)" aria-label="Remove from the list (contacts keep it)" onClick={() => edit(rows.filter((_, k) => k !== i))}>
              ×
            </Button>
            {messages[i] && <span className="field-error">{messages[i]}</span>}
          </li>
        ))}
      </ol>
      <div className="preset-add">
        <input
          className="input"
          placeholder="New tag, e.g. Supplier"
          aria-label="New tag"
          maxLength={TAG_MAX}
          value={adding}
          onChange={(e) => {
            setAdding(e.target.value);
            setNote("");
          }}
          onKeyDown={(e) => e.key === "Enter" && add()}
        />
        <Button disabled={!adding.trim()} onClick={add}>
          Add
        </Button>
      </div>
      {note && <p className="field-error" role="alert">{note}</p>}
    </Dialog>
  );
}

type PersonKey = "firstName" | "lastName" | "role" | "company" | "email" | "phone";

// The person's own fields, the same in the contact form and the hub's "Add Contact".
export function PersonFields({ f, set, emailOk }: { f: Record<PersonKey, string>; set(k: PersonKey): (e: { target: { value: string } }) => void; emailOk: boolean }) {
  return (
    <>
      <label>
        First name
        <input className="input" name="firstName" value={f.firstName} onChange={set("firstName")} />
      </label>
      <label>
        Last name
        <input className="input" value={f.lastName} onChange={set("lastName")} />
      </label>
      <label>
        Role
        <input className="input" placeholder="e.g. Finance lead" value={f.role} onChange={set("role")} />
      </label>
      <label>
        Company
        <input className="input" value={f.company} onChange={set("company")} />
      </label>
      <div className="field-stack">
        <label>
          Email
          <input className={emailOk ? "input" : "input is-invalid"} aria-invalid={!emailOk} value={f.email} onChange={set("email")} />
        </label>
        {!emailOk && <span className="field-error">{INVALID_EMAIL_TEXT}</span>}
      </div>
      <label>
        Phone
        <input className="input" value={f.phone} onChange={set("phone")} />
      </label>
    </>
  );
}

const orNull = (s: string) => (s.trim() === "" ? null : s.trim());

// The `contact_save` input from a form's fields, blank texts as null.
export function contactSaveInput(
  f: Record<PersonKey | "links" | "notes", string> & { tags: readonly string[]; dnd: boolean },
  id: string | null,
  workspaceId: string,
) {
  return {
    id,
    workspaceId,
    firstName: f.firstName.trim(),
    lastName: f.lastName.trim(),
    role: orNull(f.role),
    company: orNull(f.company),
    email: orNull(f.email),
    phone: orNull(f.phone),
    links: orNull(f.links),
    notes: orNull(f.notes),
    tags: writeTags(f.tags),
    dnd: f.dnd,
  };
}
