// One workspace's address book: header with counts, the client profile strip, tag chips,
// key contacts as large cards and everyone else as small ones, the contact form, the
// record panel, the tag manager and the CSV import.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { listen } from "../../bridge/index";
import type { Workspace } from "../../bridge/types";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { liveBackend } from "../../bridge/backend";
import { Button } from "../../ui/Button";
import { everyWhileShown } from "../../ui/usePolled";
import { KeptPlace } from "../../ui/KeptPlace";
import { ContactForm, moveTargets, type MoveTarget } from "./ContactForm";
import { CopyIcon, ManageTagsDialog, PersonBadge, QuietBadge, TagChip } from "./ContactParts";
import { ensureContractsFolder, openContracts } from "./links";
import { ImportDialog } from "./ImportDialog";
import { useCardWindow } from "./cardWindow";
import { lastEmailedText, sameFilter, subtitleText, tagChips, visibleContacts, type Contact, type TagFilter } from "./people";
import { EmailMenu, menuAt, RecordPanel, type MenuRequest } from "./RecordPanel";
import { readTags } from "./tags";
import "./contacts.css";
import { Name, Names, plainName, withoutDirection } from "../../ui/Name";

const OPT_IN = "Contacts are opt-in here.";
const RELOAD_GAP_MS = 500;

/** Whether the user's membership of the workspace lets them see its contacts. */
export function contactsAllowed(memberships: unknown, workspaceId: string): boolean {
  if (!Array.isArray(memberships)) return true;
  const m = (memberships as { workspaceId?: string; role?: string; permissions?: unknown }[]).find((x) => x?.workspaceId === workspaceId);
  if (!m || m.role === "owner" || m.role === "admin") return true;
  const p = m.permissions as Record<string, unknown> | null | undefined;
  return typeof p === "object" && p !== null && p.contacts === true;
}

export function ProfileStrip({ be, workspaceId }: { be: Backend; workspaceId: string }) {
  const empty = { address: "", phone: "", notes: "" };
  const [saved, setSaved] = useState(empty);
  const [draft, setDraft] = useState(empty);
  const [tick, setTick] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    let gone = false;
    be.invoke<{ address: string | null; phone: string | null; notes: string | null }>("contacts_profile_get", { workspaceId }).then(
      (p) => {
        if (gone) return;
        const v = { address: p.address ?? "", phone: p.phone ?? "", notes: p.notes ?? "" };
        setSaved(v);
        setDraft(v);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [be, workspaceId]);
  const dirty = draft.address !== saved.address || draft.phone !== saved.phone || draft.notes !== saved.notes;
  const blankNull = (s: string) => (s.trim() === "" ? null : s.trim());
  const save = async () => {
    setError("");
    try {
      const kept = draft;
      await be.invoke("contacts_profile_set", { profile: { workspaceId, address: blankNull(kept.address), phone: blankNull(kept.phone), notes: blankNull(kept.notes) } });
      setSaved(kept);
      setTick(true);
      setTimeout(() => setTick(false), 1800);
    } catch (e) {
      setError(stripErrorPrefix(asText(e)));
    }
  };
  const field = (k: keyof typeof empty, label: string, placeholder: string) => (
    <label className="profile-field">
      <span className="field-label">{label}</span>
      <input className="input" placeholder={placeholder} value={draft[k]} onChange={(e) => setDraft({ ...draft, [k]: e.target.value })} />
    </label>
  );
  return (
    <section className="profile-strip" aria-label="Client profile">
      {field("address", "Main Address", "Registered / office address")}
      {field("phone", "Main Phone", "Switchboard")}
      {field("notes", "Notes", "Anything the team should know about this client")}
      <div className="profile-actions">
        <KeptPlace shown={tick ? 1 : dirty ? 0 : null}>
          {[
            <Button key="save" variant="primary" onClick={() => void save()}>
              Save
            </Button>,
            <span key="tick" className="saved-tick">
              Saved ✓
            </span>,
          ]}
        </KeptPlace>
        {be.has("cfm_ensure_root") && be.has("cfm_list") && be.has("cfm_create_folder") && be.has("create_tab") && (
          <Button title="Legal & procedural documents for this client (Files > Contracts)" onClick={() => void openContracts(be, workspaceId).catch(() => {})}>
            <span aria-hidden>📁</span> Contracts
          </Button>
        )}
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
    </section>
  );
}

function useCopied(): [string | null, (id: string, text: string) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  return [
    copied,
    (id, text) =>
      void navigator.clipboard?.writeText(text).then(() => {
        setCopied(id);
        setTimeout(() => setCopied((c) => (c === id ? null : c)), 1200);
      }, () => {}),
  ];
}

export default function ContactsView({ workspaceId, be = liveBackend }: { workspaceId: string; be?: Backend }) {
  const [contacts, setContacts] = useState<Contact[] | null>(null);
  const [lastEmailed, setLastEmailed] = useState<Record<string, number>>({});
  const [lastTouch, setLastTouch] = useState<Record<string, number>>({});
  const [heatMap, setHeatMap] = useState(true);
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [subCount, setSubCount] = useState(0);
  const [candidates, setCandidates] = useState<Workspace[]>([]);
  // undefined while loading, null when the load failed
  const [memberships, setMemberships] = useState<unknown>(undefined);
  const [refused, setRefused] = useState(false);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<TagFilter>({ kind: "all" });
  const [recent, setRecent] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [form, setForm] = useState<{ contact: Contact | null } | null>(null);
  const [tagsOpen, setTagsOpen] = useState(false);
  const [importing, setImporting] = useState(false);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [copied, copy] = useCopied();
  // One reload at a time and at most one waiting, so a burst of change events (an import)
  // costs two lists, not one per contact.
  const loading = useRef<{ running: boolean; again: boolean }>({ running: false, again: false });

  const reload = useCallback(async () => {
    const l = loading.current;
    if (l.running) {
      l.again = true;
      return;
    }
    l.running = true;
    let began = 0;
    try {
      do {
        // A queued reload waits out the rest of half a second after the last one began,
        // so a stream of changes (an import) leaves the backend time for the changes.
        if (began > 0) await new Promise((r) => setTimeout(r, Math.max(0, RELOAD_GAP_MS - (Date.now() - began))));
        began = Date.now();
        l.again = false;
        await Promise.all([
          be.invoke<Contact[]>("contacts_list", { workspaceId }).then(
            (list) => {
              setContacts(list);
              setRefused(false);
            },
            (e) => stripErrorPrefix(asText(e)) === OPT_IN && setRefused(true),
          ),
          be.has("mail_last_emailed")
            ? be.invoke<Record<string, number>>("mail_last_emailed", { workspaceId }).then((m) => m && typeof m === "object" && setLastEmailed(m), () => {})
            : Promise.resolve(),
        ]);
      } while (l.again);
    } finally {
      l.running = false;
    }
  }, [be, workspaceId]);

  useEffect(() => {
    let gone = false;
    if (be.has("cfm_ensure_root") && be.has("cfm_list") && be.has("cfm_create_folder")) void ensureContractsFolder(be, workspaceId).catch(() => {});
    be.invoke<Workspace[]>("list_workspaces").then((all) => {
      if (gone) return;
      setWorkspace(all.find((w) => w.id === workspaceId) ?? null);
      setSubCount(all.filter((w) => w.parentId === workspaceId && w.archivedAt === null).length);
      setCandidates(all.filter((w) => w.archivedAt === null));
    }, () => {});
    // Read again when the sync round hears of a change: a grant given while the page is open
    // shows the contacts without a reload, and one withdrawn hides them.
    const readMemberships = () =>
      be.invoke<unknown>("team_memberships").then((m) => !gone && setMemberships(m), () => !gone && setMemberships((k: unknown) => (k === undefined ? null : k)));
    void readMemberships();
    void reload();
    be.invoke<Record<string, number>>("contacts_last_touch", { workspaceId }).then((m) => !gone && setLastTouch(m ?? {}), () => {});
    be.invoke<{ heatMapEnabled?: boolean }>("get_app_settings").then((s) => !gone && setHeatMap(s?.heatMapEnabled !== false), () => {});
    const stops: (() => void)[] = [];
    // A change pulled from the server is told by "sync-applied" alone.
    for (const ev of [`contacts-changed-${workspaceId}`, "contact-emails-changed", "sync-applied", "memberships-changed"]) {
      try {
        stops.push(listen(ev, () => void (ev === "memberships-changed" ? Promise.all([readMemberships(), reload()]) : reload())));
      } catch {
        // no bridge to listen on
      }
    }
    const stopTimer = everyWhileShown(() => void reload(), 15_000);
    return () => {
      gone = true;
      stopTimer();
      for (const s of stops) s();
    };
  }, [be, workspaceId, reload]);

  // Nobody's contacts show before the memberships say whether this member may see them.
  const list = useMemo(() => (memberships === undefined ? [] : (contacts ?? [])), [contacts, memberships]);
  const chips = useMemo(() => tagChips(list), [list]);
  const shown = useMemo(() => visibleContacts(list, filter, query, recent, lastEmailed), [list, filter, query, recent, lastEmailed]);
  const targets: MoveTarget[] = useMemo(() => moveTargets(candidates, memberships), [candidates, memberships]);
  const keyCount = useMemo(() => list.filter((c) => readTags(c.tags).length > 0).length, [list]);
  const name = workspace?.name ?? "Workspace";
  const now = Date.now() / 1000;
  const known = useMemo(() => new Set(list.filter((c) => c.email?.trim()).map((c) => (c.email as string).toLowerCase())), [list]);
  const openContact = list.find((c) => c.id === openId) ?? null;
  const keyWindow = useCardWindow(shown.key.length, shown);
  const othersWindow = useCardWindow(shown.others.length, shown);
  const keyShown = shown.key.slice(keyWindow.first, keyWindow.last);
  const othersShown = shown.others.slice(othersWindow.first, othersWindow.last);

  // Keyed, so that the form keeps its state when the notice takes the view's place.
  const contactForm = form && (
    <ContactForm
      key="contact-form"
      be={be}
      workspaceId={workspaceId}
      workspaceName={workspace?.name ?? ""}
      contact={form.contact}
      targets={targets}
      contacts={list}
      onClose={(changed) => {
        setForm(null);
        if (changed) void reload();
      }}
    />
  );

  if (refused || (memberships && !contactsAllowed(memberships, workspaceId))) {
    // A form already open when the access went stays, with what was typed in it: its save
    // says why it cannot go.
    return (
      <main className="contacts-view" data-testid="contacts-view">
        <div className="empty-note opt-in-notice" role="note">
          <strong>Contacts are opt-in here</strong>
          <p className="muted">This Workspace's contact book is managed by its owner. Ask them to enable Contacts for you in Team Admin.</p>
        </div>
        {contactForm}
      </main>
    );
  }

  const emailButton = (c: Contact, label: boolean) =>
    c.email && (
      <Button
        size="sm"
        title={label ? undefined : "Email this person"}
        aria-label={label ? undefined : "Email this person"}
        onClick={(e) => {
          e.stopPropagation();
          setMenu({ address: c.email!, subject: null, workspaceId, at: menuAt(e.currentTarget) });
        }}
      >
        {label ? "Email" : "✉"}
      </Button>
    );
  const roleLine = (c: Contact) => {
    const t = [c.role, c.company].filter((x): x is string => !!x);
    return t.length > 0 ? (
      <div className="muted">
        <Names texts={t} separator=" · " />
      </div>
    ) : null;
  };
  const reachLines = (c: Contact) => (
    <>
      {c.email && (
        <div>
          <Name text={c.email} />
        </div>
      )}
      {c.phone && (
        <div>
          <Name text={c.phone} />
        </div>
      )}
    </>
  );

  return (
    <main className="contacts-view" data-testid="contacts-view">
      <header className="contacts-view-header">
        {workspace?.logo ? (
          <img className="ws-logo" src={workspace.logo} alt="" />
        ) : (
          <span className="ws-letter" style={{ background: workspace?.colour }} aria-hidden>
            {([...withoutDirection(workspace?.name ?? "").trim()][0] ?? "?").toUpperCase()}
          </span>
        )}
        <div className="contacts-view-title">
          <h1>{`${plainName(name)} contacts`}</h1>
          <p className="muted">{subtitleText(list.length, keyCount, subCount)}</p>
        </div>
        <input className="input" type="search" placeholder="Search people" aria-label="Search people" value={query} onChange={(e) => setQuery(e.target.value)} />
        {be.has("account_pref_get") && be.has("account_pref_set") && (
          <Button title="Choose the tags offered when you add or edit a contact" onClick={() => setTagsOpen(true)}>
            Manage tags
          </Button>
        )}
        {/* Adding waits for the memberships to say the contacts are open to the user. */}
        {be.has("contact_save") && memberships !== undefined && (
          <>
            <Button title="Import contacts from a CSV file" onClick={() => setImporting(true)}>
              Import CSV
            </Button>
            <Button variant="primary" onClick={() => setForm({ contact: null })}>
              Add contact
            </Button>
          </>
        )}
      </header>
      {be.has("contacts_profile_get") && be.has("contacts_profile_set") && <ProfileStrip be={be} workspaceId={workspaceId} />}
      {chips.length > 0 && (
        <div className="chips contacts-chips">
          {chips.map((c) => (
            <button key={c.label} type="button" className={sameFilter(c.filter, filter) ? "chip is-on" : "chip"} aria-pressed={sameFilter(c.filter, filter)} onClick={() => setFilter(c.filter)}>
              {plainName(c.label)}
            </button>
          ))}
          <button type="button" className={recent ? "chip is-on" : "chip"} aria-pressed={recent} title="Sort by who you emailed most recently" onClick={() => setRecent(!recent)}>
            Recently emailed
          </button>
        </div>
      )}
      {contacts !== null && memberships !== undefined && shown.key.length + shown.others.length === 0 && (
        <div className="empty-note">
          {query.trim() ? (
            <strong>Nobody matches that search</strong>
          ) : (
            <>
              <strong>No contacts yet</strong>
              <p className="muted">
                Keep this Workspace's key people here - who signs things off, who to call about invoices, who actually answers the phone. Contacts sync to everyone in the team.
              </p>
            </>
          )}
        </div>
      )}
      {shown.key.length > 0 && (
        <section>
          <h2>Key contacts</h2>
          <div className="contact-cards-large" ref={keyWindow.grid} style={{ paddingTop: keyWindow.padTop, paddingBottom: keyWindow.padBottom }}>
            {keyShown.map((c) => (
              <article key={c.id} className="contact-card-large" data-contact={c.id}>
                <PersonBadge name={c.name} size="lg" />
                <div className="contact-card-body">
                  <button type="button" className="contact-name link-btn" onClick={() => setOpenId(c.id)}>
                    <Name text={c.name} />
                  </button>
                  <div className="tag-row">
                    {readTags(c.tags).map((t) => (
                      <TagChip key={t} tag={t} />
                    ))}
                    <QuietBadge contact={c} lastTouch={lastTouch[c.id]} enabled={heatMap} />
                  </div>
                  {roleLine(c)}
                  {reachLines(c)}
                  <div className="contact-card-actions">
                    {emailButton(c, true)}
                    <Button size="sm" onClick={() => setOpenId(c.id)}>
                      Open record
                    </Button>
                  </div>
                  <div className="muted">{lastEmailedText(lastEmailed[c.id], now)}</div>
                </div>
              </article>
            ))}
          </div>
        </section>
      )}
      {shown.others.length > 0 && (
        <section>
          {shown.key.length > 0 && <h2>Everyone else</h2>}
          <div className="contact-cards-small" ref={othersWindow.grid} style={{ paddingTop: othersWindow.padTop, paddingBottom: othersWindow.padBottom }}>
            {othersShown.map((c) => (
              <article
                key={c.id}
                className="contact-card-small"
                data-contact={c.id}
                tabIndex={0}
                onClick={() => setOpenId(c.id)}
                onKeyDown={(e) => e.key === "Enter" && e.target === e.currentTarget && setOpenId(c.id)}
              >
                <PersonBadge name={c.name} />
                <div className="contact-card-body">
                  <Name className="contact-name" text={c.name} />
                  <div className="tag-row">
                    {readTags(c.tags).map((t) => (
                      <TagChip key={t} tag={t} small />
                    ))}
                  </div>
                  {roleLine(c)}
                  <div className="tag-row">
                    <QuietBadge contact={c} lastTouch={lastTouch[c.id]} enabled={heatMap} />
                    {c.dnd && <span className="badge-no-email">No email</span>}
                  </div>
                  {reachLines(c)}
                  <div className="muted">{lastEmailedText(lastEmailed[c.id], now)}</div>
                </div>
                {c.email && (
                  <div className="contact-card-actions">
                    {emailButton(c, false)}
                    <Button
                      size="sm"
                      title="Copy email address"
                      aria-label="Copy email address"
                      onClick={(e) => {
                        e.stopPropagation();
                        copy(c.id, c.email!);
                      }}
                    >
                      {copied === c.id ? "✓" : <CopyIcon />}
                    </Button>
                  </div>
                )}
              </article>
            ))}
          </div>
        </section>
      )}
      {openContact && (
        <RecordPanel
          be={be}
          contact={openContact}
          workspaceName={name}
          workspaceId={workspaceId}
          contacts={list}
          onClose={() => setOpenId(null)}
          onEdit={() => {
            setOpenId(null);
            setForm({ contact: openContact });
          }}
          onChanged={() => void reload()}
        />
      )}
      {contactForm}
      {tagsOpen && <ManageTagsDialog be={be} onClose={() => setTagsOpen(false)} />}
      {importing && (
        <ImportDialog
          workspaceId={workspaceId}
          knownEmails={known}
          save={(input) => be.invoke("contact_save", { input })}
          onClose={(changed) => {
            setImporting(false);
            if (changed) void reload();
          }}
        />
      )}
      {menu && <EmailMenu be={be} request={menu} onClose={() => setMenu(null)} />}
    </main>
  );
}
