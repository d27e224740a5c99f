// The pieces the calendar's project form and the projects page's form share; what each
// form says and offers differently comes in as props.
import type { ReactNode } from "react";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { BILLING_TYPES } from "../../model/projects/logic";

export function NameField({ value, placeholder, onChange, onEnter }: { value: string; placeholder: string; onChange(v: string): void; onEnter(): void }) {
  return (
    <label>
      Name
      <input autoFocus placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} onKeyDown={(e) => e.key === "Enter" && onEnter()} />
    </label>
  );
}

// The billing types in the order given.
export function BillingChoice({ value, order, onChange }: { value: string; order: readonly string[]; onChange(v: string): void }) {
  return (
    <div>
      <div className="field-label">Billing</div>
      <div className="proj-seg">
        {order.map((v) => (
          <button key={v} type="button" className={value === v ? "is-on" : ""} onClick={() => onChange(v)}>
            {BILLING_TYPES.find((b) => b.value === v)?.label}
          </button>
        ))}
      </div>
    </div>
  );
}

// `radios` makes the swatches one radio group, as the calendar's form has them.
export function ColourSwatches({ colours, picked, onPick, radios = false }: { colours: readonly string[]; picked(c: string): boolean; onPick(c: string): void; radios?: boolean }) {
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
export function WorkspaceSelect(props: { value: string; none: string; workspaces: readonly { id: string; name: string }[]; disabled?: boolean; onChange(v: string): void }) {
  const { value, none, workspaces, disabled, onChange } = props;
  return (
    <select key={workspaces.length} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      <option value="">{none}</option>
      {workspaces.map((w) => (
        <option key={w.id} value={w.id}>
          {w.name}
        </option>
      ))}
    </select>
  );
}

export function TextField({ label, value, onChange }: { label: string; value: string; onChange(v: string): void }) {
  return (
    <label>
      {label}
      <textarea rows={2} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

export function FormError({ error }: { error: string | null }) {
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
