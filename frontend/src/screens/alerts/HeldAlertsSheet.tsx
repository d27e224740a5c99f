// "While you were busy": the alerts held during a focus block, in the order they came.
// Closing only forgets them. Everything shown is text.
import { Button } from "../../ui/Button";
import { badgeOf, type HeldAlert } from "./heldAlerts";
import { Name, plainName } from "../../ui/Name";

export function HeldAlertsSheet({ alerts, onClose }: { alerts: readonly HeldAlert[]; onClose(): void }) {
  return (
    <div
      className="held-overlay"
      data-testid="held-alerts"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <section className="held-card" role="dialog" aria-modal="true" aria-labelledby="held-title">
        <h2 id="held-title" className="held-title">
          While you were busy
        </h2>
        <p className="held-lead">we kept the following alerts from disturbing you:</p>
        <ul className="held-list">
          {alerts.map((a, i) => (
            <li key={i} className="held-row">
              <span className="held-badge">{badgeOf(a)}</span>
              <strong className="held-row-title">{plainName(a.title)}</strong>
              {a.body !== "" && <Name className="held-row-body" text={a.body} />}
            </li>
          ))}
        </ul>
        <footer className="held-foot">
          <Button variant="primary" onClick={onClose} autoFocus>
            OK
          </Button>
        </footer>
      </section>
    </div>
  );
}
