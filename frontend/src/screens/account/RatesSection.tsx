// Settings › Rates: the global default rate any workspace without its own falls back to.
// Read with the dialog; written with the dialog's save, and only when a field changed.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { globalRateWrite, localDay, rateFieldText, readRateText, TEAMMATE_GLOBAL_NOTE, type RateBand, type Resolution } from "../../model/rates/rates";
import { RateField } from "../../ui/RateField";

export const RATES_SECTION_NOTE = "The global fallback rate for any workspace without its own.";

interface Loaded {
  cost: number | null;
  bill: number | null;
}

export interface SettingsRates {
  shown: boolean;
  currency: string;
  cost: string;
  bill: string;
  setCost(t: string): void;
  setBill(t: string): void;
  errors: { cost: string | null; bill: string | null };
  // The refusal of a field, or the write (none when nothing changed); throws what set_rate answers.
  save(): Promise<void>;
}

export function useSettingsRates(be: Backend, open: boolean, defaultCurrency: string | null): SettingsRates {
  const shown = be.has("resolve_rate") && be.has("set_rate");
  const currency = defaultCurrency || "GBP";
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [cost, setCost] = useState("");
  const [bill, setBill] = useState("");
  const [errors, setErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });

  useEffect(() => {
    if (!open || !shown) return;
    let live = true;
    setLoaded(null);
    setErrors({ cost: null, bill: null });
    be.invoke<Resolution>("resolve_rate", {}).then(
      (r) => {
        if (!live) return;
        const l = { cost: r?.costRate ?? null, bill: r?.billRate ?? null };
        setLoaded(l);
        setCost(rateFieldText(l.cost, currency));
        setBill(rateFieldText(l.bill, currency));
      },
      () => {
        if (!live) return;
        setLoaded(null);
        setCost("");
        setBill("");
      },
    );
    return () => {
      live = false;
    };
    // The currency only sets how the fields read; a later answer of the invoice settings
    // must not undo what the user typed.
  }, [open, shown, be]);

  const save = async () => {
    if (!shown) return;
    const c = readRateText(cost, currency);
    const b = readRateText(bill, currency);
    setErrors({ cost: c.ok ? null : c.error, bill: b.ok ? null : b.error });
    if (!c.ok || !b.ok) throw new Error(c.ok ? (b as { error: string }).error : c.error);
    const bands = be.has("list_rates") ? await be.invoke<RateBand[]>("list_rates", {}).catch(() => []) : [];
    const write = globalRateWrite(loaded ?? { cost: null, bill: null }, { cost: c.rate, bill: b.rate }, Array.isArray(bands) ? bands : [], localDay(new Date()), defaultCurrency);
    if (write) await be.invoke("set_rate", write);
  };

  return { shown, currency, cost, bill, setCost, setBill, errors, save };
}

export function RatesSection({ rates }: { rates: SettingsRates }) {
  return (
    <div className="settings-section" data-testid="settings-rates">
      <p className="muted">{RATES_SECTION_NOTE}</p>
      <section className="card">
        <h3 className="card-title">Default rate</h3>
        <p className="muted">Used on any workspace that hasn't set its own rate.</p>
        <p className="muted">{TEAMMATE_GLOBAL_NOTE}</p>
        <div className="rate-pair">
          <RateField label="Default cost /hr" currency={rates.currency} value={rates.cost} onChange={rates.setCost} error={rates.errors.cost} />
          <RateField label="Default bill /hr" currency={rates.currency} value={rates.bill} onChange={rates.setBill} error={rates.errors.bill} />
        </div>
      </section>
    </div>
  );
}
