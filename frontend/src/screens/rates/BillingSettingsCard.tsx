// A workspace's billing settings: its retainer, the billing increment and when it is
// charged, the billing period and the currency. Each change is handed up whole at once.
import { useEffect, useRef, useState } from "react";
import { CURRENCIES, symbolOrCode } from "../../ui/currency";
import { currentPeriod, formatPeriodRule, INCREMENT_OPTIONS, parsePeriodRule, periodStartOptions, periodWords, type BillingSettings } from "../../model/time/billing";
import { localDay } from "../../model/rates/rates";
import "./rates.css";
import { DateField } from "../../ui/TypedField";

const INCREMENTS: readonly { value: number; label: string }[] = [
  { value: 1, label: "1 minute" },
  { value: 6, label: "6 minutes (legal)" },
  { value: 15, label: "15 minutes" },
  { value: 30, label: "30 minutes" },
  { value: 60, label: "1 hour" },
  { value: 240, label: "4 hours" },
  { value: 480, label: "8 hours" },
];

const retainerText = (minor: number | null) => (minor === null ? "" : (minor / 100).toFixed(2));

// The retainer as typed: empty is none; otherwise the number the text starts with, in hundredths.
export function retainerFromText(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = parseFloat(t);
  return Number.isFinite(n) ? Math.round(n * 100) : 0;
}

export function BillingSettingsCard({ settings, onChange, testId = "rates-billing" }: { settings: BillingSettings; onChange(s: BillingSettings): void; testId?: string }) {
  const rule = parsePeriodRule(settings.periodStart);
  const words = periodWords(rule);
  const [retainer, setRetainer] = useState(retainerText(settings.retainerMinor));
  useEffect(() => setRetainer(retainerText(settings.retainerMinor)), [settings.retainerMinor]);
  // The last setting that was not a cycle, for unticking the four-week box.
  const lastPlain = useRef(rule.kind === "cycle" ? "first-of-month" : settings.periodStart);
  if (rule.kind !== "cycle") lastPlain.current = settings.periodStart;
  const set = (patch: Partial<BillingSettings>) => onChange({ ...settings, ...patch });
  const commitRetainer = () => {
    const minor = retainerFromText(retainer);
    if (minor !== settings.retainerMinor) set({ retainerMinor: minor });
    else setRetainer(retainerText(settings.retainerMinor));
  };
  const cycleWeeks = rule.kind === "cycle" ? rule.weeks : 0;
  const length = cycleWeeks === 4 ? "four weeks" : `${cycleWeeks} weeks`;
  return (
    <section className="card rates-billing" aria-label="Billing settings" data-testid={testId}>
      <h3 className="card-title">{words.adjective} retainer / budget</h3>
      <p className="muted">{`Cap the spend this client covers each ${words.noun} - tracked against actuals.`}</p>
      <span className="rate-field-input">
        <span className="rate-field-sym">{symbolOrCode(settings.currency || "GBP")}</span>
        <input className="input input-sm" inputMode="decimal" aria-label="Retainer" placeholder="0.00" value={retainer} onChange={(e) => setRetainer(e.target.value)} onBlur={commitRetainer} onKeyDown={(e) => e.key === "Enter" && commitRetainer()} />
        <span className="muted">/ {words.abbreviation}</span>
      </span>
      <label className="rates-field">
        <span>Billing increment</span>
        <select className="input input-sm" data-testid="billing-increment" value={settings.incrementMinutes} onChange={(e) => set({ incrementMinutes: Number(e.target.value) })}>
          {!INCREMENTS.some((o) => o.value === settings.incrementMinutes) && (
            <option value={settings.incrementMinutes}>{INCREMENT_OPTIONS.find((o) => o.value === settings.incrementMinutes)?.label ?? `${settings.incrementMinutes} minutes`}</option>
          )}
          {INCREMENTS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <label className="rates-field">
        <span>Charge increment at</span>
        <select className="input input-sm" data-testid="billing-mode" value={settings.billingMode === "end" ? "end" : "start"} onChange={(e) => set({ billingMode: e.target.value })}>
          <option value="start">Start of period</option>
          <option value="end">End of period</option>
        </select>
      </label>
      {rule.kind === "cycle" ? (
        <label className="rates-field">
          <span>First period started on</span>
          <DateField required value={rule.from} onChange={(v) => v && set({ periodStart: formatPeriodRule({ kind: "cycle", weeks: rule.weeks, from: v }) })} />
        </label>
      ) : (
        <label className="rates-field">
          <span>Billing period starts on</span>
          <select className="input input-sm" value={settings.periodStart} onChange={(e) => set({ periodStart: e.target.value })}>
            {!periodStartOptions().some((g) => g.options.some((o) => o.value === settings.periodStart)) && <option value={settings.periodStart}>{settings.periodStart}</option>}
            {periodStartOptions().map((g) => (
              <optgroup key={g.group} label={g.group}>
                {g.options.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
      )}
      <label className="rates-check">
        <input
          type="checkbox"
          checked={rule.kind === "cycle"}
          onChange={(e) =>
            set({
              periodStart: e.target.checked ? formatPeriodRule({ kind: "cycle", weeks: 4, from: localDay(currentPeriod(new Date(), rule).start) }) : lastPlain.current || "first-of-month",
            })
          }
        />
        {rule.kind === "cycle" && cycleWeeks !== 4 ? `Every ${cycleWeeks} weeks` : "Four-week billing periods"}
      </label>
      <p className="muted rates-hint">
        {rule.kind === "cycle"
          ? `Periods run for ${length} from this date, then every ${length}. Earlier time falls into periods counted back from it. The retainer, the card's time this period and the timesheet's default period all follow.`
          : "The retainer, the card's time this period and the timesheet's default period all run from here. A day a short month lacks means its last day."}
      </p>
      <label className="rates-field">
        <span>Currency</span>
        <select className="input input-sm" value={settings.currency} onChange={(e) => set({ currency: e.target.value })}>
          {!CURRENCIES.some((c) => c.code === settings.currency) && <option value={settings.currency}>{settings.currency}</option>}
          {CURRENCIES.map((c) => (
            <option key={c.code} value={c.code}>{`${c.label} (${c.symbol}) - ${c.code}`}</option>
          ))}
        </select>
      </label>
      <p className="muted rates-hint">Applies to this Workspace only. Changing it relabels the amounts here - it does not convert them at an exchange rate.</p>
    </section>
  );
}
