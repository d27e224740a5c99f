// The project form, new or edit, of the calendar's projects panel and of the projects
// page. Where it is shown decides, through `look`, which fields it offers and in what
// order, what they say, and which of the project's own values an edit sends back as
// they were.
import { useState, type ReactNode } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Dialog } from "../../ui/Dialog";
import { Menu } from "../../ui/Menu";
import { isPicked } from "../../ui/palette";
import { BILLING_TYPES, PROJECT_STATUSES, amountMinor, amountText, safeColour, statusOf, type Project } from "../../model/projects/logic";
import { DateField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

export type ProjectField = "name" | "workspace" | "colour" | "status" | "dates" | "billing" | "notes";

// The project's own values an edit may send back unchanged.
export type KeptValue = "leadUserId" | "startDate" | "dueDate" | "currency" | "status" | "priority";

export interface ProjectFormLook {
  testId: string;
  fields: readonly ProjectField[];
  namePlaceholder: string;
  // Null: the save button waits for a name. Otherwise what a save without one says.
  emptyName: string | null;
  colours: readonly string[];
  // The swatches as one radio group.
  colourRadios?: boolean;
  billingOrder: readonly string[];
  amount: { hourly: string; fixedFee: string; optional?: boolean; stepped?: boolean };
  notesLabel: string;
  saveLabels: { create: string; edit: string };
  // An edit's title carries the project's badge, and its name above.
  badge?: boolean;
  errorPrefix?: string;
  keeps: readonly KeptValue[];
}

// The workspace the form offers a choice of; `required` is what a new project without one
// says (without it, none is a project of no workspace), and `nameWhenEditing` shows an
// edited project's workspace by name instead of the choice.
export interface WorkspaceChoice {
  label: string;
  none: string;
  workspaces: readonly { id: string; name: string }[];
  locked?: boolean;
  required?: string;
  nameWhenEditing?: boolean;
}

export interface ProjectFormProps {
  be: Backend;
  project: Project | null;
  look: ProjectFormLook;
  // The workspace a new project goes to when the form offers no choice, or the choice's start.
  preset: string | null;
  workspace?: WorkspaceChoice;
  onCancel(): void;
  onSaved(created: Project | null): void;
  // Archive, Restore and Delete in the footer of an edit.
  onArchive?(p: Project, to: boolean): void;
  onDelete?(p: Project): void;
}

export function ProjectForm({ be, project, look, preset, workspace, onCancel, onSaved, onArchive, onDelete }: ProjectFormProps) {
  const [name, setName] = useState(project?.name ?? "");
  const [colour, setColour] = useState(project?.colour ?? look.colours[0]);
  const [status, setStatus] = useState(project?.status ?? "active");
  const [ws, setWs] = useState<string>(project ? project.workspaceId ?? "" : preset ?? "");
  const [start, setStart] = useState(project?.startDate ?? "");
  const [due, setDue] = useState(project?.dueDate ?? "");
  const [billingType, setBillingType] = useState(project?.billingType ?? "hourly");
  const [amount, setAmount] = useState(
    project ? amountText(project.billingType === "fixed_fee" ? project.feeAmount : project.billingType === "hourly" ? project.budgetAmount : null) : "",
  );
  const [notes, setNotes] = useState(project?.description ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A new project saved here whose sending the server refused: saving again edits it.
  const [made, setMade] = useState<Project | null>(null);
  const shows = (f: ProjectField) => look.fields.includes(f);
  const choosing = workspace !== undefined && shows("workspace") && !(project && workspace.nameWhenEditing);

  const save = async () => {
    if (busy) return;
    if (!name.trim()) return look.emptyName !== null && setError(look.emptyName);
    if (!project && choosing && !ws && workspace.required) return setError(workspace.required);
    setBusy(true);
    setError(null);
    const minor = billingType === "hourly" || billingType === "fixed_fee" ? amountMinor(amount) : null;
    const input: Record<string, unknown> = {
      ...(project ? Object.fromEntries(look.keeps.map((k) => [k, project[k] ?? null])) : {}),
      workspaceId: choosing || !project ? ws || null : project.workspaceId,
      name: name.trim(),
      description: notes.trim() || null,
      colour,
      billingType,
      feeAmount: billingType === "fixed_fee" ? minor : null,
      budgetAmount: billingType === "hourly" ? minor : null,
      ...(shows("status") ? { status } : {}),
      ...(shows("dates") ? { startDate: start || null, dueDate: due || null } : {}),
    };
    try {
      const saved = project ?? made;
      const created = saved ? null : await be.invoke<Project>("create_project", { input });
      if (saved) await be.invoke("update_project", { id: saved.id, input });
      // Sent at once: a refusal keeps the form open with what was typed, and says why.
      const id = saved?.id ?? created?.id;
      const refused = id ? await sendAndHearRefusal(be, "calendar_projects", id) : null;
      if (refused) {
        if (created) setMade(created);
        setError(refusalNotice(refused));
        setBusy(false);
        return;
      }
      onSaved(project ? null : (created ?? made));
    } catch (e) {
      setError(`${look.errorPrefix ?? ""}${stripErrorPrefix(asText(e))}`);
    }
    setBusy(false);
  };

  const st = statusOf(status);
  const field = (f: ProjectField): ReactNode => {
    switch (f) {
      case "name":
        return <NameField key={f} value={name} placeholder={look.namePlaceholder} onChange={setName} onEnter={() => void save()} />;
      case "workspace":
        if (!workspace) return null;
        return (
          <label key={f}>
            {workspace.label}
            {choosing ? (
              <WorkspaceSelect value={ws} none={workspace.none} workspaces={workspace.workspaces} disabled={workspace.locked} onChange={setWs} />
            ) : (
              <Name text={workspace.workspaces.find((w) => w.id === project?.workspaceId)?.name ?? ""} />
            )}
          </label>
        );
      case "colour":
        return <ColourSwatches key={f} colours={look.colours} picked={(c) => isPicked(c, colour)} onPick={setColour} radios={look.colourRadios} />;
      case "status":
        return (
          <div key={f}>
            <div className="field-label">Status</div>
            {project ? (
              <Menu
                trigger={
                  <button type="button" className="proj-pill-btn" aria-label="Status">
                    <span className="proj-pill" style={st ? { background: st.bg, color: st.fg } : undefined}>
                      {st?.label ?? status}
                    </span>
                  </button>
                }
                items={PROJECT_STATUSES.map((s) => ({ label: `● ${s.label}`, onSelect: () => setStatus(s.value) }))}
              />
            ) : (
              <div className="proj-seg">
                {PROJECT_STATUSES.map((s) => (
                  <button key={s.value} type="button" className={status === s.value ? "is-on" : ""} aria-pressed={status === s.value} onClick={() => setStatus(s.value)}>
                    <span className="cal-dot" style={{ background: s.dot }} /> {s.label}
                  </button>
                ))}
              </div>
            )}
            {project && status === "done" && (
              <p className="cal-muted">
                Marking a project <strong>Done</strong> keeps its board and history - use Archive below to file it away once you're finished.
              </p>
            )}
          </div>
        );
      case "dates":
        return (
          <div key={f} className="proj-form-row">
            <label>
              Start
              <DateField className="" value={start} onChange={setStart} />
            </label>
            <label>
              Due
              <DateField className="" value={due} onChange={setDue} />
            </label>
          </div>
        );
      case "billing":
        return [
          <BillingChoice key={f} value={billingType} order={look.billingOrder} onChange={setBillingType} />,
          (billingType === "hourly" || billingType === "fixed_fee") && (
            <label key="amount">
              {billingType === "hourly" ? look.amount.hourly : look.amount.fixedFee}
              {look.amount.optional && (
                <>
                  {" "}
                  <span className="cal-muted">(optional)</span>
                </>
              )}
              {look.amount.stepped ? (
                <input type="number" min={0} step={50} placeholder="0" value={amount} onChange={(e) => setAmount(e.target.value)} />
              ) : (
                <input inputMode="decimal" value={amount} onChange={(e) => setAmount(e.target.value.replace(/[^0-9.]/g, ""))} />
              )}
            </label>
          ),
        ];
      case "notes":
        return <TextField key={f} label={look.notesLabel} value={notes} onChange={setNotes} />;
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onCancel()}
      testId={look.testId}
      title={
        project && look.badge ? (
          <span>
            <span className="proj-badge" style={{ background: safeColour(project.colour) }} /> Edit project
          </span>
        ) : project ? (
          "Edit project"
        ) : (
          "New project"
        )
      }
      eyebrow={look.badge ? project?.name : undefined}
      footer={
        <>
          {project && onArchive && !project.archived && (
            <Button variant="ghost" onClick={() => onArchive(project, true)}>
              Archive
            </Button>
          )}
          {project && onArchive && project.archived && (
            <>
              <Button variant="ghost" onClick={() => onArchive(project, false)}>
                Restore
              </Button>
              {onDelete && (
                <Button variant="danger" onClick={() => onDelete(project)}>
                  Delete
                </Button>
              )}
            </>
          )}
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="primary" disabled={look.emptyName === null && (!name.trim() || busy)} onClick={() => void save()}>
            {project ? look.saveLabels.edit : look.saveLabels.create}
          </Button>
        </>
      }
    >
      <div className="proj-form">
        {look.fields.map(field)}
        <FormError error={error} />
      </div>
    </Dialog>
  );
}

function NameField({ value, placeholder, onChange, onEnter }: { value: string; placeholder: string; onChange(v: string): void; onEnter(): void }) {
  return (
    <label>
      Name
      <input autoFocus placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} onKeyDown={(e) => e.key === "Enter" && onEnter()} />
    </label>
  );
}

// The billing types in the order given.
function BillingChoice({ value, order, onChange }: { value: string; order: readonly string[]; onChange(v: string): void }) {
  return (
    <div>
      <div className="field-label">Billing</div>
      <div className="proj-seg">
        {order.map((v) => (
          <button key={v} type="button" className={value === v ? "is-on" : ""} aria-pressed={value === v} onClick={() => onChange(v)}>
            {BILLING_TYPES.find((b) => b.value === v)?.label}
          </button>
        ))}
      </div>
    </div>
  );
}

// `radios` makes the swatches one radio group, as the calendar's form has them.
function ColourSwatches({ colours, picked, onPick, radios = false }: { colours: readonly string[]; picked(c: string): boolean; onPick(c: string): void; radios?: boolean }) {
  return (
    <div>
      <div className="field-label">Colour</div>
      <div className="proj-swatches" {...(radios ? { role: "radiogroup", "aria-label": "Colour" } : {})}>
        {colours.map((c) => (
          <button
            key={c}
            type="button"
            {...(radios ? { role: "radio", "aria-checked": picked(c) } : {})}
            aria-label={c}
            className={picked(c) ? "is-on" : ""}
            style={{ background: c }}
            onClick={() => onPick(c)}
          />
        ))}
      </div>
    </div>
  );
}

// A choice of workspace with the first option meaning none.
function WorkspaceSelect(props: { value: string; none: string; workspaces: readonly { id: string; name: string }[]; disabled?: boolean; onChange(v: string): void }) {
  const { value, none, workspaces, disabled, onChange } = props;
  return (
    <select key={workspaces.length} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      <option value="">{none}</option>
      {workspaces.map((w) => (
        <option key={w.id} value={w.id}>
          {plainName(w.name)}
        </option>
      ))}
    </select>
  );
}

function TextField({ label, value, onChange }: { label: string; value: string; onChange(v: string): void }) {
  return (
    <label>
      {label}
      <textarea rows={2} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

function FormError({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <p className="proj-form-error" role="alert">
      {error}
    </p>
  );
}

export function DeleteProjectConfirm({ project, title, onCancel, onConfirm, children }: { project: { name: string } | null; title: string; onCancel(): void; onConfirm(): void; children: ReactNode }) {
  return (
    <ConfirmDialog open={project !== null} onOpenChange={(o) => !o && onCancel()} title={title} confirmLabel="Delete" confirmVariant="danger" onConfirm={onConfirm}>
      <p>{children}</p>
    </ConfirmDialog>
  );
}
