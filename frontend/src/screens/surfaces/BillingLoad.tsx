import { billingLoadLines } from "./surface";

// The popup's loading view, shown full-window while the outside page loads beneath it.
export function BillingLoad({ note }: { note: string | null }) {
  const lines = billingLoadLines(note);
  return (
    <div className="billingload" role="status" aria-live="polite">
      <div className="spinner" aria-hidden="true" />
      {lines.opening && <p className="billingload-opening">{lines.opening}</p>}
      <p className="billingload-detail">{lines.detail}</p>
    </div>
  );
}
