import { Name } from "./Name";

// One alert as a toast shows it: the program's own alerts, when the desktop cannot show them.
export interface ToastAlert {
  id: number;
  title: string;
  body: string;
}

// Toasts float over the window's corner, so nothing under the pointer moves when one comes
// or goes.
export function AlertToasts({ toasts, onSeen }: { toasts: ToastAlert[]; onSeen(id: number): void }) {
  return (
    <div className="alert-toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className="alert-toast" data-testid="alert-toast">
          <div className="alert-toast-text">
            <strong>
              <Name text={t.title} />
            </strong>
            {t.body && (
              <span>
                <Name text={t.body} />
              </span>
            )}
          </div>
          <button type="button" className="icon-btn" title="Dismiss" aria-label="Dismiss" onClick={() => onSeen(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
