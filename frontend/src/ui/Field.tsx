import { useId, type InputHTMLAttributes, type ReactNode, type Ref, type SelectHTMLAttributes } from "react";
import { plainName, plainNode } from "./Name";

interface FieldFrameProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  children: (id: string, describedBy: string | undefined) => ReactNode;
}

function FieldFrame({ label, hint, error, children }: FieldFrameProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  const errorId = error ? `${id}-error` : undefined;
  const describedBy = [hintId, errorId].filter(Boolean).join(" ") || undefined;
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {plainNode(label)}
      </label>
      {children(id, describedBy)}
      {hint && (
        <p className="field-hint" id={hintId}>
          {plainNode(hint)}
        </p>
      )}
      {error && (
        <p className="field-error" id={errorId} role="alert">
          {plainNode(error)}
        </p>
      )}
    </div>
  );
}

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "children"> {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  ref?: Ref<HTMLInputElement>;
}

export function TextField({ label, hint, error, className, ...input }: TextFieldProps) {
  return (
    <FieldFrame label={label} hint={hint} error={error}>
      {(id, describedBy) => (
        <input
          id={id}
          aria-describedby={describedBy}
          aria-invalid={error ? true : undefined}
          className={["input", className ?? ""].join(" ").trim()}
          type="text"
          autoComplete="off"
          spellCheck={false}
          {...input}
        />
      )}
    </FieldFrame>
  );
}

export interface SelectFieldProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "children"> {
  label: ReactNode;
  options: ReadonlyArray<{ value: string; label: string }>;
}

export function SelectField({ label, options, className, ...select }: SelectFieldProps) {
  return (
    <FieldFrame label={label}>
      {(id, describedBy) => (
        <select id={id} aria-describedby={describedBy} className={["input", className ?? ""].join(" ").trim()} {...select}>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {plainName(o.label)}
            </option>
          ))}
        </select>
      )}
    </FieldFrame>
  );
}
