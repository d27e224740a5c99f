// Time and date fields that take what a person types at speed: "0658", "6:58", "3pm", a
// date in the locale's order. What is typed is held as typed while the field has focus;
// it becomes the value as soon as it is all a person would type, or when they leave the
// field or press Enter. Text that cannot be read keeps the last good value and says so
// beside the field, so nothing unreadable is ever handed on.
import { useId, useState, type KeyboardEvent } from "react";
import { datePattern, readDate, readTime, showDate, type Reading } from "./typedTime";

interface Common {
  value: string;
  onChange(value: string): void;
  // An empty field is a value ("") unless the field is required.
  required?: boolean;
  className?: string;
  disabled?: boolean;
  title?: string;
  "aria-label"?: string;
  "data-testid"?: string;
}

interface Kind {
  read(text: string): Reading;
  show(value: string): string;
  placeholder: string;
  what: string;
  inputMode: "numeric" | "text";
}

function TypedField({ kind, value, onChange, required, className, disabled, title, ...rest }: Common & { kind: Kind }) {
  const id = useId();
  const [draft, setDraft] = useState<string | null>(null);
  const [refused, setRefused] = useState<string | null>(null);

  const take = (v: string) => {
    if (v !== value) onChange(v);
  };
  const settle = () => {
    if (draft === null) return;
    setDraft(null);
    if (draft.trim() === "") {
      if (required) setRefused(draft);
      else take("");
      return;
    }
    const r = kind.read(draft);
    if (r.value === null) setRefused(draft);
    else take(r.value);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") settle();
    else if (e.key === "Escape" && draft !== null) {
      setDraft(null);
      setRefused(null);
      e.stopPropagation();
    }
  };

  const kept = value === "" ? "left empty" : `kept ${kind.show(value)}`;
  return (
    <span className="typed-field">
      <input
        {...rest}
        className={className ?? "input input-sm"}
        type="text"
        inputMode={kind.inputMode}
        autoComplete="off"
        spellCheck={false}
        placeholder={kind.placeholder}
        title={title}
        disabled={disabled}
        aria-invalid={refused !== null ? true : undefined}
        aria-describedby={refused !== null ? `${id}-refused` : undefined}
        value={draft ?? kind.show(value)}
        onChange={(e) => {
          const text = e.target.value;
          setDraft(text);
          setRefused(null);
          const r = kind.read(text);
          if (r.complete && r.value !== null) take(r.value);
        }}
        onBlur={settle}
        onKeyDown={onKeyDown}
      />
      {refused !== null && (
        <span className="field-error typed-field-refused" id={`${id}-refused`} role="alert">
          {refused.trim() === "" ? `A ${kind.what} is needed; ${kept}` : `Can't read "${refused.trim()}" as a ${kind.what}; ${kept}`}
        </span>
      )}
    </span>
  );
}

const TIME: Kind = { read: readTime, show: (v) => v, placeholder: "HH:MM", what: "time", inputMode: "text" };

export function TimeField(props: Common) {
  return <TypedField {...props} kind={TIME} />;
}

export function DateField(props: Common) {
  const kind: Kind = { read: (t) => readDate(t), show: (v) => showDate(v), placeholder: datePattern(), what: "date", inputMode: "text" };
  return <TypedField {...props} kind={kind} />;
}
