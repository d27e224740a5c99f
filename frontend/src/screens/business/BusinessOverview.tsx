// The business at a glance, one calendar month at a time: every workspace the user may see
// in detail, valued as the timesheet values it. Everything is read and computed here;
// nothing is stored.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../bridge/index";
import { has } from "../../model/browsing/backend";
import { useInvoiceChanges } from "../../model/invoicing/changes";
import { periodChoices, readBillingSettings, summariseByCategory, type BillingSettings, type PeriodChoice } from "../../model/time/billing";
import { readRoster, type RosterMember } from "../../model/time/timesheet";
import { formatMoney } from "../../ui/currency";
import { openWorkspaceTimesheet } from "../../model/time/openTimesheet";
import { liveBackend } from "../../bridge/backend";
import { useMemberships } from "../../model/teams/memberships";
import { useShell } from "../../model/session/shell";
import {
  changeArrow,
  changeGood,
  changeOf,
  discrepancy,
  donutSlices,
  durationText,
  effectiveRate,
  isOwn,
  marginOf,
  monthLabel,
  monthName,
  monthTotals,
  monthWorkspaceRows,
  orderPersons,
  personKey,
  personRows,
  projectColour,
  projectRows,
  retainerUse,
  burnColour,
  shortMoney,
  type Change,
  type DashWorkspace,
  type MonthTotals,
  type PersonRow,
  type ProjectInput,
  type ProjectRow,
  type Slice,
  type WorkspaceMonthRow,
  type WorkspacePart,
} from "./logic";
import { leftWorkspaces, readMemberships, readWorkspaces, resolver, runs, sources, type Membership } from "./sources";
import "./business.css";
import { Name, Names } from "../../ui/Name";

const GOOD = "var(--color-track-on-text, #1f7a44)";
const BAD = "var(--color-burn-hot-text, #c0392b)";
const MUTED = "var(--color-ink-3, #8a8a99)";

interface Loaded {
  rows: WorkspaceMonthRow[];
  totals: MonthTotals;
  previous: MonthTotals | null;
  trend: { label: string; value: number }[];
  persons: PersonRow[];
  nonChargeable: number;
  projects: ProjectRow[];
  projectColours: Map<string, string>;
  discrepancy: boolean;
  target: number | null;
}

async function loadMonth(months: readonly PeriodChoice[], index: number, detail: ReadonlySet<string> | null): Promise<Loaded> {
  const month = months[index];
  const all = readWorkspaces(await invoke<unknown>("list_workspaces"));
  const [memberships, session, left] = await Promise.all([
    invoke<unknown>("team_memberships").then(readMemberships, () => [] as Membership[]),
    invoke<{ accountId?: unknown } | null>("sync_session").catch(() => null),
    leftWorkspaces(new Set(all.map((w) => w.id))),
  ]);
  // The user's own time in workspaces the user lost counts as in a workspace the user only
  // belonged to: the user's own entries, what the user earned there.
  const workspaces = [...all.filter((w) => w.archivedAt === null && (!detail || detail.has(w.id))), ...left];
  const me = typeof session?.accountId === "string" && session.accountId !== "" ? session.accountId : null;
  const byWs = new Map(memberships.map((m) => [m.workspaceId, m]));
  const members = new Map<string, string>();
  if (me !== null) for (const m of memberships) if (!runs(m)) members.set(m.workspaceId, me);
  if (me !== null) for (const w of left) members.set(w.id, me);
  const settingsBy = new Map<string, BillingSettings>();
  await Promise.all(
    workspaces.map(async (w) => {
      const s = await invoke<unknown>("get_billing_settings", { workspaceId: w.id });
      settingsBy.set(w.id, readBillingSettings(s));
    }),
  );
  const trendMonths = months.slice(index, index + 6);
  const trendRows = await Promise.all(trendMonths.map((m) => monthWorkspaceRows(workspaces, settingsBy, m, members, sources)));
  const target = resolver
    ? await invoke<{ billRate?: unknown }>("resolve_rate", { workspaceId: null, categoryId: null, date: null, personId: null }).then((r) => (typeof r?.billRate === "number" ? r.billRate : null), () => null)
    : null;

  const ids = new Map(workspaces.map((w) => [w.id, w]));
  const rosters = new Map<string, Promise<RosterMember[]>>();
  const roster = (id: string) => {
    let r = rosters.get(id);
    if (!r) rosters.set(id, (r = invoke<unknown>("team_roster", { workspaceId: id }).then(readRoster, () => [])));
    return r;
  };
  const teamRun = (w: DashWorkspace) => {
    const m = byWs.get(w.id);
    if (runs(m) && m!.memberCount > 1) return true;
    return w.parentId !== null && runs(byWs.get(w.parentId)) && byWs.get(w.parentId)!.memberCount > 1;
  };
  const persons = new Map<string, PersonRow>();
  const inputs: (ProjectInput & { label: string })[] = [];
  let nonChargeable = 0;
  const perWs = await Promise.all(
    workspaces.map(async (w) => {
      const member = members.has(w.id);
      let entries = await sources.entries(w.id, month.startUnix, month.endUnix);
      if (member) entries = entries.filter((e) => isOwn(e, me));
      if (entries.length === 0) return null;
      const rates = await sources.rates(w.id, entries, members.get(w.id) ?? null);
      const team = teamRun(w) ? await roster(w.parentId ?? w.id) : [];
      return { w, member, entries, rates, team };
    }),
  );
  for (const got of perWs) {
    if (!got) continue;
    const { w, member, entries, rates, team } = got;
    const settings = settingsBy.get(w.id)!;
    const parent = w.parentId !== null ? ids.get(w.parentId) : undefined;
    if (w.parentId === null || (parent && parent.parentId === null)) {
      inputs.push({ entries, rates, settings, member, label: parent ? `${parent.name} · ${w.name}` : w.name });
    }
    if (!member) for (const e of entries) if (!e.chargeable) nonChargeable += e.durationSeconds;
    const partLabel = parent ? parent.name : w.name;
    for (const p of personRows(entries, settings, rates, me, team)) {
      const billed = member ? p.cost : p.billed;
      const cost = member ? 0 : p.cost;
      let row = persons.get(p.account);
      if (!row) persons.set(p.account, (row = { account: p.account, name: p.name, worked: 0, cost: 0, billed: 0, byWs: [] }));
      else if (p.name !== "Teammate") row.name = p.name;
      row.worked += p.worked;
      row.cost += cost;
      row.billed += billed;
      let part = row.byWs.find((x) => x.label === partLabel);
      if (!part) row.byWs.push((part = { label: partLabel, worked: 0, cost: 0, billed: 0, earnings: false, byCat: [] }));
      part.worked += p.worked;
      part.cost += cost;
      part.billed += billed;
      if (member) part.earnings = true;
      const own = entries.filter((e) => personKey(e, me) === p.account);
      const names = [...new Set(own.map((e) => e.categoryName))];
      for (const name of names) {
        const s = summariseByCategory(own.filter((e) => e.categoryName === name), settings, rates);
        const label = name === "" ? "Uncategorised" : name;
        let cat = part.byCat.find((c) => c.label === label);
        if (!cat) part.byCat.push((cat = { label, worked: 0, cost: 0, billed: 0, earnings: false }));
        cat.worked += s.totalWorkedSeconds;
        cat.cost += member ? 0 : s.totalCostMinor;
        cat.billed += member ? s.totalCostMinor : s.totalBillableMinor;
        if (member) cat.earnings = true;
      }
    }
  }
  const totals = monthTotals(trendRows[0]);
  let projects: ProjectRow[] = [];
  const projectColours = new Map<string, string>();
  let flag = false;
  if (inputs.some((i) => i.entries.some((e) => e.projectId !== null))) {
    const names = new Map<string, string>();
    const list = has("list_projects") ? await invoke<unknown>("list_projects", { includeArchived: true }).catch(() => []) : [];
    if (Array.isArray(list))
      for (const p of list as Record<string, unknown>[]) {
        if (typeof p?.id !== "string") continue;
        names.set(p.id, typeof p.name === "string" ? p.name : "");
        if (typeof p.colour === "string" && p.colour !== "") projectColours.set(p.id, p.colour);
      }
    inputs.sort((a, b) => a.label.localeCompare(b.label));
    const built = projectRows(inputs, names);
    projects = built.rows;
    flag = discrepancy(projects, built.lines, totals.billable);
  }
  return {
    rows: trendRows[0],
    totals,
    previous: trendRows.length > 1 ? monthTotals(trendRows[1]) : null,
    trend: trendMonths.map((m, i) => ({ label: monthName(m), value: monthTotals(trendRows[i]).pl })).reverse(),
    persons: orderPersons([...persons.values()]),
    nonChargeable,
    projects,
    projectColours,
    discrepancy: flag,
    target,
  };
}

const ZERO: MonthTotals = { worked: 0, cost: 0, billable: 0, pl: 0, retainer: 0, retainerBillable: 0, clients: 0, retainerClients: 0 };
const gbp = (minor: number) => formatMoney(minor, "GBP");

// Detail is for the workspaces the user owns or administers, and those without a membership
// record (the user's own).
export function detailIdsOf(workspaceIds: readonly string[], memberships: readonly { workspaceId: string; role: string }[]): Set<string> {
  const role = new Map(memberships.map((m) => [m.workspaceId, m.role]));
  return new Set(workspaceIds.filter((id) => !role.has(id) || role.get(id) === "owner" || role.get(id) === "admin"));
}

export default function BusinessOverviewRoute() {
  const { account } = useShell();
  // The main window's one memberships store: a role changed by the sync round reaches the
  // detail set without a poll of its own.
  const memberships = useMemberships(liveBackend, account?.accountId ?? null);
  const [ids, setIds] = useState<string[] | null | undefined>(undefined);
  useEffect(() => {
    let gone = false;
    invoke<unknown>("list_workspaces")
      .then(readWorkspaces)
      .then(
        (ws) => !gone && setIds(ws.map((w) => w.id)),
        () => !gone && setIds(null),
      );
    return () => {
      gone = true;
    };
  }, []);
  const known = memberships.list !== null || memberships.error !== null || !has("team_memberships");
  const list = memberships.list ?? [];
  const listKey = list.map((m) => `${m.workspaceId}:${m.role}`).join(",");
  const detail = useMemo(
    () => (ids === undefined || !known ? undefined : ids === null ? null : detailIdsOf(ids, list)),
    // The list is watched by its content: an answer that says the same draws nothing again.
    [ids, known, listKey],
  );
  if (detail === undefined) return <main className="biz" data-testid="business-overview" />;
  return <BusinessOverview detailIds={detail} onOpenWorkspaceTimesheet={openWorkspaceTimesheet} />;
}

export function BusinessOverview({ detailIds, onOpenWorkspaceTimesheet }: { detailIds?: ReadonlySet<string> | null; onOpenWorkspaceTimesheet(id: string): void }) {
  const [months] = useState(() => periodChoices(new Date(), 11).filter((p) => p.key.startsWith("month-")));
  const [index, setIndex] = useState(0);
  const [data, setData] = useState<Loaded | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState(false);
  const [exporting, setExporting] = useState(false);
  const detailKey = detailIds ? [...detailIds].sort().join(",") : "all";
  const detailRef = useRef(detailIds ?? null);
  detailRef.current = detailIds ?? null;
  // A change of invoices in any window reads the month again; only the latest read shows.
  const [changes, setChanges] = useState(0);
  useInvoiceChanges(() => setChanges((n) => n + 1));
  useEffect(() => {
    let cancelled = false;
    loadMonth(months, index, detailRef.current).then(
      (d) => {
        if (!cancelled) setData(d);
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [months, index, detailKey, changes]);
  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.(".biz-month")) setMenu(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  const month = months[index];
  const exportMonth = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      const { exportBusinessMonth } = await import("./export");
      await exportBusinessMonth(month);
    } catch {
      // a failed read or save ends the export without a file; the button comes back
    } finally {
      setExporting(false);
    }
  };
  const prevMonth = months[index + 1] ?? null;
  const T = data?.totals ?? ZERO;
  const P = data?.previous ?? null;
  const margin = marginOf(T) ?? 0;
  const prevMargin = marginOf(P);
  const rate = effectiveRate(T);
  const target = data?.target ?? null;
  const slices = useMemo(() => donutSlices(data?.rows ?? []), [data]);
  const vs = "vs " + monthName(prevMonth);
  const profitChange = P ? changeOf(T.pl, P.pl) : null;
  const wholeUse = retainerUse(T.retainerBillable, T.retainer > 0 ? T.retainer : null);
  const others = (data?.persons ?? []).filter((p) => p.account !== "me");

  const cards: { label: string; value: string; change?: { c: Change | null; good: "up" | "down" }; sub?: string; colour?: string }[] = [
    { label: "Total time", value: durationText(T.worked), sub: `across ${T.clients} workspace${T.clients === 1 ? "" : "s"}` },
    { label: "Billable value", value: gbp(T.billable), change: { c: P ? changeOf(T.billable, P.billable) : null, good: "up" } },
    { label: "Cost", value: gbp(T.cost), change: { c: P ? changeOf(T.cost, P.cost) : null, good: "down" } },
    { label: "Profit", value: gbp(T.pl), change: { c: profitChange, good: "up" }, colour: "var(--color-brand-text, var(--accent))" },
    { label: "Blended margin", value: `${Math.round(margin)}%`, change: { c: prevMargin !== null ? changeOf(margin, prevMargin, true) : null, good: "up" } },
    {
      label: "Effective rate",
      value: `£${Math.round(rate)}/hr`,
      sub: target !== null ? `vs £${Math.round(target)} target` : "",
      colour: target !== null ? (rate >= target ? GOOD : "var(--color-brand-ink, #b26a00)") : undefined,
    },
    {
      label: "Retainers",
      value: gbp(T.retainer),
      sub: `${T.retainerClients} out of ${T.clients} ${T.clients === 1 ? "Workspace" : "Workspaces"} ${T.retainerClients === 1 ? "has a retainer" : "have retainers"}`,
    },
  ];

  return (
    <main className="biz" data-testid="business-overview">
      <header className="biz-head">
        <div>
          <h1>
            <span className="biz-brand-dot" aria-hidden /> Business overview
          </h1>
          <p className="biz-sub muted">
            All workspaces · {gbp(T.pl)} profit · {Math.round(margin)}% blended margin
            {profitChange && (
              <>
                {" · "}
                <ChangeText c={profitChange} good="up" /> on {monthName(prevMonth)}
              </>
            )}
          </p>
        </div>
        <div className="biz-period">
          <span className="biz-caption">Reporting period</span>
          <div className="biz-period-row">
            <button type="button" className="btn btn-sm" title="Previous month" aria-label="Previous month" disabled={index >= months.length - 1} onClick={() => setIndex((i) => i + 1)}>
              ‹
            </button>
            <span className="biz-month">
              <button type="button" className="btn btn-sm" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
                <span aria-hidden>📅 </span>
                {monthLabel(month)}
              </button>
              {menu && (
                <ul className="biz-month-menu" role="menu">
                  {months.map((m, i) => (
                    <li key={m.key}>
                      <button type="button" role="menuitem" className={i === index ? "is-on" : undefined} onClick={() => (setIndex(i), setMenu(false))}>
                        {monthLabel(m)}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </span>
            <button type="button" className="btn btn-sm" title="Next month" aria-label="Next month" disabled={index === 0} onClick={() => setIndex((i) => i - 1)}>
              ›
            </button>
            {has("save_timesheet_xlsx") && (
              <button
                type="button"
                className="btn btn-sm"
                title="Export timesheet (.xlsx) — all workspaces, this period"
                aria-label="Export timesheet (.xlsx) — all workspaces, this period"
                data-testid="biz-export"
                disabled={exporting}
                onClick={() => void exportMonth()}
              >
                <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true"><path d="M8 2v8m0 0l-3-3m3 3l3-3M3 13h10" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" /></svg>
              </button>
            )}
          </div>
        </div>
      </header>

      <section className="biz-cards">
        {cards.map((c) => (
          <div key={c.label} className="biz-card" data-card={c.label}>
            <div className="biz-card-label">{c.label}</div>
            <div className="biz-card-value" style={c.colour ? { color: c.colour } : undefined}>
              {c.value}
            </div>
            <div className="biz-card-line">{c.change ? c.change.c && <><ChangeText c={c.change.c} good={c.change.good} /> {vs}</> : c.sub}</div>
          </div>
        ))}
      </section>

      <section className="biz-charts">
        <div className="biz-panel">
          <h2>Profit trend</h2>
          <ProfitTrend items={data?.trend ?? []} />
        </div>
        <div className="biz-panel">
          <h2>Billable by workspace</h2>
          <Donut slices={slices} total={T.billable} />
        </div>
      </section>

      <section className="biz-panel">
        <table className="biz-table" data-testid="business-workspaces">
          <colgroup>
            {[28, 12, 14, 14, 13, 19].map((w, i) => (
              <col key={i} style={{ width: `${w}%` }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {["Workspace", "Time", "Cost", "Billable", "P&L", "Retainer"].map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {(data?.rows ?? []).map((r) => (
              <tr key={r.id} className="biz-row" onClick={() => onOpenWorkspaceTimesheet(r.id)}>
                <td>
                  <span className="biz-dot" style={{ background: r.colour }} aria-hidden /> <Name text={r.name} />
                  {r.subCount > 0 && <span className="biz-badge">+{r.subCount} sub{r.subCount > 1 ? "s" : ""}</span>}
                </td>
                <td>{durationText(r.workedSeconds)}</td>
                <td>{formatMoney(r.costMinor, r.currency)}</td>
                <td>{formatMoney(r.billableMinor, r.currency)}</td>
                <td style={r.plMinor < 0 ? { color: BAD } : undefined}>{formatMoney(r.plMinor, r.currency)}</td>
                <td>
                  <RetainerUse pct={retainerUse(r.billableMinor, r.retainerMinor)} />
                </td>
              </tr>
            ))}
            {data && data.rows.length > 0 && (
              <tr className="biz-total">
                <td>Whole business</td>
                <td>{durationText(T.worked)}</td>
                <td>{gbp(T.cost)}</td>
                <td>{gbp(T.billable)}</td>
                <td style={T.pl < 0 ? { color: BAD } : undefined}>{gbp(T.pl)}</td>
                <td>
                  <RetainerUse pct={wholeUse} />
                </td>
              </tr>
            )}
            {(!data || data.rows.length === 0) && (
              <tr>
                <td colSpan={6} className="muted biz-empty">
                  {data ? `No billable activity across your workspaces in ${monthLabel(month).toLowerCase()}.` : "Loading…"}
                </td>
              </tr>
            )}
          </tbody>
        </table>
      </section>

      {data && data.projects.length > 0 && <ProjectCard rows={data.projects} currency="GBP" colours={data.projectColours} note={data.discrepancy} />}

      {others.length > 0 && data && (
        <section className="biz-panel" data-testid="team-hours">
          <div className="biz-panel-head">
            <h2>Team hours</h2>
            <span className="muted">Your Workspaces, the teams you run, and what you bill others · {monthLabel(month)}</span>
          </div>
          <table className="biz-table">
            <thead>
              <tr>
                {["Member", "Hours", "Cost", "Billable", "P&L", "Workspaces"].map((h) => (
                  <th key={h}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {data.persons.map((p) => (
                <PersonRowView
                  key={p.account}
                  p={p}
                  open={expanded.has(p.account)}
                  onToggle={() =>
                    setExpanded((s) => {
                      const n = new Set(s);
                      if (!n.delete(p.account)) n.add(p.account);
                      return n;
                    })
                  }
                />
              ))}
              {others.length > 1 && (
                <tr className="biz-total">
                  <td>Members total</td>
                  <td>{durationText(others.reduce((s, p) => s + p.worked, 0))}</td>
                  <td>{gbp(others.reduce((s, p) => s + p.cost, 0))}</td>
                  <td>{gbp(others.reduce((s, p) => s + p.billed, 0))}</td>
                  <Pl minor={others.reduce((s, p) => s + p.billed - p.cost, 0)} />
                  <td />
                </tr>
              )}
            </tbody>
          </table>
          <p className="muted biz-foot">
            {data.nonChargeable > 0 && "Your P&L may be lower than expected because you're paying for non-chargeable work in this period (which you don't bill for). "}
            Billable is the value of chargeable work; P&L is the difference. In a team you belong to rather than run, cost reads "-" and billable is what you invoice its owner. Click a person for the split per Workspace and category. Same maths as each Workspace's Team contribution, so the numbers reconcile.
          </p>
        </section>
      )}
    </main>
  );
}

function Pl({ minor }: { minor: number }) {
  return <td style={minor < 0 ? { color: BAD } : undefined}>{gbp(minor)}</td>;
}

function ChangeText({ c, good }: { c: Change; good: "up" | "down" }) {
  const colour = c.direction === "flat" ? MUTED : changeGood(c, good) ? GOOD : BAD;
  return <span style={{ color: colour }}>{changeArrow(c)} {c.text}</span>;
}

function RetainerUse({ pct }: { pct: number | null }) {
  if (pct === null) return <span className="muted">—</span>;
  const colour = burnColour(pct);
  return (
    <span className="biz-burn">
      <span style={{ color: colour }}>{pct}%</span>
      <span className="biz-burn-track">
        <span className="biz-burn-bar" style={{ width: `${Math.min(pct, 100)}%`, background: colour }} />
      </span>
    </span>
  );
}

export function PersonRowView({ p, open, onToggle }: { p: PersonRow; open: boolean; onToggle(): void }) {
  const line = (key: string, label: string, part: { worked: number; cost: number; billed: number; earnings: boolean }) => (
    <tr key={key} className="biz-split">
      <td>
        <Name text={label} />
      </td>
      <td>{durationText(part.worked)}</td>
      <td>{part.earnings ? "-" : gbp(part.cost)}</td>
      <td>{gbp(part.billed)}</td>
      <Pl minor={part.billed - part.cost} />
      <td />
    </tr>
  );
  return (
    <>
      <tr className="biz-row" title={open ? "Hide the per-Workspace split" : "Show the per-Workspace split"} onClick={onToggle} data-person={p.account}>
        <td>
          <span aria-hidden>{open ? "▾" : "▸"}</span> <Name text={p.name} />
        </td>
        <td>{durationText(p.worked)}</td>
        <td>{gbp(p.cost)}</td>
        <td>{gbp(p.billed)}</td>
        <Pl minor={p.billed - p.cost} />
        <td>
          <Names texts={p.byWs.map((w) => w.label)} />
        </td>
      </tr>
      {open && (
        <>
          {p.byWs.map((w, i) => line(`w${i}`, w.label, w))}
          {p.byWs.map((w: WorkspacePart, i) => (
            <Fragment key={`c${i}`}>{w.byCat.map((c, j) => line(`c${i}-${j}`, `${w.label} · ${c.label}`, c))}</Fragment>
          ))}
        </>
      )}
    </>
  );
}

export function ProjectCard({ rows, currency, colours, note }: { rows: readonly ProjectRow[]; currency: string; colours: ReadonlyMap<string, string>; note: boolean }) {
  const billable = rows.reduce((s, r) => s + r.billableMinor, 0) || 1;
  const seconds = rows.reduce((s, r) => s + r.seconds, 0) || 1;
  return (
    <section className="biz-panel" data-testid="projects">
      <h2>Projects</h2>
      {rows.map((r, n) => {
        const colour = projectColour(r, n, colours);
        const share = Math.round((r.billableMinor / billable) * 100);
        return (
          <div key={r.key} className="biz-project">
            <div className="biz-project-line">
              <span className="biz-dot" style={{ background: colour }} aria-hidden />
              <Name title={r.kind === "unknown" ? "Time on a Project this computer cannot name" : r.label} text={r.label} />
              <span className="biz-project-figures">
                {durationText(r.seconds)} · {formatMoney(r.billableMinor, currency)}
              </span>
            </div>
            <div className="biz-burn-track biz-project-track">
              <span className="biz-burn-bar" style={{ width: `${share}%`, background: colour }} />
            </div>
            <div className="muted biz-caption">
              {share}% value · {Math.round((r.seconds / seconds) * 100)}% hrs
            </div>
          </div>
        );
      })}
      {note && <p className="muted biz-foot">Values are as worked, before billing increments, so they can differ from Billable above.</p>}
    </section>
  );
}

function ProfitTrend({ items }: { items: readonly { label: string; value: number }[] }) {
  if (!items.some((i) => i.value !== 0)) return <p className="muted">No history yet.</p>;
  const H = 128;
  const top = 15;
  const lo = Math.min(0, ...items.map((i) => i.value));
  const hi = Math.max(0, ...items.map((i) => i.value));
  const span = hi - lo || 1;
  const y = (v: number) => top + ((hi - v) / span) * (H - top);
  const zero = y(0);
  const w = 72;
  return (
    <svg className="biz-trend" width={items.length * w} height={H + 20} role="img" aria-label="Profit trend">
      {lo < 0 && <line x1={0} x2={items.length * w} y1={zero} y2={zero} stroke="currentColor" strokeDasharray="4 3" opacity={0.5} />}
      {items.map((it, i) => {
        const last = i === items.length - 1;
        let y0 = it.value >= 0 ? y(it.value) : zero;
        let h = Math.abs(y(it.value) - zero);
        if (h < 3) {
          h = 3;
          if (it.value >= 0) y0 = zero - 3;
        }
        const fill = it.value < 0 ? "#c0392b" : last ? "#f5a524" : "#f5a52444";
        return (
          <g key={i}>
            <title>{`${it.label}: ${shortMoney(it.value)}`}</title>
            <rect x={i * w + 10} y={y0} width={w - 20} height={h} fill={fill} rx={2} />
            <text x={i * w + w / 2} y={Math.max(10, y0 - 4)} textAnchor="middle" className="biz-trend-value">
              {shortMoney(it.value)}
            </text>
            <text x={i * w + w / 2} y={H + 16} textAnchor="middle" className="biz-trend-label">
              {it.label}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

function Donut({ slices, total }: { slices: readonly Slice[]; total: number }) {
  if (slices.length === 0) return <p className="muted">No billable activity this month.</p>;
  const size = 152;
  const band = 22;
  const r = (size - band) / 2;
  const c = 2 * Math.PI * r;
  const sum = slices.reduce((s, x) => s + x.value, 0) || 1;
  let at = 0;
  return (
    <div className="biz-donut">
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label="Billable by workspace">
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--color-app, var(--surface-2))" strokeWidth={band} />
        {slices.map((s, i) => {
          const len = (s.value / sum) * c;
          const el = <circle key={i} cx={size / 2} cy={size / 2} r={r} fill="none" stroke={s.colour} strokeWidth={band} strokeDasharray={`${len} ${c - len}`} strokeDashoffset={-at} transform={`rotate(-90 ${size / 2} ${size / 2})`} />;
          at += len;
          return el;
        })}
        <text x={size / 2} y={size / 2} textAnchor="middle" className="biz-donut-total">
          {shortMoney(total)}
        </text>
        <text x={size / 2} y={size / 2 + 16} textAnchor="middle" className="biz-donut-caption">
          billable
        </text>
      </svg>
      <ul className="biz-legend">
        {slices.map((s, i) => (
          <li key={i}>
            <span className="biz-square" style={{ background: s.colour }} aria-hidden /> <Name text={s.label} /> <span className="muted">{s.valueLabel}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

