import { passwordChips, passwordScore, scoreLabel } from "./vaultText";

// The strength of a new master password as it is typed: four bars, the label and the chips.
export function StrengthMeter({ password }: { password: string }) {
  const score = passwordScore(password);
  return (
    <div className="pw-meter" data-testid="pw-meter" data-score={score}>
      <div className="pw-meter-bars" aria-hidden="true">
        {[1, 2, 3, 4].map((n) => (
          <span key={n} className={n <= score ? `pw-bar is-on s${score}` : "pw-bar"} />
        ))}
      </div>
      <span className="pw-meter-label">{scoreLabel(score)}</span>
      <ul className="pw-chips">
        {passwordChips(password).map((c) => (
          <li key={c.label} className={c.met ? "pw-chip is-met" : "pw-chip"}>
            {/* The mark keeps its room while unmet, so a chip never widens under the typing and
                pushes the row (and the button below it) down a line. */}
            <span className="pw-chip-mark" aria-hidden={!c.met}>
              ✓{" "}
            </span>
            {c.label}
          </li>
        ))}
      </ul>
    </div>
  );
}
