import { useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { brokerErrorText } from "../../model/session/errors";
import {
  LINE_ROWS, emptyMapping, mappingComplete, mappingPrefKey, nounsOf, readOptions, readStoredMapping, statusText, withAutoNoTax, writeMapping,
  type Choice, type Entry, type Mapping, type Options,
} from "../../model/accounting/mapping";

const SAVED_MS = 1500;

// Where each kind of invoice line, and each tax choice, goes in the package.
export function MappingPanel({ be, provider, name }: { be: Backend; provider: string; name: string }) {
  const [options, setOptions] = useState<Options | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mapping, setMapping] = useState<Mapping | null>(null);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const nouns = nounsOf(provider);

  useEffect(() => {
    let live = true;
    setOptions(null);
    setError(null);
    setMapping(null);
    be.invoke<string | null>("account_pref_get", { key: mappingPrefKey(provider) }).then(
      (text) => live && setMapping(readStoredMapping(text) ?? emptyMapping()),
      () => live && setMapping(emptyMapping()),
    );
    be.invoke<unknown>("accounting_options", { provider }).then(
      (o) => live && setOptions(readOptions(o)),
      (e) => live && setError(brokerErrorText(e)),
    );
    return () => {
      live = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, [be, provider]);

  const save = async (next: Mapping, announce: boolean) => {
    setMapping(next);
    try {
      await be.invoke("account_pref_set", { key: mappingPrefKey(provider), value: writeMapping(next) });
    } catch {
      return;
    }
    if (!announce) return;
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
  };

  // The package offers no tax rates: lines go across without tax, and back when it does.
  useEffect(() => {
    if (!options || !mapping) return;
    const next = withAutoNoTax(options, mapping);
    if (next) void save(next, false);
  }, [options, mapping]); // eslint-disable-line react-hooks/exhaustive-deps

  const pick = (entry: Entry, id: string, from: readonly Choice[]) => {
    if (!options || !mapping) return;
    void save({ ...mapping, [entry]: from.find((c) => c.id === id) ?? null }, true);
  };

  const select = (entry: Entry, label: string, from: readonly Choice[], first: string, hint: string) => (
    <label className="field" key={entry}>
      <span className="field-label">{label}</span>
      <select className="input" value={(mapping?.[entry] as Choice | null)?.id ?? ""} onChange={(e) => pick(entry, e.target.value, from)} data-testid={`mapping-${entry}`}>
        <option value="">{first}</option>
        {from.map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </select>
      <span className="muted field-hint">{hint}</span>
    </label>
  );

  const complete = options && mapping ? mappingComplete(options.needsTax, mapping) : false;
  return (
    <div className="mapping-panel" data-testid="mapping-panel">
      <h4 className="card-title">{`Invoice / ${name} ${nouns.title} Mapping`}</h4>
      <p className="muted">{`Set once. Each kind of invoice line is sent to the ${name} ${nouns.noun} chosen here. Finer coding is done in ${name} once the invoice is there.`}</p>
      {error !== null ? (
        <p className="text-danger" role="alert">
          {error}
        </p>
      ) : !options || !mapping ? (
        <p className="muted">{`Loading your ${name} ${nouns.plural}…`}</p>
      ) : (
        <>
          {LINE_ROWS.map((r) => select(r.entry, `${r.label} → ${name} ${nouns.noun}`, options.accounts, `Choose ${/^[aeiou]/i.test(nouns.noun) ? "an" : "a"} ${nouns.noun}…`, r.hint))}
          {options.needsTax && options.taxRates.length === 0 && (
            <p className="muted" data-testid="mapping-no-tax">{`${name} has no tax rates in this organisation (not tax-registered), so lines go across without tax. If you register later, add the rates in ${name} and reopen this to map them.`}</p>
          )}
          {options.needsTax && options.taxRates.length > 0 && (
            <>
              {select("taxTaxable", "Tax on taxable lines", options.taxRates, "Choose…", `Usually your standard rate. ${name} works the tax out from this.`)}
              {select("taxExempt", "Tax on non-taxable lines", options.taxRates, "Choose…", "The zero / no-tax rate, for lines you untick as taxable and for invoices with no tax.")}
            </>
          )}
          <p className={complete ? "text-ok" : "text-warn"} data-testid="mapping-status">
            {statusText(name, provider, options, mapping)}
            {saved ? " Saved." : ""}
          </p>
        </>
      )}
    </div>
  );
}
