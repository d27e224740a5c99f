// The editor of one task, event or reminder, with its repeat picker and the series dialog.
import { useEffect, useState } from "react";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { DateField, TimeField } from "../../ui/TypedField";
import { addDays, dayText, daysBetween, parseDay } from "../../model/days";
import { EditorExtras, ProjectPicker } from "./EditorExtras";
import type { Project } from "../../model/projects/logic";
import type { Backend } from "../../bridge/commands";
import { liveBackend } from "../../bridge/backend";
import { Attachments, Availability, CategoryPicker, ShareToChat, TrackedTime } from "./EditorFields";
import { providerLine, withShownAvailability } from "./extras";
import { DescriptionBox, LinkList, LinkedText, ReadingLine, useDescription } from "./DescriptionPanel";
import { OUTLOOK_PREVIEW_HINT, descriptionView } from "./description";
import {
  PALETTE,
  PRIORITY_LABELS,
  REPEAT_CHOICES,
  SCOPE_VERBS,
  TYPES,
  TYPE_LABELS,
  isImported,
  isOutlookSeriesDate,
  parseRule,
  repeatSummary,
  ruleOf,
  withStart,
  type EditScope,
  type EntryDraft,
  type Repeat,
  type ScopeMode,
} from "../../model/calendar/logic";
import "./calendar.css";
import { Name, plainName } from "../../ui/Name";

export function RepeatPicker({ draft, onChange }: { draft: EntryDraft; onChange(rule: string | null): void }) {
  const [r, setR] = useState<Repeat>(() => parseRule(draft.recurrenceRule, draft.date));
  useEffect(() => setR(parseRule(draft.recurrenceRule, draft.date)), [draft.recurrenceRule, draft.date]);
  const put = (next: Repeat) => {
    setR(next);
    onChange(ruleOf(next, draft.date));
  };
  if (r.kind === "custom")
    return (
      <div className="cal-field" data-testid="repeat-picker">
        <span>Repeats</span>
        <span className="cal-muted">
          Custom: <Name text={r.custom ?? ""} />
        </span>
        <Button size="sm" onClick={() => put({ ...r, kind: "none", custom: undefined })}>
          Clear
        </Button>
      </div>
    );
  return (
    <div className="cal-repeat" data-testid="repeat-picker">
      <label className="cal-field">
        <span>Repeats</span>
        <select aria-label="Repeats" value={r.kind} onChange={(e) => put({ ...r, kind: e.target.value as Repeat["kind"] })}>
          {REPEAT_CHOICES.map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {r.kind === "every" && (
        <span className="cal-inline">
          <input aria-label="Every how many" type="number" min={1} value={r.n} onChange={(e) => put({ ...r, n: Math.max(1, Number(e.target.value) || 1) })} />
          <select aria-label="Unit" value={r.unit} onChange={(e) => put({ ...r, unit: e.target.value as Repeat["unit"] })}>
            <option value="days">days</option>
            <option value="weeks">weeks</option>
            <option value="months">months</option>
          </select>
        </span>
      )}
      {r.kind !== "none" && (
        <label className="cal-field">
          <span>Ends</span>
          <select aria-label="Ends" value={r.end} onChange={(e) => put({ ...r, end: e.target.value as Repeat["end"] })}>
            <option value="never">Never</option>
            <option value="count">After…</option>
            <option value="until">On date</option>
          </select>
          {r.end === "count" && (
            <>
              <input aria-label="Times" type="number" min={1} value={r.count} onChange={(e) => put({ ...r, count: Math.max(1, Number(e.target.value) || 1) })} />
              <span>times</span>
            </>
          )}
          {r.end === "until" && <DateField aria-label="Until" className="" required value={r.until} onChange={(v) => put({ ...r, until: v })} />}
        </label>
      )}
      {r.kind !== "none" && <p className="cal-muted" data-testid="repeat-summary">{repeatSummary(r, draft.date)}</p>}
    </div>
  );
}

export interface EditorProps {
  draft: EntryDraft;
  readOnly: boolean;
  // The calendars a new or moved entry may be filed under (global view only).
  calendars?: { id: string | null; name: string }[];
  onClose(): void;
  onSave(d: EntryDraft): void;
  onDelete(d: EntryDraft): void;
  onComplete(d: EntryDraft): void;
  onStart?(d: EntryDraft): void;
  be?: Backend;
  me?: string | null;
  // Workspace names by id, for attachments' folder and chat titles.
  names?: ReadonlyMap<string, string>;
  // Every project; none given, the editor offers no project choice.
  projects?: readonly Project[];
  // Opened from an entry on the screen: the side of the window it keeps to, away from it.
  side?: "left" | "right";
  // What the editor says of its last save that did not go; what was typed stays for another try.
  saveError?: string | null;
}

export function EntryEditor({ draft: initial, readOnly, calendars, onClose, onSave, onDelete, onComplete, onStart, be = liveBackend, me = null, names = new Map(), projects, side, saveError = null }: EditorProps) {
  const [d, setD] = useState(initial);
  const set = (patch: Partial<EntryDraft>) => setD((x) => ({ ...x, ...patch }));
  const blank = d.title.trim() === "";
  const saved = d.id !== null;
  const save = () => {
    if (!blank && !readOnly) onSave(withShownAvailability(d, me));
  };
  const part = { d, set, be, me, readOnly };
  const described = useDescription(be, d.source);
  const shown = d.source ? descriptionView(d.source, d.notes, described.answer, readOnly) : null;
  const doneLabel = d.type === "reminder" ? (d.completed ? "Dismissed" : "Dismiss") : d.completed ? "Completed" : "Mark done";
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={saved ? "Edit" : "New"}
      testId="entry-editor"
      size="md"
      side={side}
      footer={
        readOnly ? (
          <>
            <span className="cal-muted">Read-only access</span>
            <Button onClick={onClose}>Close</Button>
          </>
        ) : (
          <>
            {saved && d.type === "task" && d.workspaceId && onStart && (
              <Button title="Open the workspace browser and start tracking time on this task" onClick={() => onStart(d)}>
                {d.startedAt ? "Go" : "Start"}
              </Button>
            )}
            {saved && <Button onClick={() => onComplete(d)}>{doneLabel}</Button>}
            {saved && (
              <Button variant="danger" onClick={() => onDelete(d)}>
                Delete
              </Button>
            )}
            <ShareToChat d={d} be={be} me={me} names={names} />
            <span className="cal-spacer" />
            {saveError && (
              <span className="field-error" role="alert">
                {saveError}
              </span>
            )}
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" disabled={blank} onClick={save}>
              Save
            </Button>
          </>
        )
      }
    >
      <div className="cal-editor">
        {providerLine(d.source) && <p className="cal-muted" data-testid="provider-line">{providerLine(d.source)}</p>}
        {!(d.source && isImported(d.source)) && (
          <div className="cal-types" role="group" aria-label="Type">
            {TYPES.map((t) => (
              <button key={t} type="button" className={d.type === t ? "is-on" : ""} aria-pressed={d.type === t} onClick={() => set({ type: t, allDay: t === "reminder" ? false : d.allDay })}>
                {TYPE_LABELS[t]}
              </button>
            ))}
          </div>
        )}
        <input
          className="cal-title-input"
          aria-label="Title"
          placeholder="What needs doing?"
          value={d.title}
          autoFocus
          onChange={(e) => set({ title: e.target.value })}
          onKeyDown={(e) => e.key === "Enter" && save()}
        />
        <div className="cal-when">
          {d.type !== "reminder" && d.endDate <= d.date && (
            <label className="cal-check">
              <input type="checkbox" checked={d.allDay} onChange={(e) => set({ allDay: e.target.checked })} /> All day
            </label>
          )}
          <label className="cal-field">
            <span>{d.type === "event" ? "From" : "Date"}</span>
            <DateField
              className=""
              required
              aria-label={d.type === "event" ? "From" : "Date"}
              value={d.date}
              onChange={(v) => {
                const from = parseDay(d.date), to = parseDay(d.endDate), next = parseDay(v);
                if (!next) return;
                const span = from && to ? Math.max(0, daysBetween(from, to)) : 0;
                set({ date: v, endDate: dayText(addDays(next, span)) });
              }}
            />
          </label>
          {d.type === "event" && (
            <label className="cal-field">
              <span>To</span>
              <DateField
                className=""
                required
                aria-label="To"
                value={d.endDate}
                onChange={(v) => set({ endDate: v < d.date ? d.date : v, allDay: v > d.date ? false : d.allDay })}
              />
            </label>
          )}
          {!d.allDay && (
            <>
              <label className="cal-field">
                <span>{d.type === "reminder" ? "Time" : "Start"}</span>
                <TimeField className="" required aria-label={d.type === "reminder" ? "Time" : "Start"} value={d.startTime} onChange={(v) => setD((x) => withStart(x, v))} />
              </label>
              {d.type !== "reminder" && (
                <label className="cal-field">
                  <span>End (optional)</span>
                  <TimeField className="" aria-label="End" value={d.endTime} onChange={(v) => set({ endTime: v })} />
                </label>
              )}
            </>
          )}
          <label className="cal-field">
            <span>Remind</span>
            <select
              aria-label="Remind"
              value={d.remindOffsetMinutes ?? ""}
              onChange={(e) => set({ remindOffsetMinutes: e.target.value === "" ? null : Number(e.target.value) })}
            >
              <option value="">At the time</option>
              {[1, 5, 10, 15, 30, 60].map((m) => (
                <option key={m} value={m}>
                  {m} min before
                </option>
              ))}
            </select>
          </label>
        </div>
        {d.source && isOutlookSeriesDate(d.source) ? (
          <p className="cal-field cal-muted" data-testid="outlook-series">
            Part of an Outlook series
          </p>
        ) : (
          <RepeatPicker draft={d} onChange={(rule) => set({ recurrenceRule: rule })} />
        )}
        {d.type !== "reminder" && (
          <label className="cal-check">
            <input type="checkbox" checked={d.away} onChange={(e) => set({ away: e.target.checked })} /> Out of office
          </label>
        )}
        <Availability {...part} />
        {!d.allDay && d.type !== "reminder" && (
          <span className="cal-inline">
            {(["bufferBefore", "bufferAfter"] as const).map((k) => (
              <label key={k} className="cal-field">
                <span>{k === "bufferBefore" ? "Buffer before" : "Buffer after"}</span>
                <input
                  type="number"
                  min={0}
                  max={480}
                  step={5}
                  aria-label={k === "bufferBefore" ? "Buffer before" : "Buffer after"}
                  value={d[k] ?? ""}
                  onChange={(e) => set({ [k]: e.target.value === "" ? null : Math.min(480, Math.max(0, Number(e.target.value) || 0)) } as Partial<EntryDraft>)}
                />
              </label>
            ))}
          </span>
        )}
        {calendars && !(d.source && d.source.externalProvider && d.source.externalOrigin !== "local") && (
          <label className="cal-field">
            <span>Calendar</span>
            <select aria-label="Calendar" value={d.workspaceId ?? ""} onChange={(e) => set({ workspaceId: e.target.value || null })}>
              {calendars.map((c) => (
                <option key={c.id ?? ""} value={c.id ?? ""}>
                  {plainName(c.name)}
                </option>
              ))}
            </select>
          </label>
        )}
        {projects && <ProjectPicker draft={d} set={set} readOnly={readOnly} projects={projects} />}
        <CategoryPicker {...part} />
        <Attachments {...part} workspaceName={d.workspaceId ? names.get(d.workspaceId) ?? "" : ""} />
        {described.reading && <ReadingLine provider={d.source?.externalProvider ?? null} />}
        {shown?.box && <DescriptionBox {...shown.box} be={be} />}
        {shown?.notesAsText ? (
          <div className="cal-field cal-notes">
            <span>Notes</span>
            <div className="cal-description-text" data-testid="notes-text">
              <LinkedText {...shown.notesAsText} be={be} />
            </div>
          </div>
        ) : (
          !shown?.hideNotes && (
            <label className="cal-field cal-notes">
              <span>Notes</span>
              <textarea aria-label="Notes" value={d.notes} onChange={(e) => set({ notes: e.target.value })} />
            </label>
          )
        )}
        {shown && shown.linksUnderNotes.length > 0 && <LinkList links={shown.linksUnderNotes} be={be} />}
        {shown?.hint && (
          <p className="cal-muted" data-testid="description-hint">
            {OUTLOOK_PREVIEW_HINT}
          </p>
        )}
        <label className="cal-field">
          <span>Priority</span>
          <select aria-label="Priority" value={d.priority} onChange={(e) => set({ priority: Number(e.target.value) })}>
            {PRIORITY_LABELS.map((p, i) => (
              <option key={p} value={i}>
                {p}
              </option>
            ))}
          </select>
        </label>
        {d.type === "task" && d.allDay && (
          <label className="cal-field">
            <span>Estimate (min)</span>
            <input type="number" min={0} aria-label="Estimate (min)" value={d.estimateMinutes ?? ""} onChange={(e) => set({ estimateMinutes: e.target.value === "" ? null : Number(e.target.value) })} />
          </label>
        )}
        <EditorExtras draft={d} set={set} readOnly={readOnly} be={be} />
        <TrackedTime d={d} be={be} />
        <div className="cal-field">
          <span>Colour</span>
          <span className="cal-swatches">
            <button type="button" className={d.colour === null ? "cal-swatch is-on" : "cal-swatch"} aria-pressed={d.colour === null} onClick={() => set({ colour: null })} title="Default colour">
              A
            </button>
            {PALETTE.map((c) => (
              <button key={c} type="button" aria-label={c} aria-pressed={d.colour === c} className={d.colour === c ? "cal-swatch is-on" : "cal-swatch"} style={{ background: c }} onClick={() => set({ colour: c })} />
            ))}
          </span>
        </div>
      </div>
    </Dialog>
  );
}

export function SeriesScopeDialog({
  mode,
  offerFollowing,
  onChoose,
  onCancel,
}: {
  mode: ScopeMode;
  offerFollowing: boolean;
  onChoose(scope: EditScope): void;
  onCancel(): void;
}) {
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onCancel()}
      title="Repeating event"
      size="sm"
      testId="scope-dialog"
      footer={<Button onClick={onCancel}>Cancel</Button>}
    >
      <p>{SCOPE_VERBS[mode]} which events?</p>
      <div className="cal-scope-choices">
        <Button onClick={() => onChoose("this")}>This event</Button>
        {offerFollowing && <Button onClick={() => onChoose("this_and_future")}>This and following events</Button>}
        <Button variant={mode === "delete" ? "danger" : "secondary"} onClick={() => onChoose("all")}>
          All events
        </Button>
      </div>
    </Dialog>
  );
}
