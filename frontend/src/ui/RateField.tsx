// A money field for an hourly rate: the currency's symbol before an input for decimals, and
// the money rule's refusal under it.
import { useId } from "react";
import { symbolOrCode } from "./currency";

export interface RateFieldProps {
  label: string;
  currency: string;
  value: string;
  onChange(text: string): void;
  onBlur?(): void;
  error?: string | null;
  placeholder?: string;
  disabled?: boolean;
  compact?: boolean;
}

export function RateField({ label, currency, value, onChange, onBlur, error, placeholder = "0.00", disabled, compact }: RateFieldProps) {
  const id = useId();
  return (
    <div className={compact ? "rate-field is-compact" : "rate-field"}>
      {!compact && (
        <label className="field-label" htmlFor={id}>
          {label}
        </label>
      )}
      <span className="rate-field-input">
        <span className="rate-field-sym" aria-hidden="true">
          {symbolOrCode(currency)}
        </span>
        <input
          id={id}
          className="input input-sm"
          inputMode="decimal"
          aria-label={compact ? label : undefined}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${id}-error` : undefined}
          placeholder={placeholder}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
          onBlur={onBlur}
        />
      </span>
      {error && (
        <p className="field-error" id={`${id}-error`} role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
