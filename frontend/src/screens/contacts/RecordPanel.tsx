// A contact's record: details with copy buttons, tags, notes and do-not-email edited in
// place, deletion, and the e-mail trail; and the e-mail menu that composes to a contact
// with the user's logging address as blind copy.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { Name, Names, plainName } from "../../ui/Name";
import { type ContactEmail, CopyIcon, dateTimeText, emailTime, PersonBadge, TagChip, useTimeline } from "./ContactParts";
import { openLink } from "./links";
import { MAILTO_REFUSED_HINT, mailtoFor } from "./mailto";
import { linkTarget, stringArray, type Contact } from "./people";
import { offerList, readTags, tagsInUse, TAG_MAX, usePresets, writeTags } from "./tags";
import { attachmentCount, gmailComposeUrl, menuPosition, outlookComposeUrl, replySubject, trailCounts, trailGroups, type TrailFilter } from "./trail";

const copy = (text: string) => navigator.clipboard?.writeText(text) ?? Promise.reject(new Error("no clipboard"));

/** The user's mail-in logging address, or null when mail-in is off or unknown. */
export function useLoggingAddress(be: Backend): string | null {
  const [address, setAddress] = useState<string | null>(null);
  useEffect(() => {
    if (!be.has("mail_address")) return;
    let gone = false;
    be.invoke<{ enabled?: boolean; address?: string }>("mail_address").then(
      (r) => !gone && setAddress(r?.enabled === true && r.address ? r.address : null),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [be]);
  return address;
}

export interface MenuRequest {
  address: string;
  subject: string | null;
  workspaceId: string;
  at: { left: number; bottom: number };
  // A dialog the menu opens over: fixed places inside it count from its corner.
  host?: Element | null;
}

export const menuAt = (el: Element) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, bottom: r.bottom };
};
export const menuHost = (el: Element) => el.closest(".dialog");

export function EmailMenu({ be, request, onClose }: { be: Backend; request: MenuRequest; onClose(): void }) {
  const bcc = useLoggingAddress(be);
  const place = menuPosition(request.at, { width: window.innerWidth, height: window.innerHeight });
  const corner = request.host?.getBoundingClientRect() ?? { left: 0, top: 0 };
  const pos = { left: place.left - corner.left, top: place.top - corner.top };
  const subject = request.subject?.trim() || null;
  const mailto = mailtoFor(request.address, { bcc, subject });
  const inWorkspace = async (url: string) => {
    try {
      await be.invoke("open_workspace", { id: request.workspaceId });
      await be.invoke("create_tab", { workspaceId: request.workspaceId, url });
    } catch {
      // the menu has closed; nothing to show it in
    }
  };
  const entries = [
    { label: "Gmail", line: "opens in the contact's Workspace", run: () => void inWorkspace(gmailComposeUrl(request.address, bcc, subject)) },
    {
      label: "Outlook (web)",
      line: bcc ? "opens in the contact's Workspace - BCC copied, paste it in" : "opens in the contact's Workspace",
      run: () => {
        if (bcc) void copy(bcc).catch(() => {});
        void inWorkspace(outlookComposeUrl(request.address, bcc, subject));
      },
    },
    {
      label: "Use system email app",
      line: "Outlook desktop, Mail - whatever handles mailto",
      disabled: mailto === null,
      title: mailto === null ? MAILTO_REFUSED_HINT : undefined,
      run: () => mailto && void openLink(be, mailto).catch(() => {}),
    },
  ];
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return createPortal(
    <div className="email-menu-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="email-menu" role="menu" aria-label="Write an email" style={{ left: pos.left, top: pos.top }} data-testid="email-menu">
        {subject && (
          <p className="email-menu-subject">
            <Name text={subject} />
          </p>
        )}
        {entries.map((e) => (
          <button
            key={e.label}
            type="button"
            role="menuitem"
            className="email-menu-entry"
            disabled={e.disabled}
            title={e.title}
            onClick={() => {
              e.run();
              onClose();
            }}
          >
            <strong>{e.label}</strong>
            <span className="muted">{e.line}</span>
            {e.title && <span className="muted">{e.title}</span>}
          </button>
        ))}
        {bcc && (
          <p className="muted email-menu-note">
            BCC <Name text={bcc} /> is prefilled in Gmail and your mail app, so the email files itself here. Outlook on the web ignores it: paste it into Bcc.
          </p>
        )}
      </div>
    </div>,
    request.host ?? document.body,
  );
}

const dayText = (seconds: number) => new Date(seconds * 1000).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });

function CopyRow({ label, value, children }: { label: string; value: string; children?: ReactNode }) {
  const [done, setDone] = useState(false);
  return (
    <div className="record-row">
      <span className="record-label">{label}</span>
      <span className="record-value">{children ?? <Name text={value} />}</span>
      <button
        type="button"
        className="icon-btn"
        title={`Copy ${label.toLowerCase()}`}
        aria-label={`Copy ${label.toLowerCase()}`}
        onClick={() =>
          void copy(value).then(() => {
            setDone(true);
            setTimeout(() => setDone(false), 1400);
          }, () => {})
        }
      >
        {done ? "✓" : <CopyIcon />}
      </button>
    </div>
  );
}

export interface RecordPanelProps {
  be: Backend;
  contact: Contact;
  workspaceName: string;
  workspaceId: string;
  contacts?: readonly { tags: string | null }[];
  onClose(): void;
  onEdit(): void;
  onChanged(): void;
}

export function RecordPanel({ be, contact, workspaceName, workspaceId, contacts, onClose, onEdit, onChanged }: RecordPanelProps) {
  const [tags, setTags] = useState(() => readTags(contact.tags));
  const [notes, setNotes] = useState(contact.notes ?? "");
  const [dnd, setDnd] = useState(contact.dnd);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [reallyDelete, setReallyDelete] = useState(false);
  const [adding, setAdding] = useState<string | null>(null);
  // Escape closes the tag input without adding; the blur that follows must not add either.
  const escaped = useRef(false);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<TrailFilter>("all");
  const [newest, setNewest] = useState(true);
  const [open, setOpen] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [all, setAll] = useState<readonly { tags: string | null }[]>(contacts ?? []);
  const presets = usePresets(be);
  const mails = useTimeline(be, contact.id);
  const bcc = useLoggingAddress(be);

  // The contact as last shown: a change of it (saved here or pulled from another computer)
  // replaces what the user has not edited, and leaves what they typed and not yet saved.
  const shownAs = useRef({ id: contact.id, tags: readTags(contact.tags), notes: contact.notes ?? "", dnd: contact.dnd });
  useEffect(() => {
    const was = shownAs.current;
    const now = { id: contact.id, tags: readTags(contact.tags), notes: contact.notes ?? "", dnd: contact.dnd };
    shownAs.current = now;
    const other = was.id !== now.id;
    setTags((t) => (other || JSON.stringify(t) === JSON.stringify(was.tags) ? now.tags : t));
    setNotes((n) => (other || n === was.notes ? now.notes : n));
    setDnd((d) => (other || d === was.dnd ? now.dnd : d));
  }, [contact.id, contact.updatedAt]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (contacts) return setAll(contacts);
    be.invoke<{ tags: string | null }[]>("contacts_list_all").then(setAll, () => {});
  }, [be, contacts]);
  const suggestions = offerList(presets.list, useMemo(() => tagsInUse(all), [all]), Infinity, tags);

  const changed =
    JSON.stringify(tags) !== JSON.stringify(readTags(contact.tags)) || notes.trim() !== (contact.notes ?? "").trim() || dnd !== contact.dnd;
  const save = async () => {
    setBusy(true);
    setError("");
    try {
      await be.invoke("contact_save", {
        input: {
          id: contact.id,
          workspaceId: contact.workspaceId,
          firstName: (contact.firstName ?? "").trim(),
          lastName: (contact.lastName ?? "").trim(),
          role: contact.role,
          company: contact.company,
          email: contact.email,
          phone: contact.phone,
          links: contact.links,
          notes: notes.trim() === "" ? null : notes.trim(),
          tags: writeTags(tags),
          dnd,
        },
      });
      onChanged();
      onClose();
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
      setBusy(false);
    }
  };
  const remove = async () => {
    try {
      await be.invoke("contact_delete", { id: contact.id });
      onChanged();
      onClose();
    } catch {
      // nothing to show
    }
  };
  const addTag = (t: string) => {
    const v = t.trim();
    if (v && !tags.includes(v)) setTags([...tags, v]);
    setAdding(null);
  };

  const counts = trailCounts(mails);
  const groups = trailGroups(mails, search, filter, newest);
  const latest = mails.reduce((m, e) => Math.max(m, emailTime(e)), 0);
  const firstWord = contact.name.trim().split(/\s+/)[0] ?? "";
  const sub = [contact.role, contact.company].filter((t): t is string => !!t);

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      size="lg"
      testId="record-panel"
      onEscapeKeyDown={(e) => (adding !== null || menu !== null) && e.preventDefault()}
      title={
        <span className="record-title">
          <PersonBadge name={contact.name} size="lg" />
          <span>
            <Name text={contact.name} /> {tags.map((t) => <TagChip key={t} tag={t} small />)}
            <span className="record-sub muted">
              {sub.length > 0 ? <Names texts={sub} separator=" · " /> : <Name text={workspaceName} />} · added {dayText(contact.createdAt)}
            </span>
          </span>
        </span>
      }
      footer={
        <>
          {error && <span className="field-error" role="alert">{error}</span>}
          {contact.email && (
            <Button onClick={(e) => setMenu({ address: contact.email!, subject: null, workspaceId, at: menuAt(e.currentTarget), host: menuHost(e.currentTarget) })}>New email</Button>
          )}
          <Button onClick={onEdit}>Edit</Button>
          <Button variant="primary" disabled={!changed || busy} onClick={() => void save()}>
            Save changes
          </Button>
        </>
      }
    >
      <div className="record-columns">
        <div className="record-left">
          <h3>Details</h3>
          {contact.email && <CopyRow label="Email" value={contact.email} />}
          {contact.phone && <CopyRow label="Phone" value={contact.phone} />}
          {contact.company && <CopyRow label="Company" value={contact.company} />}
          {contact.role && <CopyRow label="Role" value={contact.role} />}
          {contact.links && (
            <CopyRow label="Link" value={contact.links}>
              <button type="button" className="link-btn" onClick={() => void openLink(be, linkTarget(contact.links!)).catch(() => {})}>
                <Name text={contact.links} />
              </button>
            </CopyRow>
          )}
          <CopyRow label="Workspace" value={workspaceName} />
          <h3>Tags</h3>
          <div className="tag-field-row">
            {tags.map((t) => (
              <TagChip key={t} tag={t} onRemove={() => setTags(tags.filter((x) => x !== t))} />
            ))}
            {adding === null ? (
              <Button
                size="sm"
                onClick={() => {
                  escaped.current = false;
                  setAdding("");
                }}
              >
                Add tag
              </Button>
            ) : (
              <>
                <input
                  className="input"
                  autoFocus
                  list={`tag-offers-${contact.id}`}
                  maxLength={TAG_MAX}
                  placeholder="Tag name…"
                  aria-label="Tag name"
                  value={adding}
                  onChange={(e) => {
                    const native = e.nativeEvent as InputEvent;
                    // A pick from the offer list arrives as a change that is not typing.
                    if (native.inputType !== "insertText" && native.inputType !== "deleteContentBackward" && suggestions.includes(e.target.value)) addTag(e.target.value);
                    else setAdding(e.target.value);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") addTag(adding);
                    if (e.key === "Escape") {
                      e.stopPropagation();
                      escaped.current = true;
                      setAdding(null);
                    }
                  }}
                  onBlur={() => {
                    if (!escaped.current && adding !== null) addTag(adding);
                    escaped.current = false;
                  }}
                />
                <datalist id={`tag-offers-${contact.id}`}>
                  {suggestions.map((s) => (
                    <option key={s} value={s} />
                  ))}
                </datalist>
              </>
            )}
          </div>
          <h3>Notes</h3>
          <textarea className="input" rows={4} placeholder="Sign-off habits, availability, anything the team should know…" value={notes} onChange={(e) => setNotes(e.target.value)} />
          <h3>Email preferences</h3>
          <label className="check">
            <input type="checkbox" checked={dnd} onChange={(e) => setDnd(e.target.checked)} /> Do not email - this person has asked not to receive emails
          </label>
          <p>
            <Button variant="danger" onClick={() => (reallyDelete ? void remove() : setReallyDelete(true))}>
              {reallyDelete ? (
                <>
                  Really delete <Name text={contact.name} />?
                </>
              ) : (
                "Delete contact"
              )}
            </Button>
          </p>
        </div>
        <div className="record-right">
          <h3>
            Email trail{" "}
            <span className="muted">
              {mails.length === 0 ? "no messages yet" : `${mails.length} ${mails.length === 1 ? "message" : "messages"} · last ${dayText(latest)}`}
            </span>
          </h3>
          {bcc && (
            <p className="record-bcc">
              <span className="muted">BCC</span> <Name text={bcc} />{" "}
              <Button
                size="sm"
                title="Copy your logging address"
                onClick={() =>
                  void copy(bcc).then(() => {
                    setCopied(true);
                    setTimeout(() => setCopied(false), 1400);
                  }, () => {})
                }
              >
                {copied ? "Copied" : "Copy"}
              </Button>
            </p>
          )}
          <input className="input" type="search" placeholder="Search these emails" aria-label="Search these emails" value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="chips">
            {(
              [
                ["all", "All "],
                ["out", "Sent "],
                ["in", "Received "],
                ["atts", "With attachments "],
              ] as const
            ).map(([k, label]) => (
              <button key={k} type="button" className={filter === k ? "chip is-on" : "chip"} aria-pressed={filter === k} onClick={() => setFilter(k)}>
                {label}
                {counts[k]}
              </button>
            ))}
            <button type="button" className="chip" onClick={() => setNewest(!newest)}>
              {newest ? "Newest first" : "Oldest first"}
            </button>
          </div>
          {groups.length === 0 &&
            (mails.length === 0 ? (
              <div className="empty-note">
                <strong>No logged emails yet</strong>
                <p className="muted">BCC your logging address (Settings, Email logging) on any email to <Name text={firstWord} /> and it lands here for the whole team.</p>
              </div>
            ) : (
              <p className="muted">Nothing matches</p>
            ))}
          {groups.map((g) => (
            <section key={g.month} className="trail-month">
              <h4>{g.month}</h4>
              <ul>
                {g.mails.map((m) => (
                  <TrailEmail
                    key={m.id}
                    mail={m}
                    open={open === m.id}
                    onToggle={() => setOpen(open === m.id ? null : m.id)}
                    onReply={contact.email ? (el) => setMenu({ address: contact.email!, subject: replySubject(m.subject), workspaceId, at: menuAt(el), host: menuHost(el) }) : undefined}
                  />
                ))}
              </ul>
            </section>
          ))}
        </div>
      </div>
      {menu && <EmailMenu be={be} request={menu} onClose={() => setMenu(null)} />}
    </Dialog>
  );
}

function TrailEmail({ mail, open, onToggle, onReply }: { mail: ContactEmail; open: boolean; onToggle(): void; onReply?: (el: Element) => void }) {
  const files = attachmentCount(mail);
  const to = stringArray(mail.toAddrs);
  let atts: { name: string; type?: string }[] = [];
  try {
    const v: unknown = JSON.parse(mail.attachments ?? "[]");
    if (Array.isArray(v)) atts = v.filter((a) => a && typeof a === "object").map((a) => ({ name: String(a.name ?? ""), type: typeof a.type === "string" ? a.type : undefined }));
  } catch {
    // unreadable attachments list: none shown
  }
  return (
    <li className={open ? "trail-email is-open" : "trail-email"} data-email={mail.id}>
      <button type="button" className="trail-email-head" onClick={onToggle}>
        <span className={`logged-dir dir-${mail.direction === "out" ? "out" : "in"}`}>{mail.direction === "out" ? "Sent" : "Received"}</span>
        <strong>{mail.subject?.trim() ? <Name text={mail.subject.trim()} /> : "(no subject)"}</strong>
        {files > 0 && <span className="muted"> {files === 1 ? "1 file" : `${files} files`}</span>}
        <span className="muted"> {dateTimeText(emailTime(mail))}</span>
        <span className="muted trail-people">
          <Name text={mail.fromAddr ?? ""} />
          {to.length > 0 && (
            <>
              {" → "}
              <Names texts={to} />
            </>
          )}
        </span>
        <span className={open ? "trail-body" : "trail-body one-line"}><Name text={(mail.bodyText ?? "").trim()} /></span>
      </button>
      {open && (
        <div className="trail-more">
          {atts.map((a, i) => (
            <span key={i} className="attachment-chip" title={a.type === undefined ? undefined : plainName(a.type)}>
              <Name text={a.name} />
            </span>
          ))}
          {onReply && (
            <Button size="sm" onClick={(e) => onReply(e.currentTarget)}>
              Reply
            </Button>
          )}
        </div>
      )}
    </li>
  );
}
