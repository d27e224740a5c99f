import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { consentToggles, type ConsentToggles } from "./consents";

const LOAD_FAILED = "Couldn't load your email preferences - close Settings and try again.";
const SAVE_FAILED = "Couldn't save that just now - please try again.";

const TOGGLES: Array<{ name: keyof ConsentToggles; label: string; hint: string }> = [
  { name: "onboarding", label: "Onboarding & product tips", hint: "Tips and short how-tos while you find your feet with Zorvane." },
  { name: "marketing", label: "News & offers", hint: "Product news, new features and offers." },
];

export function EmailPreferences({ be }: { be: Backend }) {
  const [toggles, setToggles] = useState<ConsentToggles | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const current = useRef<ConsentToggles | null>(null);
  current.current = toggles;

  useEffect(() => {
    let live = true;
    be.invoke<unknown>("consents_get").then(
      (r) => live && setToggles(consentToggles(r)),
      () => live && setMessage(LOAD_FAILED),
    );
    return () => {
      live = false;
    };
  }, [be]);

  // The new state shows at once; a failed save puts back the state before the flip.
  const flip = (name: keyof ConsentToggles, value: boolean) => {
    const before = current.current;
    if (!before) return;
    setToggles({ ...before, [name]: value });
    setMessage(null);
    be.invoke("consents_set", { payload: { [name]: value, source: "settings" } }).catch(() => {
      setToggles(before);
      setMessage(SAVE_FAILED);
    });
  };

  return (
    <div className="settings-section" data-testid="settings-email">
      {toggles === null && message === null && <p className="muted">Loading…</p>}
      {toggles !== null &&
        TOGGLES.map((t) => (
          <label key={t.name} className="setting-row toggle-row">
            <div>
              <div className="setting-label">{t.label}</div>
              <div className="field-hint">{t.hint}</div>
            </div>
            <input type="checkbox" role="switch" className="switch" aria-label={t.label} checked={toggles[t.name]} onChange={(e) => flip(t.name, e.target.checked)} />
          </label>
        ))}
      {toggles !== null && <p className="field-hint">Service email - invitations, receipts, sign-in codes - always arrives regardless of these choices.</p>}
      {message !== null && (
        <p className="text-danger" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
