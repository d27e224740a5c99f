// The address field with the notice that may cover it.
import { forwardRef, useCallback, useEffect, useState, type ReactNode, type RefObject } from "react";

export interface AddressBarProps {
  text: string;
  onText(t: string): void;
  onFocus(): void;
  onBlur(): void;
  onSubmit(text: string): void;
  cover?: ReactNode;
  after?: ReactNode;
}

export const AddressBar = forwardRef<HTMLInputElement, AddressBarProps>(function AddressBar({ text, onText, onFocus, onBlur, onSubmit, cover, after }, ref) {
  return (
    <form
      className="address-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit(text);
      }}
    >
      <input
        ref={ref}
        className="address-input"
        placeholder="Search or enter address"
        aria-label="Search or enter address"
        spellCheck={false}
        autoComplete="off"
        value={text}
        onChange={(e) => onText(e.target.value)}
        onFocus={(e) => {
          onFocus();
          e.currentTarget.select();
        }}
        onBlur={onBlur}
      />
      {after}
      {cover && <div className="address-cover" role="status">{cover}</div>}
    </form>
  );
});

// Focuses the field and selects its text once the render that asked for it is drawn, so
// the selection covers the address that render shows (a new tab's, not the last one's).
export function useAddressFocus(ref: RefObject<HTMLInputElement | null>): () => void {
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (asked === 0) return;
    ref.current?.focus();
    ref.current?.select();
  }, [asked, ref]);
  return useCallback(() => setAsked((n) => n + 1), []);
}
