import { useId, useState, type InputHTMLAttributes, type ReactNode, type Ref } from "react";

export interface PasswordFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "children"> {
  label: string;
  ref?: Ref<HTMLInputElement>;
  // Shown or hidden as the caller says, when it holds the state.
  shown?: boolean;
  onShownChange?(shown: boolean): void;
}

function EyeIcon({ open }: { open: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8 12.1 12.5 8 12.5 1.5 8 1.5 8z" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <circle cx="8" cy="8" r="2" fill="none" stroke="currentColor" strokeWidth="1.3" />
      {!open && <path d="M2.5 13.5l11-11" stroke="currentColor" strokeWidth="1.3" />}
    </svg>
  );
}

// A password input with a button that shows or hides what was typed.
export function PasswordField({ label, className, shown: shownProp, onShownChange, ...input }: PasswordFieldProps) {
  const id = useId();
  const [shownHere, setShownHere] = useState(false);
  // A form that shows the password itself (a generated one, say) holds the toggle's state.
  const shown = shownProp ?? shownHere;
  const setShown = (f: (s: boolean) => boolean) => (onShownChange ? onShownChange(f(shown)) : setShownHere(f));
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <div className="password-wrap">
        <input
          id={id}
          className={["input", className ?? ""].join(" ").trim()}
          type={shown ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          {...input}
        />
        <button
          type="button"
          className="icon-btn password-toggle"
          aria-label={shown ? "Hide password" : "Show password"}
          title={shown ? "Hide password" : "Show password"}
          onClick={() => setShown((s) => !s)}
        >
          <EyeIcon open={!shown} />
        </button>
      </div>
    </div>
  );
}

export function CheckField({ label, checked, onChange, disabled }: { label: ReactNode; checked: boolean; onChange(v: boolean): void; disabled?: boolean }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}
