// A team member's rates in the member editor: their personal cost and bill rate (the
// workspace's own shown greyed), a rate per task category, and the dated history of each.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { BASE_DAY, localDay, rateFieldText, readRateText, type RateBand, type Resolution } from "../../model/rates/rates";
import { Button } from "../../ui/Button";
import { symbolOrCode } from "../../ui/currency";
import { RateField } from "../../ui/RateField";
import { DateField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

interface Category {
  id: string;
  name: string;
}

const arrayOf = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const newestOf = (bands: readonly RateBand[], categoryId: string | null) =>
  bands.filter((b) => (b.categoryId ?? null) === categoryId).sort((a, b) => (a.effectiveFrom < b.effectiveFrom ? 1 : -1));
const money = (rate: number | null | undefined, currency: string) => (typeof rate === "number" ? `${symbolOrCode(currency)}${rateFieldText(rate, currency)}` : "-");
const shortDay = (day: string) => {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
};

export function MemberRates({ be, workspaceId, personId }: { be: Backend; workspaceId: string; personId: string }) {
  const [currency, setCurrency] = useState("GBP");
  const [cats, setCats] = useState<Category[]>([]);
  const [resolved, setResolved] = useState<Resolution | null>(null);
  const [bands, setBands] = useState<RateBand[]>([]);
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((t) => t + 1), []);

  useEffect(() => {
    let live = true;
    void be.invoke<{ currency?: unknown } | null>("get_billing_settings", { workspaceId }).then((s) => live && setCurrency(typeof s?.currency === "string" && s.currency ? s.currency : "GBP"), () => {});
    void be.invoke<unknown>("list_categories", { workspaceId }).then((v) => live && setCats(arrayOf<Category>(v)), () => {});
    void be.invoke<Resolution>("resolve_rate", { workspaceId, personId }).then((r) => live && setResolved(r), () => live && setResolved(null));
    void be.invoke<unknown>("list_rates", { workspaceId, personId }).then((v) => live && setBands(arrayOf<RateBand>(v)), () => live && setBands([]));
    return () => {
      live = false;
    };
  }, [be, workspaceId, personId, tick]);

  const base = newestOf(bands, null)[0] ?? null;
  const customCats = [...new Set(bands.map((b) => b.categoryId).filter((c): c is string => !!c))];

  return (
    <div className="member-rates" data-testid="member-rates">
      <span className="field-label">Rates</span>
      <PersonalRates key={`${personId}/${base?.id ?? ""}/${base?.costRate}/${base?.billRate}`} be={be} workspaceId={workspaceId} personId={personId} base={base} resolved={resolved} currency={currency} onSaved={reload} />
      <DatedRatesList be={be} workspaceId={workspaceId} personId={personId} categoryId={null} bands={newestOf(bands, null)} currency={currency} onChanged={reload} />
      <RateCustomiser be={be} workspaceId={workspaceId} personId={personId} cats={cats} bands={bands} currency={currency} onChanged={reload} onCategory={(c) => setCats((l) => (l.some((x) => x.id === c.id) ? l : [...l, c]))} />
      {customCats.map((id) => {
        const list = newestOf(bands, id);
        return (
          <div key={id} className="member-rate-row" data-testid="member-rate-row">
            <div className="member-rate-line">
              <strong>
                <Name text={cats.find((c) => c.id === id)?.name ?? "Task"} />
              </strong>
              <span>Cost {money(list[0]?.costRate, currency)}</span>
              <span>Bill {money(list[0]?.billRate, currency)}</span>
              <button
                type="button"
                className="icon-btn"
                title="Remove custom rate"
                aria-label="Remove custom rate"
                onClick={async () => {
                  const fresh = arrayOf<RateBand>(await be.invoke<unknown>("list_rates", { workspaceId, personId }).catch(() => []));
                  await Promise.all(fresh.filter((b) => b.categoryId === id).map((b) => be.invoke("delete_rate", { id: b.id }).catch(() => {})));
                  reload();
                }}
              >
                ✕
              </button>
            </div>
            <DatedRatesList be={be} workspaceId={workspaceId} personId={personId} categoryId={id} bands={list} currency={currency} onChanged={reload} />
          </div>
        );
      })}
    </div>
  );
}

function PersonalRates(props: { be: Backend; workspaceId: string; personId: string; base: RateBand | null; resolved: Resolution | null; currency: string; onSaved(): void }) {
  const { be, workspaceId, personId, base, resolved, currency, onSaved } = props;
  const [cost, setCost] = useState(rateFieldText(base?.costRate, currency));
  const [bill, setBill] = useState(rateFieldText(base?.billRate, currency));
  const [errors, setErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });
  const commit = () => {
    const c = readRateText(cost, currency);
    const b = readRateText(bill, currency);
    setErrors({ cost: c.ok ? null : c.error, bill: b.ok ? null : b.error });
    if (!c.ok || !b.ok) return;
    if (c.rate === (base?.costRate ?? null) && b.rate === (base?.billRate ?? null)) return;
    void be.invoke("set_rate", { workspaceId, personId, categoryId: null, effectiveFrom: base?.effectiveFrom ?? BASE_DAY, costRate: c.rate, billRate: b.rate }).then(onSaved, () => {});
  };
  return (
    <section className="card member-rates-card">
      <h4 className="card-title">Personal rates</h4>
      <p className="field-hint">What this person costs you, and what you bill them out at. Leave a field empty to use the workspace rate (shown greyed).</p>
      <div className="rate-pair">
        <RateField label="Cost p/h" currency={currency} value={cost} onChange={setCost} onBlur={commit} error={errors.cost} placeholder={rateFieldText(resolved?.costRate, currency) || "0.00"} />
        <RateField label="Billable rate p/h" currency={currency} value={bill} onChange={setBill} onBlur={commit} error={errors.bill} placeholder={rateFieldText(resolved?.billRate, currency) || "0.00"} />
      </div>
    </section>
  );
}

function RateCustomiser(props: { be: Backend; workspaceId: string; personId: string; cats: Category[]; bands: RateBand[]; currency: string; onChanged(): void; onCategory(c: Category): void }) {
  const { be, workspaceId, personId, cats, bands, currency, onChanged, onCategory } = props;
  const [cat, setCat] = useState("");
  const [cost, setCost] = useState("");
  const [bill, setBill] = useState("");
  const [adding, setAdding] = useState(false);
  const [errors, setErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });
  const [form, setForm] = useState<{ name: string; chargeable: boolean; global: boolean } | null>(null);
  const add = async () => {
    const c = readRateText(cost, currency);
    const b = readRateText(bill, currency);
    setErrors({ cost: c.ok ? null : c.error, bill: b.ok ? null : b.error });
    if (!cat || !c.ok || !b.ok) return;
    setAdding(true);
    try {
      const from = newestOf(bands, cat)[0]?.effectiveFrom ?? BASE_DAY;
      await be.invoke("set_rate", { workspaceId, personId, categoryId: cat, effectiveFrom: from, costRate: c.rate, billRate: b.rate });
      setCost("");
      setBill("");
      onChanged();
    } catch {
      // The panel stays as it was.
    } finally {
      setAdding(false);
    }
  };
  const create = async () => {
    if (!form || !form.name.trim()) return;
    const made = await be.invoke<Category>("create_category", { workspaceId, name: form.name.trim(), chargeable: form.chargeable, global: form.global }).catch(() => null);
    if (made?.id) {
      onCategory({ id: made.id, name: made.name ?? form.name.trim() });
      setCat(made.id);
    }
    setForm(null);
  };
  return (
    <section className="card member-rates-card">
      <h4 className="card-title">Rate customiser</h4>
      <p className="field-hint">Charge different rates by task - e.g. inbox management vs project management.</p>
      <div className="rate-pair">
        <label className="rate-field">
          <span className="field-label">Task category</span>
          <select className="input input-sm" value={cat} onChange={(e) => (e.target.value === "+new" ? setForm({ name: "", chargeable: true, global: false }) : setCat(e.target.value))}>
            <option value="">Choose…</option>
            {cats.map((c) => (
              <option key={c.id} value={c.id}>
                {plainName(c.name)}
              </option>
            ))}
            <option value="+new">+ New category…</option>
          </select>
        </label>
        <RateField label="Cost" currency={currency} value={cost} onChange={setCost} error={errors.cost} />
        <RateField label="Billable" currency={currency} value={bill} onChange={setBill} error={errors.bill} />
        <Button size="sm" disabled={!cat || adding} onClick={() => void add()}>
          Add
        </Button>
      </div>
      {form && (
        <div className="member-rates-new" role="group" aria-label="New task category">
          <strong>New task category</strong>
          <label className="rate-field">
            <span className="field-label">Category name</span>
            <input className="input input-sm" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
          </label>
          <label className="rates-check">
            <input type="checkbox" checked={form.chargeable} onChange={(e) => setForm({ ...form, chargeable: e.target.checked })} /> Chargeable
          </label>
          <span className="segmented" role="group" aria-label="Where">
            {[false, true].map((g) => (
              <button key={String(g)} type="button" aria-pressed={form.global === g} className={form.global === g ? "is-on" : ""} onClick={() => setForm({ ...form, global: g })}>
                {g ? "All workspaces" : "This workspace"}
              </button>
            ))}
          </span>
          <span>
            <Button size="sm" variant="ghost" onClick={() => setForm(null)}>
              Cancel
            </Button>{" "}
            <Button size="sm" variant="primary" disabled={!form.name.trim()} onClick={() => void create()}>
              Create
            </Button>
          </span>
        </div>
      )}
    </section>
  );
}

export function DatedRatesList(props: { be: Backend; workspaceId: string; personId: string; categoryId: string | null; bands: RateBand[]; currency: string; onChanged(): void }) {
  const { be, workspaceId, personId, categoryId, bands, currency, onChanged } = props;
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<{ from: string; cost: string; bill: string } | null>(null);
  const [errors, setErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });
  const add = async () => {
    if (!form) return;
    const c = readRateText(form.cost, currency);
    const b = readRateText(form.bill, currency);
    setErrors({ cost: c.ok ? null : c.error, bill: b.ok ? null : b.error });
    if (!c.ok || !b.ok || !form.from) return;
    await be.invoke("set_rate", { workspaceId, personId, categoryId, effectiveFrom: form.from, costRate: c.rate, billRate: b.rate }).catch(() => {});
    setForm(null);
    onChanged();
  };
  return (
    <div className="dated-rates" data-testid="dated-rates">
      <button type="button" className="link-btn" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">🕒 </span>
        {bands.length > 1 ? `${bands.length} dated rates` : "Rate history"}
      </button>
      {open && (
        <div className="dated-rates-body">
          <div className="member-rate-line">
            <strong>Dated rates</strong>
            <button type="button" className="link-btn" onClick={() => setForm((f) => (f ? null : { from: localDay(new Date()), cost: "", bill: "" }))}>
              {" Rate change"}
            </button>
          </div>
          {form && (
            <div className="rate-pair">
              <label className="rate-field">
                <span className="field-label">From</span>
                <DateField required value={form.from} onChange={(v) => setForm({ ...form, from: v })} />
              </label>
              <RateField compact label="Cost" placeholder="Cost" currency={currency} value={form.cost} onChange={(t) => setForm({ ...form, cost: t })} error={errors.cost} />
              <RateField compact label="Bill" placeholder="Bill" currency={currency} value={form.bill} onChange={(t) => setForm({ ...form, bill: t })} error={errors.bill} />
              <Button size="sm" onClick={() => void add()}>
                Add
              </Button>
            </div>
          )}
          {bands.length === 0 ? (
            <p className="field-hint">No dated changes - uses the rate above.</p>
          ) : (
            <ul className="dated-rates-list">
              {bands.map((b) => (
                <li key={b.id} className="member-rate-line">
                  <span>{b.effectiveFrom === BASE_DAY ? "From the start" : `From ${shortDay(b.effectiveFrom)}`}</span>
                  <span>{money(b.costRate, currency)}</span>
                  <span>{money(b.billRate, currency)}</span>
                  <button type="button" className="icon-btn" title="Delete this band (earliest remaining falls back to the start)" aria-label="Delete this band (earliest remaining falls back to the start)" onClick={() => void be.invoke("delete_rate", { id: b.id }).then(onChanged, () => {})}>
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
