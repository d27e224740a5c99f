// "Billing rates": what time is worth on the global sheet or in one workspace - the default
// rate, a rate per category with its dated history, the workspace's billing settings, and
// the bands that still price old time of people and categories no longer shown.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { localDay, readRateText, TEAMMATE_GLOBAL_NOTE, TEAMMATE_WORKSPACE_NOTE, type RateBand } from "../../model/rates/rates";
import { readBillingSettings, type BillingSettings } from "../../model/time/billing";
import { readRoster } from "../../model/teams/roster";
import { Button } from "../../ui/Button";
import { RateField } from "../../ui/RateField";
import { BillingSettingsCard } from "./BillingSettingsCard";
import { cellLabel, dayBefore, dayShown, defaultCardWrite, departedPeople, groupByCategory, hiddenCategoryIds, rateShown, startShown, type CategoryName, type DepartedPerson, type RosterView } from "./logic";
import "./rates.css";
import { DateField } from "../../ui/TypedField";
import { Name, plainName } from "../../ui/Name";

export interface RatesWorkspace {
  id: string;
  name: string;
}

interface Category {
  id: string;
  name: string;
  chargeable: boolean;
  global: boolean;
}

export interface BillingRatesScreenProps {
  be: Backend;
  workspaces: readonly RatesWorkspace[];
  onClose?(): void;
  embedded?: boolean;
  lockedId?: string | null;
  lockedName?: string | null;
  initialScope?: string | null;
}

interface Drawer {
  label: string;
  categoryId: string | null;
  personId?: string;
  personLabel?: string;
}

const arrayOf = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const cellText = (rate: number | null | undefined) => (typeof rate === "number" && Number.isFinite(rate) ? String(rate) : "");

// One cell's rate pair as typed; the money rule's refusal per field.
function readPair(cost: string, bill: string, currency: string) {
  const c = readRateText(cost, currency);
  const b = readRateText(bill, currency);
  return { ok: c.ok && b.ok, cost: c.ok ? c.rate : null, bill: b.ok ? b.rate : null, errors: { cost: c.ok ? null : c.error, bill: b.ok ? null : b.error } };
}

export function BillingRatesScreen({ be, workspaces, onClose, embedded = true, lockedId = null, lockedName = null, initialScope = null }: BillingRatesScreenProps) {
  const [scope, setScope] = useState<string>(lockedId ?? initialScope ?? "");
  const [bands, setBands] = useState<RateBand[]>([]);
  const [cats, setCats] = useState<Category[]>([]);
  const [settings, setSettings] = useState<BillingSettings | null>(null);
  const [allBands, setAllBands] = useState<RateBand[]>([]);
  const [roster, setRoster] = useState<RosterView | null>(null);
  const [names, setNames] = useState<Map<string, CategoryName>>(new Map());
  const [drawer, setDrawer] = useState<Drawer | null>(null);
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((t) => t + 1), []);

  const readCats = useCallback(
    () =>
      be
        .invoke<unknown>("list_categories", { workspaceId: scope })
        .then((v) => setCats(arrayOf<Category>(v)), () => setCats([])),
    [be, scope],
  );

  useEffect(() => {
    let live = true;
    const ws = scope || null;
    void be.invoke<unknown>("list_rates", { workspaceId: ws }).then((v) => live && setBands(arrayOf<RateBand>(v)), () => live && setBands([]));
    void readCats();
    if (ws) {
      void be.invoke<unknown>("get_billing_settings", { workspaceId: ws }).then((v) => live && setSettings(readBillingSettings(v)), () => live && setSettings(null));
      void be.invoke<unknown>("list_workspace_rates_all", { workspaceId: ws }).then((v) => live && setAllBands(arrayOf<RateBand>(v)), () => live && setAllBands([]));
      if (be.has("team_roster"))
        void be.invoke<unknown>("team_roster", { workspaceId: ws }).then(
          (v) => {
            const r = readRoster(v);
            const raw = (v && typeof v === "object" ? (v as { inactive?: unknown }).inactive : null) as { accountId?: unknown }[] | null;
            if (live)
              setRoster(
                r && {
                  active: r.activeMembers,
                  inactive: r.inactive.map((i, n) => ({ ...i, accountId: typeof raw?.[n]?.accountId === "string" ? (raw[n].accountId as string) : undefined })),
                },
              );
          },
          () => live && setRoster(null),
        );
      else setRoster(null);
    } else {
      setSettings(null);
      setAllBands([]);
      setRoster(null);
    }
    return () => {
      live = false;
    };
  }, [be, scope, tick, readCats]);

  useEffect(() => (bridgeAvailable() ? listen("categories-changed", () => void readCats()) : undefined), [readCats]);

  const groups = useMemo(() => groupByCategory(bands), [bands]);
  const currentDefault = groups.get("")?.[0] ?? null;
  const currency = currentDefault?.currency || settings?.currency || "GBP";
  const scopeName = lockedName ?? (scope ? (workspaces.find((w) => w.id === scope)?.name ?? "Workspace") : "Global default");
  const departed: DepartedPerson[] = scope ? departedPeople(allBands, roster) : [];
  const hidden = hiddenCategoryIds(bands, cats);
  const lookupIds = useMemo(() => {
    const extra = departed.flatMap((p) => p.bands.map((b) => b.categoryId)).filter((id): id is string => !!id && !cats.some((c) => c.id === id));
    return [...new Set([...hidden, ...extra])].sort();
  }, [hidden.join(","), departed.length, cats]);
  useEffect(() => {
    if (lookupIds.length === 0 || !be.has("category_names")) return;
    let live = true;
    be.invoke<unknown>("category_names", { ids: lookupIds }).then(
      (v) => live && setNames(new Map(arrayOf<{ id: string; name: string; hidden?: boolean }>(v).map((n) => [n.id, { name: n.name, hidden: n.hidden === true }]))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [be, lookupIds.join(",")]);

  const saveSettings = (s: BillingSettings) => {
    setSettings(s);
    void be.invoke("set_billing_settings", { workspaceId: scope, settings: s }).catch(() => {});
  };

  const drawerBands = drawer ? (drawer.personId ? groupByCategory(allBands.filter((b) => b.personId === drawer.personId)) : groups).get(drawer.categoryId ?? "") ?? [] : [];

  const body = (
    <div className={embedded ? "rates rates-embedded" : "rates rates-panel"} data-testid="rates-screen" onClick={(e) => e.stopPropagation()}>
      <header className="rates-head">
        <span className="rates-icon" aria-hidden="true">
          ¤
        </span>
        <h1>Billing rates</h1>
        <span className="rates-spacer" />
        <label className="rates-scope">
          <span>Applies to</span>
          {lockedId ? (
            <strong>
              <Name text={scopeName} />
            </strong>
          ) : (
            <select className="input input-sm" aria-label="Applies to" value={scope} onChange={(e) => setScope(e.target.value)}>
              <option value="">Global default</option>
              {workspaces.map((w) => (
                <option key={w.id} value={w.id}>
                  {plainName(w.name)}
                </option>
              ))}
            </select>
          )}
        </label>
        {!embedded && onClose && (
          <Button size="sm" variant="ghost" aria-label="Close" onClick={onClose}>
            ✕
          </Button>
        )}
      </header>
      <div className="rates-columns">
        <div className="rates-left">
          <p className="rates-note">
            <strong> How billing rates work</strong>
            <br />
            <b>Cost</b> = what the work costs you. <b>Bill</b> = what the client pays. Working solo, you usually just set Bill. Rates are <b>dated</b> - changing one adds a new band, so past invoices and reports never change.
            {!scope && ` This Global sheet applies wherever a workspace hasn't set its own. ${TEAMMATE_GLOBAL_NOTE}`}
            {scope && roster?.active.some((m) => m.role !== "owner") && ` ${TEAMMATE_WORKSPACE_NOTE}`}
          </p>
          <DefaultRateCard key={scope} be={be} scope={scope} current={currentDefault} currency={currency} onSaved={reload} onHistory={() => setDrawer({ label: "Default rate", categoryId: null })} />
          {scope && settings && <BillingSettingsCard settings={settings} onChange={saveSettings} />}
        </div>
        <div className="rates-right">
          <CategoriesTable be={be} scope={scope} cats={cats} groups={groups} current={currentDefault} currency={currency} onChanged={reload} onSetRate={(c) => setDrawer({ label: c.name, categoryId: c.id })} />
        </div>
      </div>
      {scope && (departed.length > 0 || hidden.length > 0) && (
        <UnusedRates be={be} departed={departed} hidden={hidden} groups={groups} cats={cats} names={names} currency={currency} onChanged={reload} onOpen={setDrawer} />
      )}
      {drawer && <RateHistoryDrawer be={be} scope={scope} scopeName={scopeName} drawer={drawer} bands={drawerBands} currency={currency} currencyCode={currentDefault?.currency ?? null} onSaved={reload} onClose={() => setDrawer(null)} />}
    </div>
  );
  if (embedded) return body;
  return (
    <div className="rates-layer" onClick={() => onClose?.()}>
      {body}
    </div>
  );
}

export function DefaultRateCard({ be, scope, current, currency, onSaved, onHistory }: { be: Backend; scope: string; current: RateBand | null; currency: string; onSaved(): void; onHistory(): void }) {
  const [cost, setCost] = useState(cellText(current?.costRate));
  const [bill, setBill] = useState(cellText(current?.billRate));
  const [errors, setErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });
  // A saved band comes back while the other field may be half typed (Cost saved on its way
  // to Bill): the card stays, and only a field still showing the last stored value takes
  // the new one.
  const shown = useRef({ cost: cellText(current?.costRate), bill: cellText(current?.billRate) });
  const costNow = cellText(current?.costRate);
  const billNow = cellText(current?.billRate);
  useEffect(() => {
    const was = shown.current;
    setCost((t) => (t === was.cost ? costNow : t));
    setBill((t) => (t === was.bill ? billNow : t));
    shown.current = { cost: costNow, bill: billNow };
  }, [costNow, billNow]);
  const commit = () => {
    const p = readPair(cost, bill, currency);
    setErrors(p.errors);
    if (!p.ok) return;
    const write = defaultCardWrite(current, p.cost, p.bill, scope);
    if (write) void be.invoke("set_rate", write).then(onSaved, () => {});
  };
  return (
    <section className="card rates-default" data-testid="rates-default">
      <div className="rates-card-head">
        <h3 className="card-title">Default rate</h3>
        <span className="inv-badge rates-badge">{current ? startShown(current.effectiveFrom) : "Not set"}</span>
      </div>
      <p className="muted">Applied to every category that hasn't set its own rate.</p>
      <div className="rate-pair" onKeyDown={(e) => e.key === "Enter" && commit()}>
        <RateField label="Cost / hr" currency={currency} value={cost} onChange={setCost} onBlur={commit} error={errors.cost} placeholder="—" />
        <RateField label="Bill / hr" currency={currency} value={bill} onChange={setBill} onBlur={commit} error={errors.bill} placeholder="—" />
      </div>
      <button type="button" className="link-btn" onClick={onHistory}>
        {" Rate history "}
      </button>
    </section>
  );
}

function CategoriesTable(props: {
  be: Backend;
  scope: string;
  cats: Category[];
  groups: Map<string, RateBand[]>;
  current: RateBand | null;
  currency: string;
  onChanged(): void;
  onSetRate(c: Category): void;
}) {
  const { be, scope, cats, groups, current, currency, onChanged, onSetRate } = props;
  const [search, setSearch] = useState("");
  const [editing, setEditing] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [flipping, setFlipping] = useState<Category | null>(null);
  const [row, setRow] = useState({ name: "", chargeable: true, cost: "", bill: "" });
  const [rowErrors, setRowErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });
  const shown = cats.filter((c) => c.name.toLowerCase().includes(search.trim().toLowerCase()));

  const rename = () => {
    if (!editing) return;
    const c = cats.find((x) => x.id === editing.id);
    const name = editing.name.trim();
    setEditing(null);
    if (c && name && name !== c.name) void be.invoke("update_category", { id: c.id, name, chargeable: c.chargeable }).then(onChanged, () => {});
  };
  const flip = (c: Category) => void be.invoke("update_category", { id: c.id, name: c.name, chargeable: !c.chargeable }).then(onChanged, () => {});
  const add = async () => {
    const name = row.name.trim();
    if (!name) return;
    const p = readPair(row.cost, row.bill, currency);
    setRowErrors(p.errors);
    if (!p.ok) return;
    const made = await be.invoke<{ id?: string }>("create_category", { workspaceId: scope, name, chargeable: row.chargeable, global: scope === "" }).catch(() => null);
    if (made?.id && (p.cost !== null || p.bill !== null)) {
      await be.invoke("set_rate", { workspaceId: scope || null, categoryId: made.id, effectiveFrom: localDay(new Date()), costRate: p.cost, billRate: p.bill, currency: current?.currency ?? null }).catch(() => {});
    }
    setRow({ name: "", chargeable: true, cost: "", bill: "" });
    onChanged();
  };

  return (
    <section className="card rates-cats" data-testid="rates-categories">
      <div className="rates-card-head">
        <input className="input input-sm" type="search" placeholder="Search categories" aria-label="Search categories" value={search} onChange={(e) => setSearch(e.target.value)} />
        <span className="muted">
          {cats.length} {cats.length === 1 ? "category" : "categories"}
        </span>
      </div>
      <table className="inv-table rates-table">
        <thead>
          <tr>
            <th>Category</th>
            <th>Chargeable</th>
            <th className="num">Cost /hr</th>
            <th className="num">Bill /hr</th>
            <th>Effective</th>
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {shown.length === 0 && (
            <tr>
              <td colSpan={6} className="muted">
                {search.trim() ? "No categories match that search." : "No categories yet - add one below."}
              </td>
            </tr>
          )}
          {shown.map((c) => {
            const own = groups.get(c.id)?.[0] ?? null;
            const band = own ?? current;
            return (
              <Fragment key={c.id}>
                <tr data-category={c.name}>
                  <td>
                    {editing?.id === c.id ? (
                      <input className="input input-sm" aria-label="Category name" autoFocus value={editing.name} onChange={(e) => setEditing({ id: c.id, name: e.target.value })} onBlur={rename} onKeyDown={(e) => e.key === "Enter" && rename()} />
                    ) : (
                      <>
                        <Name text={c.name} />{" "}
                        <button type="button" className="icon-btn rates-pencil" title="Rename this category" aria-label="Rename this category" onClick={() => setEditing({ id: c.id, name: c.name })}>
                          ✎
                        </button>
                      </>
                    )}
                    <div className="muted rates-sub">{own ? startShown(own.effectiveFrom).toLowerCase() : "inherits default"}</div>
                  </td>
                  <td>
                    <label
                      className="rates-check"
                      title={
                        c.global
                          ? "This category is available in every Workspace. Changing its value will change it everywhere."
                          : c.chargeable
                            ? "Time under this Task is charged. Switch off to make it non-chargeable."
                            : "Time under this Task is not charged. Switch on to make it chargeable."
                      }
                    >
                      <input type="checkbox" role="switch" checked={c.chargeable} onChange={() => (c.global ? setFlipping(c) : flip(c))} />
                      {c.chargeable ? "Chargeable" : "Non-chargeable"}
                    </label>
                  </td>
                  <td className={own ? "num rates-own" : "num"}>{rateShown(band?.costRate, currency)}</td>
                  <td className={own ? "num rates-own" : "num"}>{rateShown(band?.billRate, currency)}</td>
                  <td>{own ? dayShown(own.effectiveFrom) : "Inherited"}</td>
                  <td className="inv-actions">
                    {deleting === c.id ? (
                      <>
                        <Button size="sm" variant="danger" title="Delete this category (past entries keep its name)" onClick={() => void be.invoke("delete_category", { id: c.id }).then(onChanged, () => {}).finally(() => setDeleting(null))}>
                          Delete
                        </Button>
                        <Button size="sm" variant="ghost" onClick={() => setDeleting(null)}>
                          Cancel
                        </Button>
                      </>
                    ) : (
                      <>
                        <Button size="sm" onClick={() => onSetRate(c)}>
                          {" Set rate"}
                        </Button>
                        <button type="button" className="icon-btn" title="Delete this category" aria-label="Delete this category" onClick={() => setDeleting(c.id)}>
                          🗑
                        </button>
                      </>
                    )}
                  </td>
                </tr>
                {flipping?.id === c.id && (
                  <tr>
                    <td colSpan={6} className="rates-flip" role="alert">
                      <p>
                        <strong>{`"${plainName(c.name)}" is a Global Task.`}</strong>{" "}
                        {`Making it ${c.chargeable ? "non-chargeable" : "chargeable"} changes it in every Workspace that uses it, including time already logged. Invoices already raised keep their amounts.`}
                      </p>
                      <Button
                        size="sm"
                        variant="primary"
                        onClick={() => {
                          setFlipping(null);
                          flip(c);
                        }}
                      >
                        {c.chargeable ? "Make it non-chargeable everywhere" : "Make it chargeable everywhere"}
                      </Button>{" "}
                      <Button size="sm" variant="ghost" onClick={() => setFlipping(null)}>
                        Cancel
                      </Button>
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
          <tr className="rates-add" data-testid="rates-add">
            <td>
              <input className="input input-sm" placeholder="New category name…" aria-label="New category name…" value={row.name} onChange={(e) => setRow({ ...row, name: e.target.value })} onKeyDown={(e) => e.key === "Enter" && void add()} />
            </td>
            <td>
              <label className="rates-check" title="Chargeable?">
                <input type="checkbox" role="switch" aria-label="Chargeable?" checked={row.chargeable} onChange={(e) => setRow({ ...row, chargeable: e.target.checked })} />
                {row.chargeable ? "Yes" : "No"}
              </label>
            </td>
            <td>
              <RateField compact label="Cost /hr" currency={currency} value={row.cost} onChange={(t) => setRow({ ...row, cost: t })} error={rowErrors.cost} placeholder="—" />
            </td>
            <td>
              <RateField compact label="Bill /hr" currency={currency} value={row.bill} onChange={(t) => setRow({ ...row, bill: t })} error={rowErrors.bill} placeholder="—" />
            </td>
            <td className="muted">Today</td>
            <td className="inv-actions">
              <Button size="sm" variant="primary" disabled={!row.name.trim()} onClick={() => void add()}>
                Add
              </Button>
            </td>
          </tr>
        </tbody>
      </table>
    </section>
  );
}

function UnusedRates(props: {
  be: Backend;
  departed: DepartedPerson[];
  hidden: string[];
  groups: Map<string, RateBand[]>;
  cats: Category[];
  names: Map<string, CategoryName>;
  currency: string;
  onChanged(): void;
  onOpen(d: Drawer): void;
}) {
  const { be, departed, hidden, groups, cats, names, currency, onChanged, onOpen } = props;
  const [asking, setAsking] = useState<string | null>(null);
  const removeAll = async (p: DepartedPerson) => {
    setAsking(null);
    await Promise.all(p.bands.map((b) => be.invoke("delete_rate", { id: b.id }).catch(() => {})));
    onChanged();
  };
  return (
    <section className="card rates-unused" data-testid="rates-unused">
      <h3 className="card-title">Rates no longer in use</h3>
      <p className="muted">These rates have been deleted but have been used in the past and appear on old timesheets. View and edit them below.</p>
      {departed.map((p) => {
        const cells = [...groupByCategory(p.bands)].sort(([a], [b]) => (a === "" ? -1 : b === "" ? 1 : cellLabel(a, cats, names).localeCompare(cellLabel(b, cats, names))));
        return (
          <div key={p.personId} className="rates-person" data-testid="rates-person">
            <div className="rates-card-head">
              <strong>
                <Name text={p.label} />
              </strong>
              <span className="muted">{`${p.bands.length} rate band${p.bands.length === 1 ? "" : "s"} still price this person's time`}</span>
              <span className="rates-spacer" />
              {asking === p.personId ? (
                <span>
                  {`Remove all ${p.bands.length}?`}{" "}
                  <Button size="sm" variant="danger" onClick={() => void removeAll(p)}>
                    Remove
                  </Button>{" "}
                  <Button size="sm" variant="ghost" onClick={() => setAsking(null)}>
                    Keep
                  </Button>
                </span>
              ) : (
                <Button size="sm" onClick={() => setAsking(p.personId)}>
                  Remove all
                </Button>
              )}
            </div>
            <CellTable
              rows={cells.map(([cat, list]) => ({ key: cat, label: cellLabel(cat || null, cats, names), band: list[0], open: () => onOpen({ label: cellLabel(cat || null, cats, names), categoryId: cat || null, personId: p.personId, personLabel: p.label }) }))}
              head="Cell"
              currency={currency}
            />
          </div>
        );
      })}
      {hidden.length > 0 && (
        <div className="rates-hidden">
          <h4>Hidden categories</h4>
          <p className="muted">Still price the time logged under them.</p>
          <CellTable
            rows={hidden.map((id) => ({ key: id, label: cellLabel(id, cats, names), band: groups.get(id)![0], open: () => onOpen({ label: cellLabel(id, cats, names), categoryId: id }) }))}
            head="Category"
            currency={currency}
          />
        </div>
      )}
    </section>
  );
}

function CellTable({ rows, head, currency }: { rows: { key: string; label: string; band: RateBand; open(): void }[]; head: string; currency: string }) {
  return (
    <table className="inv-table rates-table">
      <thead>
        <tr>
          <th>{head}</th>
          <th className="num">Cost /hr</th>
          <th className="num">Bill /hr</th>
          <th>Effective</th>
          <th aria-label="Actions" />
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={r.key}>
            <td>
              <Name text={r.label} />
            </td>
            <td className="num">{rateShown(r.band.costRate, currency)}</td>
            <td className="num">{rateShown(r.band.billRate, currency)}</td>
            <td>{startShown(r.band.effectiveFrom).toLowerCase()}</td>
            <td className="inv-actions">
              <button type="button" className="link-btn" onClick={r.open}>
                Rate history ›
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function RateHistoryDrawer(props: {
  be: Backend;
  scope: string;
  scopeName: string;
  drawer: Drawer;
  bands: RateBand[];
  currency: string;
  currencyCode: string | null;
  onSaved(): void;
  onClose(): void;
}) {
  const { be, scope, scopeName, drawer, bands, currency, currencyCode, onSaved, onClose } = props;
  const newest = bands[0] ?? null;
  const [cost, setCost] = useState(cellText(newest?.costRate));
  const [bill, setBill] = useState(cellText(newest?.billRate));
  const [from, setFrom] = useState(localDay(new Date()));
  const [saving, setSaving] = useState(false);
  const [errors, setErrors] = useState<{ cost: string | null; bill: string | null }>({ cost: null, bill: null });
  const save = async () => {
    const p = readPair(cost, bill, currency);
    setErrors(p.errors);
    if (!p.ok || !from) return;
    setSaving(true);
    try {
      await be.invoke("set_rate", { workspaceId: scope || null, categoryId: drawer.categoryId, personId: drawer.personId ?? null, effectiveFrom: from, costRate: p.cost, billRate: p.bill, currency: currencyCode });
      onSaved();
    } catch {
      // The screen stays as it was; the button is usable again.
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="rates-drawer-layer" onClick={onClose}>
      <aside className="rates-drawer" role="dialog" aria-label={plainName(drawer.label)} data-testid="rates-drawer" onClick={(e) => e.stopPropagation()}>
        <header className="rates-card-head">
          <div>
            <h2>
              <Name text={drawer.label} />
            </h2>
            <p className="muted">{plainName(drawer.personLabel ? `${drawer.personLabel} · ${scopeName}` : `Rates · ${scopeName}`)}</p>
          </div>
          <span className="rates-spacer" />
          <Button size="sm" variant="ghost" aria-label="Close" title="Close" onClick={onClose}>
            ✕
          </Button>
        </header>
        <section>
          <h3>Change rate</h3>
          <div className="rate-pair">
            <RateField label="Cost / hr" currency={currency} value={cost} onChange={setCost} error={errors.cost} placeholder="—" />
            <RateField label="Bill / hr" currency={currency} value={bill} onChange={setBill} error={errors.bill} placeholder="—" />
          </div>
          <label className="rates-field">
            <span>Effective from</span>
            <DateField required value={from} onChange={setFrom} />
          </label>
          <p className="muted rates-hint">Saving starts a new band from this date. Earlier invoices & reports keep the old rate.</p>
          <Button variant="primary" size="sm" disabled={saving || (!cost.trim() && !bill.trim())} onClick={() => void save()}>
            Save new rate
          </Button>
        </section>
        <section data-testid="rates-history">
          <h3>Rate history</h3>
          {bands.length === 0 ? (
            <p className="muted">{`No rate set yet${drawer.categoryId ? " - this category inherits the default" : ""}.`}</p>
          ) : (
            <ul className="rates-bands">
              {bands.map((b, i) => (
                <li key={b.id} className={i === 0 ? "is-current" : ""}>
                  <span className="rates-dot" aria-hidden="true" />
                  <span>
                    {rateShown(b.costRate, currency)} / {rateShown(b.billRate, currency)}
                  </span>
                  {i === 0 && <span className="inv-badge">Current</span>}
                  <span className="muted">{`${dayShown(b.effectiveFrom)} → ${i === 0 ? "present" : dayShown(dayBefore(bands[i - 1].effectiveFrom))}`}</span>
                  <span className="rates-spacer" />
                  <button type="button" className="icon-btn" title="Delete this band (earlier bands take over)" aria-label="Delete this band (earlier bands take over)" onClick={() => void be.invoke("delete_rate", { id: b.id }).then(onSaved, () => {})}>
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      </aside>
    </div>
  );
}
