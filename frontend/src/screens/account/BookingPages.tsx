import { useCallback, useEffect, useRef, useState } from "react";
import { navigate } from "../../ui/navigate";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { liveBackend } from "../../bridge/backend";
import { KeptPlace } from "../../ui/KeptPlace";
import {
  addTag, bookingGate, canSaveWidget, computerZone, editableWidget, embedSnippet, FALLBACK_BOOKING_BASE, horizonDays, identityOf, MAX_QUESTIONS,
  minutesField, newWidget, noticeHours, pageAddress, sessionUserName, tagInputCommits, widgetToSave, withoutScheme, type BookingFields,
  type BookingWidget, type ListedWidget,
} from "./booking";
import { connectionsOf } from "./broker";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { canOpenPopup, openPopup } from "./popup";
import { useShell } from "../../model/session/shell";
import { Name, plainName } from "../../ui/Name";

const failText = (e: unknown) => stripErrorPrefix(asText(e));

interface Person {
  accountId: string | null;
  label: string;
}

// The main window's Booking Pages view.
export default function BookingPagesRoute() {
  return <BookingPages be={liveBackend} />;
}

export function BookingPages({ be }: { be: Backend }) {
  const shell = useShell();
  const [base, setBase] = useState(FALLBACK_BOOKING_BASE);
  const [widgets, setWidgets] = useState<ListedWidget[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [connections, setConnections] = useState<unknown[] | null>(null);
  const [me, setMe] = useState("You");
  const [people, setPeople] = useState<Person[]>([]);
  const [editing, setEditing] = useState<{ id: string | null; widget: BookingWidget } | null>(null);

  const loadList = useCallback(async () => {
    try {
      const r = await be.invoke<{ widgets?: unknown }>("booking_widgets_list");
      setWidgets(Array.isArray(r?.widgets) ? (r.widgets as ListedWidget[]) : []);
      setListError(null);
    } catch (e) {
      setListError(failText(e));
    }
  }, [be]);

  useEffect(() => {
    if (be.has("booking_base")) be.invoke<string>("booking_base").then((b) => typeof b === "string" && b && setBase(b), () => {});
    void loadList();
    if (be.has("broker_connections")) {
      be.invoke<unknown>("broker_connections").then(
        (r) => setConnections(connectionsOf(r)),
        () => setConnections(null),
      );
    }
    if (be.has("sync_session")) be.invoke<{ email?: string } | null>("sync_session").then((s) => setMe(sessionUserName(s?.email)), () => {});
    if (be.has("chat_contacts")) {
      be.invoke<unknown>("chat_contacts").then(
        (r) => {
          const list = Array.isArray(r) ? r : [];
          setPeople(
            list
              .filter((c): c is { accountId: string; name?: string; email?: string; former?: boolean } => !!c && typeof c === "object" && c.former !== true && typeof c.accountId === "string")
              .map((c) => ({ accountId: c.accountId, label: String(c.name || c.email || c.accountId) })),
          );
        },
        () => {},
      );
    }
  }, [be, loadList]);

  const gate = bookingGate(connections);
  const tz = computerZone();

  return (
    <div className="booking" data-testid="booking-pages">
      <div className="booking-top">
        <button type="button" className="link-btn" onClick={() => navigate("home")}>
          ← Workspaces
        </button>
      </div>
      {gate === "connect" && (
        <div className="booking-gate" data-testid="booking-gate">
          <h1>Connect a calendar first</h1>
          <p className="muted">
            Booking pages read your calendar to offer times you're genuinely free, then create the meeting and send the invites. Connect your Google or Microsoft
            calendar in Settings and this screen unlocks.
          </p>
          <Button variant="primary" onClick={() => shell.openSettings("calendar")}>
            Set up in Settings
          </Button>
        </div>
      )}
      {gate === "reconnect" && (
        <div className="booking-gate" data-testid="booking-gate">
          <h1>Your calendar connection needs attention</h1>
          <p className="muted">A calendar was connected before, but it needs reconnecting - until then booking pages can't see your busy times or create meetings.</p>
          <Button variant="primary" onClick={() => shell.openSettings("calendar")}>
            Reconnect in Settings
          </Button>
        </div>
      )}
      {gate === "open" && editing && (
        <BookingEditor
          be={be}
          base={base}
          id={editing.id}
          initial={editing.widget}
          people={[{ accountId: null, label: me }, ...people]}
          onCancel={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void loadList();
          }}
        />
      )}
      {gate === "open" && !editing && (
        <>
          <div className="booking-head">
            <div>
              <h1>Booking pages</h1>
              <p className="muted">Times offered respect your working hours, your calendars and your planned workload.</p>
            </div>
            {be.has("booking_widget_create") && (
              <Button variant="primary" onClick={() => setEditing({ id: null, widget: newWidget(tz) })}>
                New booking page
              </Button>
            )}
          </div>
          {listError && (
            <p className="text-danger" role="alert">
              {listError}
            </p>
          )}
          {widgets !== null && widgets.length === 0 && <p className="muted">No booking pages yet - create one and paste its embed into your website.</p>}
          <div className="booking-list">
            {(widgets ?? []).map((w) => (
              <BookingRow
                key={w.id}
                be={be}
                widget={w}
                address={pageAddress(base, w.id)}
                onEdit={() => setEditing({ id: w.id, widget: editableWidget(w, tz) })}
                onDeleted={() => void loadList()}
                onError={setListError}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}

function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

function BookingRow({ be, widget, address, onEdit, onDeleted, onError }: { be: Backend; widget: ListedWidget; address: string; onEdit(): void; onDeleted(): void; onError(t: string): void }) {
  const [copied, setCopied] = useState<"link" | "embed" | null>(null);
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = (what: "link" | "embed") => {
    const text = what === "link" ? address : embedSnippet(widget.id, address);
    copyText(text).then(
      () => {
        setCopied(what);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(null), 1800);
      },
      (e) => onError(failText(e)),
    );
  };
  const remove = async () => {
    try {
      await be.invoke("booking_widget_delete", { id: widget.id });
      onDeleted();
    } catch (e) {
      onError(failText(e));
    }
  };

  return (
    <div className="booking-row" data-testid="booking-row">
      <div className="booking-row-main">
        <div className="booking-name">
          <Name text={String(widget.name ?? "")} />
          {widget.status === "paused" && <span className="pill pill-warn">Paused</span>}
        </div>
        <div className="muted small">
          {plainName(String(widget.eventType ?? ""))} · {String(widget.durationMinutes ?? "")} min
        </div>
      </div>
      <div className="conn-actions">
        {canOpenPopup(be) && (
          <Button size="sm" onClick={() => void openPopup(be, address, "Booking page", "Booking page", true).catch((e) => onError(failText(e)))}>
            View page
          </Button>
        )}
        <Button size="sm" title="The page's address, for email and social posts" onClick={() => copy("link")}>
          <KeptPlace shown={copied === "link" ? 1 : 0}>{["Copy link", "Copied!"]}</KeptPlace>
        </Button>
        <Button size="sm" title="Code to put the page inside your website" onClick={() => copy("embed")}>
          <KeptPlace shown={copied === "embed" ? 1 : 0}>{["Copy embed", "Copied!"]}</KeptPlace>
        </Button>
        {be.has("booking_widget_update") && (
          <Button size="sm" onClick={onEdit}>
            Edit
          </Button>
        )}
        {be.has("booking_widget_delete") &&
          (confirming ? (
            <>
              <Button size="sm" variant="danger" onClick={() => void remove()}>
                Really delete
              </Button>
              <Button size="sm" variant="ghost" onClick={() => setConfirming(false)}>
                Keep
              </Button>
            </>
          ) : (
            <Button size="sm" variant="ghost" title="Delete this booking page (past bookings are kept)" aria-label="Delete" onClick={() => setConfirming(true)}>
              <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
                <path d="M2.5 4h9M5.5 4V2.5h3V4M4 4l.6 8h4.8L10 4" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
              </svg>
            </Button>
          ))}
      </div>
    </div>
  );
}

const DETAILS: Array<{ key: keyof BookingFields | null; label: string }> = [
  { key: null, label: "First name" },
  { key: null, label: "Email" },
  { key: "lastName", label: "Last name" },
  { key: "company", label: "Company" },
  { key: "message", label: "Message" },
  { key: "role", label: "Role" },
  { key: "phone", label: "Phone" },
  { key: "link", label: "Link" },
];

interface EditorProps {
  be: Backend;
  base: string;
  id: string | null;
  initial: BookingWidget;
  people: Person[];
  onCancel(): void;
  onSaved(): void;
}

function NumberField({ label, value, onCommit, min, max }: { label: string; value: number; onCommit(text: string): void; min?: number; max?: number }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <label className="field field-num">
      <span className="field-label">{label}</span>
      <input className="input" inputMode="numeric" value={text} min={min} max={max} onChange={(e) => setText(e.target.value)} onBlur={() => onCommit(text)} />
    </label>
  );
}

function BookingEditor({ be, base, id, initial, people, onCancel, onSaved }: EditorProps) {
  const [w, setW] = useState<BookingWidget>(initial);
  const [tagInput, setTagInput] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (patch: Partial<BookingWidget>) => setW((x) => ({ ...x, ...patch }));

  const commitTag = (input: string) => {
    setW((x) => ({ ...x, tags: addTag(x.tags, input) }));
    setTagInput("");
  };

  const save = async () => {
    if (!canSaveWidget(w, saving)) return;
    setSaving(true);
    setError(null);
    let identity = null;
    try {
      identity = identityOf(await be.invoke<Record<string, unknown>>("get_invoice_settings"));
    } catch {
      identity = null;
    }
    const input = widgetToSave(w, tagInput, identity, computerZone());
    try {
      if (id !== null) await be.invoke("booking_widget_update", { id, input });
      else await be.invoke("booking_widget_create", { input });
      onSaved();
    } catch (e) {
      setError(failText(e));
    } finally {
      setSaving(false);
    }
  };

  const address = id !== null ? pageAddress(base, id) : null;
  const text = (label: string, value: string, on: (v: string) => void, hint?: string, placeholder?: string) => (
    <label className="field">
      <span className="field-label">{label}</span>
      <input className="input" value={value} placeholder={placeholder} onChange={(e) => on(e.target.value)} />
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
  const check = (label: string, value: boolean, on: (v: boolean) => void) => (
    <label className="check">
      <input type="checkbox" checked={value} onChange={(e) => on(e.target.checked)} />
      <span>{label}</span>
    </label>
  );

  return (
    <div className="booking-editor" data-testid="booking-editor">
      <h1>{id !== null ? "Edit booking page" : "New booking page"}</h1>
      {address !== null ? (
        canOpenPopup(be) ? (
          <button type="button" className="link-btn" onClick={() => void openPopup(be, address, "Booking page", "Booking page", true).catch(() => {})}>
            {plainName(withoutScheme(address))}
          </button>
        ) : (
          <p className="muted">{plainName(withoutScheme(address))}</p>
        )
      ) : (
        <p className="muted">The page link is created with the page.</p>
      )}
      <div className="two-col">
        {text("Internal name", w.name, (v) => set({ name: v }), "Only you see this.")}
        {text("Event name", w.eventType, (v) => set({ eventType: v }), "Shown to the person booking.")}
      </div>
      <label className="field">
        <span className="field-label">Description</span>
        <textarea className="input textarea" rows={3} value={w.description} onChange={(e) => set({ description: e.target.value })} />
      </label>
      <div className="four-col">
        <NumberField label="Length" value={w.durationMinutes} onCommit={(t) => set({ durationMinutes: minutesField(t, 5) })} />
        <NumberField label="Before" value={w.padBeforeMinutes} onCommit={(t) => set({ padBeforeMinutes: minutesField(t, 0) })} />
        <NumberField label="After" value={w.padAfterMinutes} onCommit={(t) => set({ padAfterMinutes: minutesField(t, 0) })} />
        <NumberField label="Min notice" value={w.minNoticeHours} onCommit={(t) => set({ minNoticeHours: noticeHours(t) })} />
        <NumberField label="How far ahead" value={w.horizonDays} onCommit={(t) => set({ horizonDays: horizonDays(t) })} />
      </div>
      <div className="two-col">
        <label className="field">
          <span className="field-label">Who takes the call</span>
          <select className="input" value={w.assigneeAccountId ?? ""} onChange={(e) => set({ assigneeAccountId: e.target.value === "" ? null : e.target.value })}>
            {people.map((p) => (
              <option key={p.accountId ?? ""} value={p.accountId ?? ""}>
                {plainName(p.label)}
              </option>
            ))}
          </select>
        </label>
        {text("Meeting link", w.meetingUrl ?? "", (v) => set({ meetingUrl: v }))}
      </div>
      {check("White label booking form?", w.whiteLabel, (v) => set({ whiteLabel: v }))}
      {text("Form heading", w.detailsHeading, (v) => set({ detailsHeading: v }))}
      <fieldset className="field">
        <legend className="field-label">Details to collect</legend>
        <div className="details-grid">
          {DETAILS.map((d) =>
            d.key === null ? (
              <span key={d.label} className="check is-fixed">
                <input type="checkbox" checked disabled /> <span>{d.label}</span> <span className="muted small">always</span>
              </span>
            ) : (
              <label key={d.label} className="check">
                <input type="checkbox" checked={w.fields[d.key]} onChange={(e) => set({ fields: { ...w.fields, [d.key as string]: e.target.checked } })} />
                <span>{d.label}</span>
              </label>
            ),
          )}
        </div>
      </fieldset>
      <fieldset className="field">
        <legend className="field-label">Questions to ask</legend>
        {w.questions.map((q, i) => (
          <input
            key={i}
            className="input question"
            aria-label={`Question ${i + 1}`}
            value={q.label}
            onChange={(e) => set({ questions: w.questions.map((x, j) => (j === i ? { ...x, label: e.target.value } : x)) })}
          />
        ))}
        {w.questions.length < MAX_QUESTIONS && (
          <button type="button" className="link-btn" onClick={() => set({ questions: [...w.questions, { label: "" }] })}>
            Add a question
          </button>
        )}
      </fieldset>
      <label className="field">
        <span className="field-label">Tags for the CRM</span>
        <div className="tags">
          {w.tags.map((t) => (
            <span key={t} className="chip">
              {plainName(t)}
              <button type="button" className="chip-x" aria-label={`Remove ${plainName(t)}`} onClick={() => set({ tags: w.tags.filter((x) => x !== t) })}>
                ×
              </button>
            </span>
          ))}
          <input
            className="input input-sm tag-input"
            value={tagInput}
            onChange={(e) => (tagInputCommits(e.target.value) ? commitTag(e.target.value) : setTagInput(e.target.value))}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                commitTag(tagInput);
              }
            }}
            onBlur={() => tagInput !== "" && commitTag(tagInput)}
          />
        </div>
      </label>
      {check("Add the new contact to your CRM?", w.crmContact, (v) => set({ crmContact: v }))}
      {check("Create a new Opportunity in the Funnel?", w.crmDeal, (v) => set({ crmDeal: v }))}
      {text("Only on your site", w.domainLock ?? "", (v) => set({ domainLock: v }), undefined, "example.com")}
      {check("Hold back days that are already heavily committed", w.capacityGate, (v) => set({ capacityGate: v }))}
      {check("Paused", w.status === "paused", (v) => set({ status: v ? "paused" : "active" }))}
      {error && (
        <p className="text-danger" role="alert">
          {error}
        </p>
      )}
      <div className="editor-actions">
        <Button variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant="primary" disabled={!canSaveWidget(w, saving)} onClick={() => void save()}>
          <KeptPlace shown={saving ? 1 : 0}>{[id !== null ? "Save changes" : "Create booking page", "Saving..."]}</KeptPlace>
        </Button>
      </div>
    </div>
  );
}
