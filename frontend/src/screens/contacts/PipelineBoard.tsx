// The pipeline board of one workspace: five stage columns with their totals per currency,
// the most urgent next action, cards with their age and due state, dragging between
// stages and the lost dialog.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { liveBackend } from "../../bridge/backend";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { usePolled } from "../../ui/usePolled";
import type { Workspace } from "../../bridge/types";
import { Celebration } from "./Celebration";
import { moveTargets } from "./ContactForm";
import { DealForm, type RosterMember } from "./DealForm";
import type { Contact } from "./people";
import { WonDealDialog } from "./WonDealDialog";
import {
  ageBadge,
  dealInputFrom,
  displayCurrency,
  dueLabel,
  isDrag,
  isOpenStage,
  isOverdue,
  localToday,
  moneyText,
  nextAction,
  STAGES,
  totalsByCurrency,
  totalsText,
  type Deal,
} from "./pipeline";
import "./contacts.css";
import { counted } from "../../ui/plural";
import { Name, plainName } from "../../ui/Name";

// One formatter for the board: making one per card was a good part of a 500-card board's draw.
let dayMonth: Intl.DateTimeFormat | null = null;
const shortDate = (iso: string) => {
  const d = new Date(`${iso}T00:00:00`);
  return Number.isNaN(d.getTime()) ? iso : (dayMonth ??= new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short" })).format(d);
};
const LOST_REASONS = ["Price", "Timing", "Went elsewhere", "No response"];
const FUNNEL_OPT_IN = "The Funnel is opt-in here.";

/** Whether the user's membership lets them see the workspace's Funnel. */
function funnelAllowed(memberships: unknown, workspaceId: string): boolean {
  if (!Array.isArray(memberships)) return true;
  const m = (memberships as { workspaceId?: string; role?: string; permissions?: unknown }[]).find((x) => x?.workspaceId === workspaceId);
  if (!m || m.role === "owner" || m.role === "admin") return true;
  const p = m.permissions as Record<string, unknown> | null | undefined;
  return typeof p === "object" && p !== null && p.funnel === true;
}

export default function PipelineBoard({ workspaceId, be = liveBackend, defaultCurrency: givenCurrency }: { workspaceId: string; be?: Backend; defaultCurrency?: string }) {
  const [deals, setDeals] = useState<Deal[]>([]);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [roster, setRoster] = useState<RosterMember[]>([]);
  const [ownId, setOwnId] = useState<string | null>(null);
  const [memberships, setMemberships] = useState<unknown>(null);
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [heatMap, setHeatMap] = useState(true);
  const [loadedCurrency, setLoadedCurrency] = useState("GBP");
  const defaultCurrency = givenCurrency ?? loadedCurrency;
  const [form, setForm] = useState<{ deal: Deal | null } | null>(null);
  const [winning, setWinning] = useState<Deal | null>(null);
  const [party, setParty] = useState(false);
  const [optIn, setOptIn] = useState(false);
  const [banner, setBanner] = useState("");
  const [lost, setLost] = useState<{ deal: Deal; reason: string; error: string; busy: boolean } | null>(null);
  const [drag, setDrag] = useState<{ deal: Deal; x: number; y: number; over: string | null } | null>(null);
  const press = useRef<{ deal: Deal; x: number; y: number } | null>(null);

  const loadContacts = useCallback(async () => {
    const list = await be.invoke<Contact[]>("contacts_list", { workspaceId }).catch(() => null);
    if (Array.isArray(list)) setContacts(list);
    return list ?? [];
  }, [be, workspaceId]);
  const refresh = useCallback(async () => {
    // The deals are asked for first: the backend answers in turn, and the contacts (only
    // the names on the cards) are the far longer answer.
    const list = be.invoke<Deal[]>("deals_list", { workspaceId });
    void loadContacts();
    try {
      setDeals(await list);
      setOptIn(false);
    } catch (e) {
      // The backend refuses members without the grant; anything else leaves the board as
      // it was for the next round.
      if (stripErrorPrefix(asText(e)) === FUNNEL_OPT_IN) {
        setOptIn(true);
        setDeals([]);
      }
    }
  }, [be, workspaceId, loadContacts]);
  usePolled(true, refresh, 15_000, `deals-changed-${workspaceId}`);
  useEffect(() => {
    let gone = false;
    const quiet = <T,>(name: string, args: Record<string, unknown> | undefined, use: (v: T) => void) =>
      be.has(name) ? be.invoke<T>(name, args).then((v) => !gone && use(v), () => {}) : undefined;
    quiet<{ defaultCurrency?: string }>("get_invoice_settings", undefined, (v) => v?.defaultCurrency && setLoadedCurrency(v.defaultCurrency));
    quiet<{ activeMembers?: RosterMember[] }>("team_roster", { workspaceId }, (v) => setRoster(Array.isArray(v?.activeMembers) ? v.activeMembers : []));
    quiet<{ heatMapEnabled?: boolean }>("get_app_settings", undefined, (v) => setHeatMap(v?.heatMapEnabled !== false));
    quiet<{ accountId?: string }>("sync_session", undefined, (v) => setOwnId(typeof v?.accountId === "string" ? v.accountId : null));
    quiet<unknown>("team_memberships", undefined, setMemberships);
    quiet<Workspace[]>("list_workspaces", undefined, (v) => Array.isArray(v) && setWorkspaces(v));
    return () => {
      gone = true;
    };
  }, [be, workspaceId]);
  const targets = useMemo(() => moveTargets(workspaces, memberships), [workspaces, memberships]);
  const namesById = useMemo(() => new Map(contacts.map((c) => [c.id, c.name])), [contacts]);
  const contactName = (id: string | null) => (id ? namesById.get(id) : undefined);
  const ownerName = (who: string) => {
    const m = roster.find((r) => r.accountId === who);
    return m?.name || m?.email || (who.includes("@") ? who : "assigned");
  };

  const today = localToday();
  const shown = displayCurrency(deals, defaultCurrency);
  const open = deals.filter((d) => isOpenStage(d.stage));
  const won = deals.filter((d) => d.stage === "won");
  const next = nextAction(deals);
  const now = Date.now() / 1000;

  const save = async (input: Record<string, unknown>) => {
    await be.invoke("deal_save", { input });
    await refresh();
  };
  const drop = async (deal: Deal, stage: string) => {
    if (stage === deal.stage) return;
    if (stage === "lost") {
      setLost({ deal, reason: deal.lostReason ?? "", error: "", busy: false });
      return;
    }
    if (stage === "won") {
      setParty(true);
      setWinning(deal);
      return;
    }
    try {
      setBanner("");
      await save(dealInputFrom(deal, { stage }));
    } catch (e) {
      setBanner(`Couldn't move the deal - ${stripErrorPrefix(asText(e))}`);
    }
  };
  const columnAt = (x: number, y: number) => (document.elementFromPoint?.(x, y)?.closest("[data-stage]") as HTMLElement | null)?.dataset.stage ?? null;

  const onDown = (deal: Deal) => (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    press.current = { deal, x: e.clientX, y: e.clientY };
  };
  const onMove = (e: ReactPointerEvent) => {
    const p = press.current;
    if (!p) return;
    if (!drag && !isDrag(e.clientX - p.x, e.clientY - p.y)) return;
    setDrag({ deal: p.deal, x: e.clientX, y: e.clientY, over: columnAt(e.clientX, e.clientY) });
  };
  const onUp = (e: ReactPointerEvent) => {
    const p = press.current;
    press.current = null;
    const d = drag;
    setDrag(null);
    if (!p) return;
    if (!d) {
      if (!(e.target as HTMLElement).closest("[data-no-open]")) setForm({ deal: p.deal });
      return;
    }
    const stage = columnAt(e.clientX, e.clientY) ?? d.over;
    if (stage) void drop(p.deal, stage);
  };

  if (optIn || !funnelAllowed(memberships, workspaceId))
    return (
      <main className="pipeline" data-testid="pipeline-opt-in">
        <h1>The Funnel is opt-in here</h1>
        <p>This Workspace's sales pipeline is managed by its owner. Ask them to enable Funnel for you in Team Admin.</p>
      </main>
    );
  return (
    <main className="pipeline" data-testid="pipeline" onPointerMove={onMove} onPointerUp={onUp}>
      <header className="pipeline-header">
        <h1>Pipeline</h1>
        <span>Open {counted(open.length, "deal")}</span>
        <span>In play {totalsText(totalsByCurrency(open, shown))}</span>
        {won.some((d) => (d.valueMinor ?? 0) > 0) && <span>Won {totalsText(totalsByCurrency(won, shown))}</span>}
        {next && (
          <button type="button" className="pipeline-next" title="Open this deal" onClick={() => setForm({ deal: next })}>
            Next action · {dueLabel(next.nextStepDate as string, today)} <Name text={next.nextStep ?? ""} /> · <Name text={next.title} /> · {shortDate(next.nextStepDate as string)}
          </button>
        )}
        {be.has("deal_save") && (
          <Button variant="primary" onClick={() => setForm({ deal: null })}>
            New deal
          </Button>
        )}
      </header>
      {banner && <p className="form-error" role="alert">{banner}</p>}
      <div className="pipeline-columns">
        {STAGES.map((s) => {
          const cards = deals.filter((d) => d.stage === s.key);
          const totals = totalsText(totalsByCurrency(cards, shown));
          return (
            <section key={s.key} className={drag?.over === s.key ? "pipeline-column is-over" : "pipeline-column"} data-stage={s.key}>
              <h2>
                <span className="pipeline-dot" style={{ background: s.colour }} /> {s.label} <span className="muted">{cards.length}</span>
                {cards.length > 0 && totals !== "0" && <span className="muted"> {totals}</span>}
              </h2>
              {cards.length === 0 && <p className="muted">{s.key === "lead" ? "New prospects land here" : "Drag deals here"}</p>}
              {cards.map((d) => {
                const age = ageBadge(d, now, heatMap);
                const who = [contactName(d.contactId), d.company].filter(Boolean).join(" · ");
                const overdue = isOverdue(d, today);
                return (
                  <article key={d.id} className="pipeline-card" data-deal={d.id} style={{ borderLeftColor: s.colour }} onPointerDown={onDown(d)}>
                    <div className="pipeline-card-title">
                      <Name text={d.title} />
                      {age && <span className={age.hot ? "badge hot" : "badge"} title={age.title}>{age.text}</span>}
                    </div>
                    {d.valueMinor != null && (
                      <div className="pipeline-value">
                        {moneyText(d.valueMinor, d.currency, defaultCurrency)}
                        {d.valueCadence === "monthly" ? "/mo" : ""}
                      </div>
                    )}
                    {who && (
                      <div className="muted">
                        <Name text={who} />
                      </div>
                    )}
                    {isOpenStage(d.stage) && d.clientWorkspaceId && <div className="muted">Existing client</div>}
                    {isOpenStage(d.stage) && (d.nextStep ? (
                      <div className={overdue ? "pipeline-step is-overdue" : "pipeline-step"}>
                        <Name text={d.nextStep} />
                        {d.assignee && d.assignee !== ownId && ` · ${plainName(ownerName(d.assignee))}`}{" "}
                        {d.nextStepDate && (overdue ? <b>{shortDate(d.nextStepDate)}</b> : shortDate(d.nextStepDate))}
                      </div>
                    ) : (
                      <div className="pipeline-step is-overdue">No next step</div>
                    ))}
                    {d.stage === "won" && (
                      <div>
                        Closed won
                        {d.clientWorkspaceId && (
                          <>
                            {" · "}
                            <button
                              type="button"
                              className="link-btn"
                              data-no-open
                              onPointerDown={(e) => e.stopPropagation()}
                              onClick={() => void be.invoke("open_workspace", { id: d.clientWorkspaceId }).catch(() => {})}
                            >
                              Open client Workspace
                            </button>
                          </>
                        )}
                      </div>
                    )}
                    {d.stage === "lost" && d.lostReason && (
                      <div className="muted">
                        <Name text={d.lostReason} />
                      </div>
                    )}
                  </article>
                );
              })}
            </section>
          );
        })}
      </div>
      {drag && (
        <div className="pipeline-drag-label" style={{ left: drag.x + 10, top: drag.y + 8 }}>
          <Name text={drag.deal.title} />
        </div>
      )}
      {form && (
        <DealForm
          be={be}
          workspaceId={workspaceId}
          deal={form.deal}
          contacts={contacts}
          roster={roster}
          ownId={ownId}
          displayCurrency={shown}
          targets={targets}
          reloadContacts={loadContacts}
          onClose={(changed) => {
            setForm(null);
            if (changed) void refresh();
          }}
        />
      )}
      {winning && (
        <WonDealDialog
          be={be}
          deal={winning}
          contacts={contacts}
          onClose={(changed) => {
            setWinning(null);
            if (changed) void refresh();
          }}
        />
      )}
      {party && <Celebration onDone={() => setParty(false)} />}
      {lost && (
        <Dialog
          open
          onOpenChange={(o) => !o && setLost(null)}
          title={`Mark "${lost.deal.title}" as lost`}
          testId="lost-dialog"
          footer={
            <>
              <Button onClick={() => setLost(null)}>Cancel</Button>
              <Button
                variant="primary"
                disabled={lost.busy}
                onClick={async () => {
                  setLost({ ...lost, busy: true, error: "" });
                  try {
                    await save(dealInputFrom(lost.deal, { stage: "lost", lostReason: lost.reason.trim() || null }));
                    setLost(null);
                  } catch (e) {
                    setLost({ ...lost, busy: false, error: stripErrorPrefix(asText(e)) });
                  }
                }}
              >
                Mark as lost
              </Button>
            </>
          }
        >
          <label>
            Why? (helps you spot patterns)
            <input className="input" placeholder="Optional" value={lost.reason} onChange={(e) => setLost({ ...lost, reason: e.target.value })} />
          </label>
          <p>
            {LOST_REASONS.map((r) => (
              <Button key={r} size="sm" onClick={() => setLost({ ...lost, reason: r })}>{r}</Button>
            ))}
          </p>
          {lost.error && <p className="form-error" role="alert">{lost.error}</p>}
        </Dialog>
      )}
    </main>
  );
}
