// The deal form: a new deal or one edited, its next step handed to the user, a teammate or
// an outside address (who is told by e-mail), and its deletion.
import { useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { Workspace } from "../../bridge/types";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { ContactForm, type MoveTarget } from "./ContactForm";
import type { Contact } from "./people";
import { canSave, isOpenStage, isValidAddress, shouldNotifyOutside, STAGES, valueMinorFromEntry, type Deal } from "./pipeline";
import { DateField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";
import { changedOver } from "../../model/changedOver";

export interface RosterMember {
  accountId: string;
  name: string | null;
  email: string | null;
}

const orNull = (s: string) => (s.trim() === "" ? null : s.trim());
const ADD_CONTACT = "__add__";

export interface DealFormProps {
  be: Backend;
  workspaceId: string;
  deal: Deal | null;
  contacts: readonly Contact[];
  roster: readonly RosterMember[];
  ownId: string | null;
  displayCurrency: string;
  targets: readonly MoveTarget[];
  reloadContacts(): Promise<Contact[]>;
  onClose(changed: boolean): void;
}

// The form's fields as a deal gives them.
function formOf(deal: Deal | null) {
  const assignee = deal?.assignee ?? "";
  return {
    title: deal?.title ?? "",
    contactId: deal?.contactId ?? "",
    company: deal?.company ?? "",
    clientWorkspaceId: deal?.clientWorkspaceId ?? null,
    value: deal?.valueMinor != null ? String(deal.valueMinor / 100) : "",
    cadence: deal?.valueCadence === "monthly" ? "monthly" : "one_off",
    stage: deal?.stage ?? "lead",
    nextStep: deal?.nextStep ?? "",
    nextStepDate: deal?.nextStepDate ?? "",
    owner: assignee.includes("@") ? "outside" : assignee ? assignee : "me",
    outsideEmail: assignee.includes("@") ? assignee : "",
    source: deal?.source ?? "",
    notes: deal?.notes ?? "",
  };
}

// The deal as it stands now: a pull may have changed it while the form stood open.
async function dealNow(be: Backend, opened: Deal): Promise<Deal | null> {
  if (!be.has("deals_list")) return null;
  const list = await be.invoke<unknown>("deals_list", { workspaceId: opened.workspaceId }).catch(() => null);
  return Array.isArray(list) ? ((list as Deal[]).find((d) => d?.id === opened.id) ?? null) : null;
}

export function DealForm({ be, workspaceId, deal, contacts, roster, ownId, displayCurrency, targets, reloadContacts, onClose }: DealFormProps) {
  const [f, setF] = useState(() => formOf(deal));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // A new deal saved here whose sending the server refused: saving again edits it.
  const [savedId, setSavedId] = useState<string | null>(null);
  const [reallyDelete, setReallyDelete] = useState(false);
  const [addingContact, setAddingContact] = useState(false);
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [suggest, setSuggest] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const won = deal?.stage === "won";
  const open = isOpenStage(f.stage);
  const others = roster.filter((m) => m.accountId !== ownId);
  const clientName = workspaces?.find((w) => w.id === f.clientWorkspaceId)?.name;

  const loadWorkspaces = () => {
    if (workspaces === null) be.invoke<Workspace[]>("list_workspaces").then(setWorkspaces, () => setWorkspaces([]));
  };
  const suggestions = (workspaces ?? [])
    .filter((w) => w.archivedAt === null && w.id !== workspaceId && w.name.toLowerCase().includes(f.company.trim().toLowerCase()))
    .slice(0, 8);

  const chooseContact = (id: string, list: readonly Contact[] = contacts) => {
    const c = list.find((x) => x.id === id);
    setF((p) => ({ ...p, contactId: id, company: p.company.trim() === "" && c?.company ? c.company : p.company }));
  };

  const ok = canSave({ title: f.title, stage: f.stage, nextStep: f.nextStep, nextStepDate: f.nextStepDate, owner: f.owner, outsideEmail: f.outsideEmail, busy });
  const save = async () => {
    setBusy(true);
    setError("");
    let id: string | null = null;
    // Only what was changed here goes over the deal as it is now; what the form does not
    // show (its currency, why it was lost) is kept as it is now too.
    const now = deal ? await dealNow(be, deal) : null;
    const g = deal ? changedOver(formOf(deal), f, now && formOf(now)) : f;
    const base = now ?? deal;
    const outside = g.owner === "outside" ? orNull(g.outsideEmail) : null;
    try {
      const saved = await be.invoke<{ id?: string } | null>("deal_save", {
        input: {
          id: deal?.id ?? savedId,
          workspaceId,
          title: g.title.trim(),
          contactId: g.contactId || null,
          company: orNull(g.company),
          valueMinor: valueMinorFromEntry(g.value),
          valueCadence: g.cadence,
          currency: base?.currency ?? displayCurrency,
          stage: g.stage,
          nextStep: orNull(g.nextStep),
          nextStepDate: g.nextStepDate || null,
          source: orNull(g.source),
          notes: orNull(g.notes),
          lostReason: base?.lostReason ?? null,
          clientWorkspaceId: g.clientWorkspaceId,
          assignee: g.owner === "outside" ? outside : g.owner === "me" ? null : g.owner,
        },
      });
      id = saved?.id ?? deal?.id ?? savedId;
    } catch (e) {
      // The save failed: say so and let the user try again.
      setError(`Couldn't save the deal - ${stripErrorPrefix(asText(e))}`);
      setBusy(false);
      return;
    }
    const form = { title: g.title, stage: g.stage, nextStep: g.nextStep, nextStepDate: g.nextStepDate, owner: g.owner, outsideEmail: g.outsideEmail, busy: true };
    if (shouldNotifyOutside(base, form) && outside) {
      void be
        .invoke("crm_notify_action", { email: outside, dealTitle: g.title.trim(), nextStep: g.nextStep.trim(), due: g.nextStepDate || null, company: orNull(g.company), notes: orNull(g.notes) })
        .catch(() => {});
    }
    // Sent at once: a refusal keeps the form open with what was typed, and says why.
    const refused = id ? await sendAndHearRefusal(be, "deals", id) : null;
    if (refused) {
      setSavedId(id);
      setError(refusalNotice(refused));
      setBusy(false);
      return;
    }
    onClose(true);
  };
  const remove = async () => {
    if (!deal) return;
    try {
      await be.invoke("deal_delete", { id: deal.id });
      onClose(true);
    } catch {
      // the form stays as it was
    }
  };

  const ownerHint =
    f.owner === "outside"
      ? f.outsideEmail.trim() && !isValidAddress(f.outsideEmail)
        ? { text: `"${f.outsideEmail.trim()}" doesn't look like an email address.`, bad: true }
        : { text: "They get an email describing the action - no Zorvane account needed.", bad: false }
      : { text: "The action lands on the calendar - an assigned teammate gets an invite alert.", bad: false };

  return (
    <>
      <Dialog
        open={!addingContact}
        onOpenChange={(o) => !o && onClose(false)}
        title={deal ? "Edit deal" : "New deal"}
        testId="deal-form"
        size="lg"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          document.querySelector<HTMLInputElement>("[data-testid=deal-form] input[name=title]")?.focus();
        }}
        footer={
          <>
            {deal && (
              <Button variant="danger" onClick={() => (reallyDelete ? void remove() : setReallyDelete(true))}>
                {reallyDelete ? "Really delete?" : "Delete"}
              </Button>
            )}
            {error && <span className="field-error" role="alert">{error}</span>}
            <Button onClick={() => onClose(false)}>Cancel</Button>
            <Button variant="primary" disabled={!ok} onClick={() => void save()}>
              Save
            </Button>
          </>
        }
      >
        <div className="contact-form-grid">
          <label className="span-2">
            Deal
            <input className="input" name="title" placeholder="e.g. Website rebuild for Acme" value={f.title} onChange={(e) => setF({ ...f, title: e.target.value })} />
          </label>
          <label>
            Contact (lead)
            <select
              className="input"
              value={f.contactId}
              onChange={(e) => (e.target.value === ADD_CONTACT ? setAddingContact(true) : chooseContact(e.target.value))}
            >
              <option value="">None yet</option>
              {[...contacts]
                .sort((a, b) => a.name.localeCompare(b.name))
                .map((c) => (
                  <option key={c.id} value={c.id}>
                    {plainName(c.name)}
                  </option>
                ))}
              <option value={ADD_CONTACT}>+ Add new contact...</option>
            </select>
          </label>
          <div className="field-stack deal-company">
            <label>
              Workspace / Company
              <input
                className="input"
                placeholder="Pick a Workspace, or type a company"
                value={f.company}
                onFocus={() => {
                  loadWorkspaces();
                  setSuggest(true);
                }}
                onBlur={() => {
                  closeTimer.current = setTimeout(() => setSuggest(false), 150);
                }}
                onChange={(e) => {
                  loadWorkspaces();
                  setSuggest(true);
                  setF({ ...f, company: e.target.value, clientWorkspaceId: won ? f.clientWorkspaceId : null });
                }}
              />
            </label>
            {suggest && suggestions.length > 0 && (
              <div className="deal-suggest" role="listbox" aria-label="Your Workspaces">
                <div className="field-label">Your Workspaces</div>
                {suggestions.map((w) => (
                  <button
                    key={w.id}
                    type="button"
                    role="option"
                    aria-selected={false}
                    className="email-menu-entry"
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => {
                      setF({ ...f, company: w.name, clientWorkspaceId: w.id });
                      setSuggest(false);
                    }}
                  >
                    <span>
                      <span className="tint-square" style={{ background: w.colour, display: "inline-block" }} /> <Name text={w.name} />
                      {w.parentId && <span className="muted"> sub-workspace</span>}
                    </span>
                  </button>
                ))}
              </div>
            )}
            {f.clientWorkspaceId && (
              <span className="existing-client">
                Existing client{clientName ? ` · ${plainName(clientName)}` : ""}
                {!won && (
                  <button type="button" className="tag-chip-x" title="Treat as a new company instead" aria-label="Treat as a new company instead" onClick={() => setF({ ...f, clientWorkspaceId: null })}>
                    ×
                  </button>
                )}
              </span>
            )}
          </div>
          <label>
            Value
            <span className="field-with-button">
              <input className="input" inputMode="decimal" placeholder="0" value={f.value} onChange={(e) => setF({ ...f, value: e.target.value })} />
              <span className="chips" role="group" aria-label="Cadence">
                <button type="button" className={f.cadence === "one_off" ? "chip is-on" : "chip"} aria-pressed={f.cadence === "one_off"} onClick={() => setF({ ...f, cadence: "one_off" })}>
                  One-off
                </button>
                <button type="button" className={f.cadence === "monthly" ? "chip is-on" : "chip"} aria-pressed={f.cadence === "monthly"} onClick={() => setF({ ...f, cadence: "monthly" })}>
                  Monthly
                </button>
              </span>
            </span>
          </label>
          <label>
            Stage
            <select className="input" value={f.stage} onChange={(e) => setF({ ...f, stage: e.target.value })}>
              {STAGES.map((s) => (
                <option key={s.key} value={s.key}>
                  {s.label}
                </option>
              ))}
            </select>
          </label>
          <label>
            {`Next step${open ? " * required" : " (closed)"}`}
            <input className="input" placeholder="e.g. Send proposal" value={f.nextStep} onChange={(e) => setF({ ...f, nextStep: e.target.value })} />
          </label>
          <label>
            {`By when${open ? " *" : ""}`}
            <DateField className="input" value={f.nextStepDate} onChange={(v) => setF({ ...f, nextStepDate: v })} />
          </label>
          {open && (f.nextStep.trim() === "" || f.nextStepDate === "") && (
            <p className="muted span-2">Every open deal needs a next step and a date - it's how nothing goes quiet.</p>
          )}
          <div className="field-stack span-2">
            <label>
              Next step owner
              <select className="input" value={f.owner} onChange={(e) => setF({ ...f, owner: e.target.value })}>
                <option value="me">Me</option>
                {others.map((m) => (
                  <option key={m.accountId} value={m.accountId}>
                    {plainName(m.name || m.email || m.accountId)}
                  </option>
                ))}
                <option value="outside">Outside email...</option>
              </select>
            </label>
            {f.owner === "outside" && (
              <input className="input" aria-label="Outside email" type="email" value={f.outsideEmail} onChange={(e) => setF({ ...f, outsideEmail: e.target.value })} />
            )}
            <span className={ownerHint.bad ? "field-error" : "muted"}>{ownerHint.text}</span>
          </div>
          <label>
            Source
            <input className="input" placeholder="e.g. Referral from Sam at Northwind" value={f.source} onChange={(e) => setF({ ...f, source: e.target.value })} />
          </label>
          <label className="span-2">
            Notes
            <textarea className="input" rows={3} value={f.notes} onChange={(e) => setF({ ...f, notes: e.target.value })} />
          </label>
        </div>
      </Dialog>
      {addingContact && (
        <ContactForm
          be={be}
          workspaceId={workspaceId}
          workspaceName=""
          contact={null}
          targets={targets}
          contacts={contacts}
          onClose={(changed) => {
            setAddingContact(false);
            if (!changed) return;
            const before = new Set(contacts.map((c) => c.id));
            void reloadContacts().then((list) => {
              const made = list.find((c) => !before.has(c.id));
              if (made) chooseContact(made.id, list);
            });
          }}
        />
      )}
    </>
  );
}
