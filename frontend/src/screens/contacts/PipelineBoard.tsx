// The pipeline board of one workspace: five stage columns with their totals per currency,
// the most urgent next action, cards with their age and due state, dragging between
// stages and the lost dialog.
import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { asText, stripErrorPrefix } from "../account/errors";
import { liveBackend } from "../workspaces/backend";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { usePolled } from "../../ui/usePolled";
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

const LOST_REASONS = ["Price", "Timing", "Went elsewhere", "No response"];
const FUNNEL_OPT_IN = "The Funnel is opt-in here.";

export default function PipelineBoard({ workspaceId, be = liveBackend, defaultCurrency = "GBP" }: { workspaceId: string; be?: Backend; defaultCurrency?: string }) {
  const [deals, setDeals] = useState<Deal[]>([]);
  const [optIn, setOptIn] = useState(false);
  const [banner, setBanner] = useState("");
  const [lost, setLost] = useState<{ deal: Deal; reason: string; error: string; busy: boolean } | null>(null);
  const [drag, setDrag] = useState<{ deal: Deal; x: number; y: number; over: string | null } | null>(null);
  const press = useRef<{ deal: Deal; x: number; y: number } | null>(null);

  const refresh = useCallback(async () => {
    try {
      setDeals(await be.invoke<Deal[]>("deals_list", { workspaceId }));
      setOptIn(false);
    } catch (e) {
      // The backend refuses members without the grant; anything else leaves the board as
      // it was for the next round.
      if (stripErrorPrefix(asText(e)) === FUNNEL_OPT_IN) {
        setOptIn(true);
        setDeals([]);
      }
    }
  }, [be, workspaceId]);
  usePolled(true, refresh, 15_000, `deals-changed-${workspaceId}`);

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
    if (stage === "won") return; // the won-deal dialog takes it from here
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
    if (!p || !d) return;
    const stage = columnAt(e.clientX, e.clientY) ?? d.over;
    if (stage) void drop(p.deal, stage);
  };

  if (optIn)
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
        <span>Open {open.length} deals</span>
        <span>In play {totalsText(totalsByCurrency(open, shown))}</span>
        {won.some((d) => (d.valueMinor ?? 0) > 0) && <span>Won {totalsText(totalsByCurrency(won, shown))}</span>}
        {next && (
          <span className="pipeline-next" title="Open this deal">
            Next action · {dueLabel(next.nextStepDate as string, today)} {next.nextStep} · {next.title} · {next.nextStepDate}
          </span>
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
                const age = ageBadge(d, now, true);
                const overdue = isOverdue(d, today);
                return (
                  <article key={d.id} className="pipeline-card" data-deal={d.id} style={{ borderLeftColor: s.colour }} onPointerDown={onDown(d)}>
                    <div className="pipeline-card-title">
                      <span>{d.title}</span>
                      {age && <span className={age.hot ? "badge hot" : "badge"} title={age.title}>{age.text}</span>}
                    </div>
                    {d.valueMinor != null && (
                      <div className="pipeline-value">
                        {moneyText(d.valueMinor, d.currency, defaultCurrency)}
                        {d.valueCadence === "monthly" ? "/mo" : ""}
                      </div>
                    )}
                    {d.company && <div className="muted">{d.company}</div>}
                    {isOpenStage(d.stage) && (d.nextStep ? (
                      <div className={overdue ? "pipeline-step is-overdue" : "pipeline-step"}>
                        {d.nextStep} {d.nextStepDate && (overdue ? <b>{d.nextStepDate}</b> : d.nextStepDate)}
                      </div>
                    ) : (
                      <div className="pipeline-step is-overdue">No next step</div>
                    ))}
                    {d.stage === "won" && <div>Closed won</div>}
                    {d.stage === "lost" && d.lostReason && <div className="muted">{d.lostReason}</div>}
                  </article>
                );
              })}
            </section>
          );
        })}
      </div>
      {drag && (
        <div className="pipeline-drag-label" style={{ left: drag.x + 10, top: drag.y + 8 }}>
          {drag.deal.title}
        </div>
      )}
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
